// Checks the packer's streams with the module's own decoder before they go into an
// archive: each file's packed bytes are decoded as the extractor will decode them (a solid
// file continuing the stream of the files checked before it) and compared with the data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class StreamChecker {
 public:
  StreamChecker();
  ~StreamChecker();
  StreamChecker(const StreamChecker&) = delete;
  StreamChecker& operator=(const StreamChecker&) = delete;

  // True when the packed bytes decode to exactly data[0 .. size). solid continues the
  // stream of the previous call; after a false the next call must not be solid.
  bool check(const uint8_t* packed, size_t packed_size, const uint8_t* data, size_t size, bool solid);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
