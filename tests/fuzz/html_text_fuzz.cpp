// Fuzz target for the HTML text view's conversion: html_to_plain over any text gives a
// terminated text no longer than its input, and the HTML test reads only the text.
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "platform/memory.h"
#include "ui/html_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> text(data, data + size);
  text.push_back(0);
  fuzz::begin_run();
  (void)looks_like_html(text.data());
  char* plain = html_to_plain(text.data());
  if (plain) {
    if (std::strlen(plain) > std::strlen(text.data())) fuzz::fail("plain text longer than its HTML");
    mem_free(plain);
  }
  return 0;
}
