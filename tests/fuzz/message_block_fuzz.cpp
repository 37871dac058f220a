// Fuzz target for the message-block scanner: a module file made of the input is searched
// for a message block (before any archive signature), whose records then translate
// numbered messages and dialog texts into bounded buffers.
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "platform/memory.h"
#include "ui/catalogue.h"

namespace {

void scan(void* context) {
  const std::string& path = *static_cast<const std::string*>(context);
  MessageCatalogue catalogue;
  load_message_block(catalogue, path.c_str());
  char out[256];
  static const char* const kTexts[] = {"Install", "Cancel", "Destination folder", "%s", ""};
  for (const char* t : kTexts) {
    translate(catalogue, t, out, sizeof(out), "STARTDLG", '$');
    if (std::strlen(out) >= sizeof(out)) fuzz::fail("translation not terminated in its buffer");
  }
  for (int id : {103, 104, 120, 1135}) {
    translate(catalogue, message_text(id), out, sizeof(out), nullptr, 's');
    if (std::strlen(out) >= sizeof(out)) fuzz::fail("translation not terminated in its buffer");
  }
  mem_free(catalogue.block);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzz::scratch_folder() + "/module.exe";
  fuzz::write_file(path, data, size);
  std::string context = path;
  fuzz::runs_to_fatal_exit(scan, &context);
  return 0;
}
