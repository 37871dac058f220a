/*
 * Finds archive names that clash or change on Windows. Each UTF-8 name is turned into UTF-16,
 * split at either slash, and reduced to a key: every component loses its trailing dots and blanks
 * and is upper-cased by fold, and the components are joined with "\". A map from key to the
 * distinct names that produce it collects the clashes. Only the last component of each name is
 * checked for a trailing dot or blank and for a device name. Those per-name lines come first, in
 * name order. The clash lines follow, in the order each key first appeared.
 */
#include "tools/kez/windows_names.h"

#include <algorithm>
#include <map>

#include "tools/kez/kez.h"

namespace {

// Upper case as Windows compares names, for the scripts where case matters most: ASCII,
// Latin-1, Latin Extended-A, Greek and Cyrillic.
char16_t fold(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return static_cast<char16_t>(c - 0x20);
  // In Latin Extended-A the upper case is usually even and the lower case odd, so 0x101 becomes
  // 0x100. In the two odd_lower ranges it is the other way round, so 0x13A becomes 0x139.
  if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 && c != 0x17F) {
    bool odd_lower = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (odd_lower ? (c & 1) == 0 : (c & 1) == 1) return static_cast<char16_t>(c - 1);
    return c;
  }
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return static_cast<char16_t>(c - 0x20);
  if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 0x20);
  // 0x450 to 0x45F fold onto 0x400 to 0x40F.
  if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 0x50);
  return c;
}

// Always returns at least one part. A leading, trailing or doubled separator gives an empty part:
// "a//b" gives "a", "" and "b".
std::vector<std::u16string> components(const std::u16string& name) {
  std::vector<std::u16string> parts(1);
  for (char16_t c : name) {
    if (c == u'\\' || c == u'/') parts.emplace_back();
    else parts.back().push_back(c);
  }
  return parts;
}

std::u16string strip_trailing(std::u16string part) {
  while (!part.empty() && (part.back() == u'.' || part.back() == u' ')) part.pop_back();
  return part;
}

bool is_device_name(const std::u16string& part) {
  // Only the text before the first dot counts, with trailing dots and blanks removed. So "con.txt"
  // and "CON .log" both give "CON". Any character above 0x7F rules the name out.
  std::u16string base = strip_trailing(part.substr(0, part.find(u'.')));
  std::string upper;
  for (char16_t c : base) {
    if (c > 0x7F) return false;
    upper.push_back(static_cast<char>(fold(c)));
  }
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  // The digit must be a single one from 1 to 9, so "COM0" and "COM10" are not device names.
  return upper.size() == 4 && (upper.compare(0, 3, "COM") == 0 || upper.compare(0, 3, "LPT") == 0) &&
         upper[3] >= '1' && upper[3] <= '9';
}

std::string shown(const std::u16string& name) {
  std::string s = u16_to_utf8(name);
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

}  // namespace

std::vector<std::string> windows_name_problems(const std::vector<std::string>& names) {
  std::vector<std::string> problems;
  // Windows form of every name (components stripped of trailing dots and blanks, upper
  // case) -> the names that have it, in order.
  std::map<std::u16string, std::vector<std::u16string>> meeting;
  std::vector<std::u16string> order;
  for (const std::string& utf8 : names) {
    std::u16string name = utf8_to_u16(utf8);
    std::u16string key;
    for (const std::u16string& part : components(name)) {
      if (!key.empty()) key.push_back(u'\\');
      for (char16_t c : strip_trailing(part)) key.push_back(fold(c));
    }
    std::vector<std::u16string>& same = meeting[key];
    // A key is added to order the first time it is seen, so clash lines follow the order of the
    // names. The exact same name given twice is stored once and is not a clash with itself.
    if (same.empty()) order.push_back(key);
    if (std::find(same.begin(), same.end(), name) == same.end()) same.push_back(name);

    std::vector<std::u16string> parts = components(name);
    const std::u16string& last = parts.back();
    if (strip_trailing(last) != last)
      problems.push_back(shown(name) + ": Windows drops the dots and blanks at the end of a name");
    if (is_device_name(last))
      problems.push_back(shown(name) + ": " + u16_to_utf8(last) + " is a device name on Windows, not a file");
  }
  for (const std::u16string& key : order) {
    const std::vector<std::u16string>& same = meeting[key];
    if (same.size() < 2) continue;
    // Inside folders that meet, every entry meets its twin: the folders say it once.
    size_t slash = key.rfind(u'\\');
    if (slash != std::u16string::npos) {
      auto parent = meeting.find(key.substr(0, slash));
      // Skipped only when the parent key is itself in the map with two or more names. For "Doc",
      // "doc", "Doc/a" and "doc/a", only "Doc and doc" is reported.
      if (parent != meeting.end() && parent->second.size() > 1) continue;
    }
    std::string list;
    for (size_t i = 0; i < same.size(); i++) {
      // Joins the names as "a, b and c".
      if (i) list += i + 1 == same.size() ? " and " : ", ";
      list += shown(same[i]);
    }
    problems.push_back(list + " are one and the same name on Windows");
  }
  return problems;
}
