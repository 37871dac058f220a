// Names that are distinct on Linux but meet, or change, on Windows: names that differ
// only in letter case or in trailing dots and blanks are one name there, a trailing dot
// or blank is dropped, and device names (CON, NUL, COM1, ...) are not files at all.
#pragma once

#include <string>
#include <vector>

// One line per problem among the archive names (UTF-8, components joined by "\"), in
// the order of the names; entries inside folders that already meet are not listed again.
std::vector<std::string> windows_name_problems(const std::vector<std::string>& names);
