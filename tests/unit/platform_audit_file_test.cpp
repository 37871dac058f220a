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

bool is_registered(const DiskFile* f) {
  for (DiskFile* slot : open_file_table)
    if (slot == f) return true;
  return false;
}

TEST(DiskFileReuse, FailedOpenLeavesTheOpenFileAsItWas) {
  ScratchFolder dir;
  std::string name = dir / "first";
  ASSERT_TRUE(write_whole(name, "12345"));
  DiskFile f;
  ASSERT_TRUE(f.create(name.c_str(), nullptr));
  f.write("abc", 3);
  EXPECT_FALSE(f.open((dir / "missing").c_str(), nullptr));
  // Still the created file, under its name, but no longer counted as unfinished.
  EXPECT_TRUE(f.is_open());
  EXPECT_TRUE(is_registered(&f));
  EXPECT_EQ(std::string(f.narrow_name), name);
  EXPECT_FALSE(f.created_here);
  EXPECT_EQ(f.tell(), 3);
  f.write("de", 2);
  EXPECT_TRUE(f.close());
  EXPECT_EQ(read_whole(name), "abcde");
}

TEST(DiskFileReuse, CloseAllKeepsTheSlotOfAFileItCouldNotClose) {
  ScratchFolder dir;
  std::string kept = dir / "kept", unfinished = dir / "unfinished";
  ASSERT_TRUE(write_whole(kept, "k"));
  DiskFile victim, fresh;
  ASSERT_TRUE(victim.open(kept.c_str(), nullptr));
  ASSERT_TRUE(fresh.create(unfinished.c_str(), nullptr));
  {
    // Another object closes the victim's handle behind its back.
    DiskFile thief;
    thief.handle = victim.handle;
    thief.report_errors = false;
    EXPECT_TRUE(thief.close());
  }
  EXPECT_FALSE(DiskFile::close_all());
  EXPECT_FALSE(victim.is_open());
  EXPECT_FALSE(victim.report_errors);
  EXPECT_TRUE(is_registered(&victim));
  EXPECT_FALSE(is_registered(&fresh));
  EXPECT_FALSE(file_exists(unfinished.c_str(), nullptr));
  EXPECT_TRUE(file_exists(kept.c_str(), nullptr));
  for (DiskFile*& slot : open_file_table)
    if (slot == &victim) slot = nullptr;
  // Outside close_all a failed close empties the slot.
  ASSERT_TRUE(victim.open(kept.c_str(), nullptr));
  {
    DiskFile thief;
    thief.handle = victim.handle;
    thief.report_errors = false;
    thief.close();
  }
  EXPECT_FALSE(victim.close());
  EXPECT_FALSE(is_registered(&victim));
}

}  // namespace
