// Fuzz target for the installation script: the input is an archive comment, read line by
// line and run through every pass with a host that records requests instead of showing
// dialogs, starting programs or touching the registry. The current folder is a scratch
// destination; the actions may write below it only (Delete masks, the temporary folder).
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/run_state.h"
#include "fuzz_support.h"
#include "platform/memory.h"
#include "platform/types.h"
#include "script/script.h"
#include "script/script_host.h"

namespace {

// Answers every request with fixed, bounded values and keeps nothing.
class RecordingHost : public ScriptHost {
 public:
  void set_window_text(void*, const char* text) override { check(text); }
  void set_destination_text(void*, const char* text) override { check(text); }
  void add_destination_choice(void*, const char* text) override { check(text); }
  void end_dialog(void*, int) override {}
  bool ask_yes_no(void*, const char* question, const char* title) override {
    check(question);
    check(title);
    return (++answers & 1) != 0;
  }
  bool program_files_folder(char* buffer, int size) override { return put(buffer, size, "C:\\Program Files"); }
  bool read_saved_destination(const char*, char* buffer, int size) override { return put(buffer, size, "C:\\Saved"); }
  void write_saved_destination(const char* name, const char* destination) override {
    check(name);
    check(destination);
  }
  bool temp_folder(char* buffer, int size) override { return put(buffer, size, temp.c_str()); }
  void full_path(const char* path, char* buffer) override { put(buffer, kPathSize, path); }
  void list_folder(const char* mask, FolderEntryHandler handler, void* context) override {
    check(mask);
    handler(context, "old.txt", false) && handler(context, "sub", true);
  }
  void delete_tree(const char* path) override { check(path); }
  void delete_at_restart(const char* path) override { check(path); }
  bool run_program(const ProgramRequest& r) override {
    check(r.file);
    if (r.parameters) check(r.parameters);
    return true;
  }
  void pause(uint32_t) override {}
  bool special_folder(ShortcutFolder, char* buffer, int size) override { return put(buffer, size, "C:\\Menu"); }
  void create_shortcut(const ShortcutRequest& r) override {
    check(r.link_path);
    check(r.target);
  }
  void folder_changed(const char* folder) override { check(folder); }

  std::string temp;
  unsigned answers = 0;

 private:
  // Every text handed out must be terminated within the script's value size.
  static void check(const char* text) {
    if (text && strnlen(text, 4 * 4096 + 1) > 4 * 4096) fuzz::fail("an unterminated text reached the host");
  }
  static bool put(char* buffer, int size, const char* text) {
    if (size <= 0) return false;
    std::strncpy(buffer, text, static_cast<size_t>(size - 1));
    buffer[size - 1] = 0;
    return true;
  }
};

struct Context {
  const char* text;
};

void run_passes(void* context) {
  const char* text = static_cast<Context*>(context)->text;
  static char keyword[4096], value[4096];
  bool cut = false, has_value = false;
  for (const char* p = text; p;) p = read_script_line(p, keyword, value, sizeof(keyword), &cut, &has_value);
  for (ScriptPhase phase : {ModePhase, DisplayPhase, LicensePhase, TempFolderPhase, PresetupPhase, DeletePhase,
                            ShortcutPhase, SetupPhase}) {
    run_script_phase(nullptr, text, phase);
  }
  mem_free(run_state.main_text);
  mem_free(run_state.license_text);
  run_state.main_text = run_state.license_text = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static RecordingHost host;
  static const std::string destination = fuzz::scratch_folder() + "/dest";
  static bool ready = false;
  static char home[4096];
  if (!ready) {
    if (!getcwd(home, sizeof(home))) fuzz::fail("no current folder");
    mkdir(destination.c_str(), 0700);
    host.temp = destination + "/tmp/";
    set_script_host(&host);
    ready = true;
  }
  std::vector<char> text(data, data + size);
  text.push_back(0);
  fuzz::reset_run_state();
  fuzz::empty_folder(destination);
  mkdir((destination + "/tmp").c_str(), 0700);
  if (chdir(destination.c_str()) != 0) fuzz::fail("no destination");
  host.answers = 0;
  Context c{text.data()};
  fuzz::guard_writes_below(destination);
  fuzz::runs_to_fatal_exit(run_passes, &c);
  fuzz::guard_writes_below("");
  remove_temp_folder();
  // The fuzzing runtime names its corpus relative to the folder it started in.
  if (chdir(home) != 0) fuzz::fail("cannot return to the starting folder");
  return 0;
}
