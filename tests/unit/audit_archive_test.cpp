// Archive reading against hand-built archives: the look-ahead made when an archive is
// opened, and the messages of the volume switch.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "archive_fixtures.h"
#include "extract_audit_support.h"
#include "ui/catalogue.h"

using namespace fixtures;
using namespace extract_support;

namespace {

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

Entry entry(const std::string& name, const std::string& data) {
  Entry e;
  e.name = name;
  e.data = Bytes(data.begin(), data.end());
  return e;
}

}  // namespace

// Opening an archive reads the headers behind the main header up to the first file with
// the ordinary header reader: a damaged header there is reported then, and again when
// the walk over the blocks reads it.
TEST(AuditLookAhead, DamageMetWhileOpeningIsReported) {
  struct Case {
    const char* what;
    std::function<Bytes()> build;
    std::string line;
    int exit;
  };
  const size_t first_block = 7 + 13;
  std::vector<Case> cases = {
      {"first file header with a wrong CRC",
       [&] {
         Bytes a = archive_of({stored("bad.txt", "abc"), end_block()});
         a[first_block + 28] ^= 1;  // host_attributes: the CRC no longer matches
         return a;
       },
       message(104, "bad.txt"), 1},
      {"sub-block before the first file with a wrong CRC",
       [&] {
         Bytes a = archive_of({sub_block(entry("STM", "abc")), stored("a.txt", "x"), end_block()});
         a[first_block + 28] ^= 1;  // host_attributes
         return a;
       },
       message(104, "STM- ???"), 1},
      {"first header shorter than 7 bytes",
       [&] {
         Bytes a = archive_of({});
         Bytes bad = block(0x74, 0x8000, {});
         bad[5] = 5;
         append(a, bad);
         return a;
       },
       message(104, "???"), 3},
  };
  for (const Case& c : cases) {
    ReadResult r = walk(write_temp(c.build()));
    ASSERT_TRUE(r.opened) << c.what;
    EXPECT_EQ(count_of(r.log, c.line), 2u) << c.what << ": " << r.log;
    EXPECT_EQ(r.exit, c.exit) << c.what;
  }
}
