// The packer's commands and the helpers they share.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platform/types.h"

using Args = std::vector<std::string>;  // UTF-8, without the program and command names

int command_create(const Args& args);
int command_list(const Args& args);
int command_test(const Args& args);
int command_extract(const Args& args);
int command_sfx(const Args& args);
int command_comment(const Args& args);

// One line on stderr: "kez: " and the text.
void print_error(const std::string& text);
// The reason of the last failed system call, as "permission denied" (from errno).
std::string system_reason();
// A reason text as error lines give it: "Permission denied" becomes "permission denied".
std::string reason_text(std::string text);

std::u16string utf8_to_u16(const std::string& text);
std::string u16_to_utf8(const std::u16string& text);
std::string wide_to_utf8_string(const WChar* text);
// Opens a file by its UTF-8 name (wide names on Windows).
std::FILE* open_file_utf8(const std::string& name, const char* mode);
// A UTF-8 password in the system's ANSI code page, the form keys are derived from; false
// when it is empty or does not fit 127 bytes.
bool password_to_ansi(const std::string& utf8, char out[kPasswordSize]);
// The name pair the core's file object takes for a UTF-8 path.
void core_names(const std::string& name, char* narrow, WChar* wide);

// Checks a file given as archive before it is read: 0 when it opens as an archive;
// otherwise, after an error line with the reason, kExitOpen (cannot be opened), kExitFatal
// (no archive in it) or kExitCrc (its archive header is damaged).
int check_input(const std::string& name, const char* narrow, const WChar* wide);
// After a run that ended with a warning: true when the archive's headers are damaged or
// end before the end block (the warning then means damaged input). Writes nothing.
bool headers_damaged(const char* narrow, const WChar* wide);
