// File and folder behaviour that extraction depends on beyond the basic file object.
#include <gtest/gtest.h>

#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "platform/file.h"
#include "platform_fixture.h"

using namespace platform_test;

namespace {

// Archives made on Windows often hold folders with the read-only attribute; extraction
// creates such a folder with its attributes first and its files afterwards.
TEST(ReadOnlyFolder, StillTakesNewFiles) {
  ScratchFolder dir;
  std::string folder = dir / "locked folder";
  ASSERT_EQ(create_folder(folder.c_str(), nullptr, kAttrReadOnly | kAttrDirectory), 0);
  EXPECT_TRUE(set_attributes(folder.c_str(), nullptr, kAttrReadOnly));
  EXPECT_TRUE(is_folder_attributes(get_attributes(folder.c_str(), nullptr)));
#ifndef _WIN32
  // The superuser writes into any folder: look at the permission itself.
  std::string path = folder;
  for (char& c : path)
    if (c == '\\') c = '/';
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IWUSR);
#endif
  EXPECT_TRUE(write_whole(folder + "\\inside.txt", "x"));
  EXPECT_EQ(read_whole(folder + "\\inside.txt"), "x");
  EXPECT_EQ(create_folder((folder + "\\sub").c_str(), nullptr, 0), 0);
}

}  // namespace
