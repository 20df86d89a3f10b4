// Runs the built program on a real file system that fills up during the
// merge: the run reports a full disk and leaves the dictionary and the
// update as they were; once there is room, the next run completes.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/temp_dir.h"

namespace dictmerge {
namespace {

namespace fs = std::filesystem;
using testing_support::crlf_lines_of;
using testing_support::run_program_in;
using testing_support::TempDir;
using testing_support::word_file;

// A tmpfs of a given size mounted on a fresh directory, unmounted when the
// object goes.
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& size)
      : mount_point_(holder_.file("disk")) {
    fs::create_directory(mount_point_);
    const std::string options = "size=" + size + ",mode=0700";
    if (::mount("tmpfs", mount_point_.c_str(), "tmpfs", 0, options.c_str()) ==
        0) {
      mounted_ = true;
    } else {
      error_ = std::strerror(errno);
    }
  }
  ~SmallDisk() {
    if (mounted_ && ::umount(mount_point_.c_str()) != 0) {
      ::umount2(mount_point_.c_str(), MNT_DETACH);
    }
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  const std::string& path() const { return mount_point_; }

  bool resize(const std::string& size) {
    const std::string options = "size=" + size;
    return ::mount("tmpfs", mount_point_.c_str(), "tmpfs", MS_REMOUNT,
                   options.c_str()) == 0;
  }

  void write(const std::string& name, const std::string& bytes) const {
    std::FILE* file = std::fopen((mount_point_ + "/" + name).c_str(), "wb");
    ASSERT_NE(nullptr, file) << name;
    const bool written =
        std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    ASSERT_EQ(0, std::fclose(file)) << name;
    ASSERT_TRUE(written) << name;
  }
  std::optional<std::string> read(const std::string& name) const {
    std::FILE* file = std::fopen((mount_point_ + "/" + name).c_str(), "rb");
    if (file == nullptr) {
      return std::nullopt;
    }
    std::string bytes;
    char chunk[65536];
    std::size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
      bytes.append(chunk, n);
    }
    std::fclose(file);
    return bytes;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(mount_point_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  TempDir holder_;
  std::string mount_point_;
  bool mounted_ = false;
  std::string error_;
};

std::vector<std::string> numbered_words(int count, int first, int step) {
  std::vector<std::string> words;
  char text[16];
  for (int i = 0; i < count; ++i) {
    std::snprintf(text, sizeof text, "w%06d", first + i * step);
    words.emplace_back(text);
  }
  return words;
}

// The line number of an error report "<message> in line <n>" that ends the
// console, then an empty row; -1 when the console does not end so.
int report_line(const std::string& console, const std::string& message) {
  const std::string head = message + " in line ";
  const std::size_t row = console.rfind(head);
  if (row == std::string::npos || (row != 0 && console[row - 1] != '\n') ||
      console.size() < 2 || console.substr(console.size() - 2) != "\n\n") {
    return -1;
  }
  const std::string digits =
      console.substr(row + head.size(), console.size() - 2 - row - head.size());
  if (digits.empty() ||
      digits.find_first_not_of("0123456789") != std::string::npos) {
    return -1;
  }
  return std::stoi(digits);
}

// A layout whose merge does not fit, and the lines at which the new
// dictionary's records are written when the disk fills up.
struct Layout {
  const char* name;
  std::vector<std::string> dictionary;
  std::vector<std::string> update;
  std::set<int> failing_lines;
};

std::vector<Layout> layouts() {
  return {
      // The update spans the dictionary: the merge loop writes to the end.
      {"DuringTheMerge",
       numbered_words(16000, 0, 2),
       numbered_words(4000, 1, 8),
       {120, 150, 190, 220}},
      // The update ends early: the rest of the dictionary is copied.
      {"DuringTheCopyOfTheDictionary",
       numbered_words(16000, 0, 2),
       numbered_words(4000, 1, 2),
       {380, 400}},
      // The dictionary ends early: the rest of the update is copied.
      {"DuringTheCopyOfTheUpdate",
       numbered_words(4000, 0, 2),
       numbered_words(16000, 8001, 2),
       {310, 330}},
  };
}

TEST(FullDisk, ReportedAndNothingChangesThenTheNextRunCompletes) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "mounting a tmpfs needs root";
  }
  for (const Layout& layout : layouts()) {
    SCOPED_TRACE(layout.name);
    // 64 pages: the two inputs take 45 of them, the new dictionary needs 45.
    SmallDisk disk("256k");
    if (!disk.mounted()) {
      GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.error();
    }
    const std::string dictionary = word_file(crlf_lines_of(layout.dictionary));
    const std::string update = word_file(crlf_lines_of(layout.update));
    std::vector<std::string> all = layout.dictionary;
    all.insert(all.end(), layout.update.begin(), layout.update.end());
    std::sort(all.begin(), all.end());
    const std::string merged = word_file(crlf_lines_of(all));
    // The originals stay while the new dictionary is written.
    ASSERT_GT(merged.size(), 256u * 1024 - dictionary.size() - update.size());
    disk.write("dictiona", dictionary);
    disk.write("update", update);

    const auto full = run_program_in(disk.path());
    EXPECT_EQ(3, full.status);
    EXPECT_EQ("", full.err);
    const int line = report_line(full.out, "Disk full");
    EXPECT_EQ(1u, layout.failing_lines.count(line)) << full.out.substr(
        full.out.size() - std::min<std::size_t>(full.out.size(), 200));
    EXPECT_TRUE(disk.read("dictiona") == dictionary);
    EXPECT_TRUE(disk.read("update") == update);
    EXPECT_EQ((std::vector<std::string>{"dictiona", "update"}), disk.names());

    ASSERT_TRUE(disk.resize("1m")) << std::strerror(errno);
    const auto roomy = run_program_in(disk.path());
    EXPECT_EQ(0, roomy.status) << roomy.out.substr(
        roomy.out.size() - std::min<std::size_t>(roomy.out.size(), 200));
    EXPECT_TRUE(disk.read("dictiona") == merged);
    EXPECT_TRUE(disk.read("qwertyui") == dictionary);
    EXPECT_EQ((std::vector<std::string>{"dictiona", "qwertyui"}), disk.names());
  }
}

}  // namespace
}  // namespace dictmerge
