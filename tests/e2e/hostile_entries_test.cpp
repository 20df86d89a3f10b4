// The built program in a directory where one of its four names is a link, a
// FIFO, a device or a directory: the run ends at once, changes nothing
// outside the directory, and once the entry is taken away a run merges every
// word.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/temp_dir.h"

namespace dictmerge {
namespace {

namespace fs = std::filesystem;
using testing_support::exit_status_within;
using testing_support::run_program;
using testing_support::start_program;
using testing_support::TempDir;
using testing_support::word_file;

enum class Entry {
  symlink_outside,  // a symbolic link to a file in another directory
  hard_link,        // a second name of a file in another directory
  fifo,
  device_link,  // a symbolic link to /dev/zero
  device_node,  // a character device made here (needs the right to)
  directory,
};

struct Row {
  const char* name;  // which of the program's names the entry takes
  Entry entry;
};

void PrintTo(const Row& row, std::ostream* out) {
  const char* kinds[] = {"symlink",        "hard link", "FIFO",
                         "/dev/zero link", "device",    "directory"};
  *out << row.name << " as " << kinds[static_cast<int>(row.entry)];
}

const std::string kDictionary = word_file({"apple", "cherry", "grape"});
const std::string kUpdate = word_file({"banana", "fig"});
const std::string kMerged =
    word_file({"apple", "banana", "cherry", "fig", "grape"});
const std::string kOutside = word_file({"outside", "words"});

// The names and bytes of every file below the directory.
std::map<std::string, std::string> contents(const TempDir& dir) {
  std::map<std::string, std::string> out;
  for (const std::string& name : dir.names()) {
    out[name] = dir.read(name).value_or("<unreadable>");
  }
  return out;
}

class HostileEntry : public testing::TestWithParam<Row> {};

TEST_P(HostileEntry, RunEndsAndLosesNothing) {
  const Row& row = GetParam();
  const std::string name = row.name;
  TempDir dir;
  TempDir outside;
  dir.write("dictiona", kDictionary);
  dir.write("update", kUpdate);
  // What the entry hides: the words of the file it stands in place of.
  const std::string hidden = name == "dictiona" ? kDictionary
                             : name == "update" ? kUpdate
                                                : kOutside;
  outside.write("file", hidden);
  fs::remove(dir.file(name));
  const std::string at = dir.file(name);
  switch (row.entry) {
    case Entry::symlink_outside:
      fs::create_symlink(outside.file("file"), at);
      break;
    case Entry::hard_link:
      fs::create_hard_link(outside.file("file"), at);
      break;
    case Entry::fifo:
      ASSERT_EQ(0, ::mkfifo(at.c_str(), 0600));
      break;
    case Entry::device_link:
      fs::create_symlink("/dev/zero", at);
      break;
    case Entry::device_node:
      if (::mknod(at.c_str(), S_IFCHR | 0600, makedev(1, 5)) != 0) {
        GTEST_SKIP() << "no right to make a device node here";
      }
      break;
    case Entry::directory:
      fs::create_directory(at);
      break;
  }
  const auto outside_before = contents(outside);

  // Killed, and given -1, when it does not end in time.
  const int status =
      exit_status_within(start_program(dir.path()), std::chrono::seconds(5));
  EXPECT_TRUE(status == 0 || status == 3) << "status " << status;
  EXPECT_EQ(outside_before, contents(outside));

  // Take the entry away wherever the run left it, and give back the words
  // it hid when the run did not merge them.
  for (const char* own : {"dictiona", "update", "qwertyui", "dictiona.new"}) {
    const fs::path path = dir.file(own);
    const auto status_of = fs::symlink_status(path);
    if (fs::is_symlink(status_of) || fs::is_fifo(status_of) ||
        fs::is_character_file(status_of) || fs::is_directory(status_of) ||
        (fs::is_regular_file(status_of) && fs::hard_link_count(path) > 1)) {
      fs::remove_all(path);
    }
  }
  if (status != 0 && !fs::exists(dir.file(name))) {
    dir.write(name, hidden);
  }
  if (dir.read("update")) {
    const auto again = run_program(dir);
    EXPECT_EQ(0, again.status) << again.out;
  }
  EXPECT_EQ(kMerged, dir.read("dictiona").value_or("<missing>"));
  EXPECT_FALSE(dir.read("update").has_value());
  EXPECT_EQ(outside_before, contents(outside));
}

std::vector<Row> rows() {
  std::vector<Row> all;
  for (const char* name : {"dictiona", "update", "qwertyui", "dictiona.new"}) {
    for (Entry entry :
         {Entry::symlink_outside, Entry::hard_link, Entry::fifo,
          Entry::device_link, Entry::device_node, Entry::directory}) {
      all.push_back({name, entry});
    }
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(EachName, HostileEntry, testing::ValuesIn(rows()));

// A dictionary that is a second name of the scratch file is kept: the run
// stops before it could delete or empty it.
TEST(HostileEntry, DictionaryLinkedToTheScratchFileIsKept) {
  TempDir dir;
  dir.write("qwertyui", kDictionary);
  dir.write("update", kUpdate);
  fs::create_symlink("qwertyui", dir.file("dictiona"));
  const auto first = run_program(dir);
  EXPECT_EQ(3, first.status) << first.out;
  EXPECT_EQ(kDictionary, dir.read("qwertyui").value_or("<missing>"));
  EXPECT_EQ(kUpdate, dir.read("update").value_or("<missing>"));
  fs::remove(dir.file("dictiona"));
  const auto again = run_program(dir);
  EXPECT_EQ(0, again.status) << again.out;
  EXPECT_EQ(kMerged, dir.read("dictiona").value_or("<missing>"));
}

}  // namespace
}  // namespace dictmerge
