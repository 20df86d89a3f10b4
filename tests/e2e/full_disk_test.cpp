// Runs the built program on a real file system that fills up during the
// merge: the run reports a full disk and leaves the dictionary and the
// update as they were; once there is room, the next run completes.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/report.h"
#include "support/temp_dir.h"
#include "support/words.h"

namespace dictmerge {
namespace {

namespace fs = std::filesystem;
using testing_support::final_report;
using testing_support::merged_word_file;
using testing_support::numbered_words;
using testing_support::run_program_in;
using testing_support::TempDir;
using testing_support::word_file_of;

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
       numbered_words({.count = 16000, .step = 2}),
       numbered_words({.count = 4000, .first = 1, .step = 8}),
       {120, 150, 190, 220}},
      // The update ends early: the rest of the dictionary is copied.
      {"DuringTheCopyOfTheDictionary",
       numbered_words({.count = 16000, .step = 2}),
       numbered_words({.count = 4000, .first = 1, .step = 2}),
       {380, 400}},
      // The dictionary ends early: the rest of the update is copied.
      {"DuringTheCopyOfTheUpdate",
       numbered_words({.count = 4000, .step = 2}),
       numbered_words({.count = 16000, .first = 8001, .step = 2}),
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
    const std::string dictionary = word_file_of(layout.dictionary);
    const std::string update = word_file_of(layout.update);
    const std::string merged =
        merged_word_file(layout.dictionary, layout.update);
    // The originals stay while the new dictionary is written.
    ASSERT_GT(merged.size(), 256u * 1024 - dictionary.size() - update.size());
    disk.write("dictiona", dictionary);
    disk.write("update", update);

    const auto full = run_program_in(disk.path());
    EXPECT_EQ(3, full.status);
    const auto report = final_report(full.out);
    ASSERT_TRUE(report.has_value()) << full.out.substr(
        full.out.size() - std::min<std::size_t>(full.out.size(), 200));
    EXPECT_EQ("Disk full", report->message);
    EXPECT_EQ(1u, layout.failing_lines.count(report->line)) << full.out.substr(
        full.out.size() - std::min<std::size_t>(full.out.size(), 200));
    // Standard error names the file and the system's reason.
    const std::string action = report->line == 330 ? "write out" : "write";
    EXPECT_EQ("dictmerge: cannot " + action + " \"dictiona.new\" (line " +
                  std::to_string(report->line) + "): No space left on device\n",
              full.err);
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

// Inputs large enough to merge in lanes, on a disk that fills up during the
// merge: the run on all cores meets the full disk at the same word, with
// the same console, report and files, as the run on one core, whose merge
// is in one lane. The lanes' bytes, written ahead of the first lane's, must
// not take the room the first lane's part needs.
TEST(FullDisk, MetInLanesWhereOneLaneMeetsIt) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "mounting a tmpfs needs root";
  }
  cpu_set_t all;
  CPU_ZERO(&all);
  if (::sched_getaffinity(0, sizeof all, &all) != 0 || CPU_COUNT(&all) < 2) {
    GTEST_SKIP() << "one core: no lanes";
  }
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  const std::vector<std::string> words =
      numbered_words({.count = 400000, .step = 2, .digits = 8});
  const std::vector<std::string> added =
      numbered_words({.count = 40000, .first = 1, .step = 20, .digits = 8});
  const std::string dictionary = word_file_of(words);
  const std::string update = word_file_of(added);
  // Over the least size of a merge in lanes.
  ASSERT_GT(dictionary.size() + update.size(), 4u << 20);
  // Room for the inputs and nine tenths of the new dictionary: the later
  // lanes, written at once, could take all the room.
  const std::size_t inputs = dictionary.size() + update.size();
  const std::string size = std::to_string(inputs * 19 / 10 / 1024) + "k";
  const auto run_on = [&](const cpu_set_t& cpus) {
    SmallDisk disk(size);
    EXPECT_TRUE(disk.mounted()) << disk.error();
    disk.write("dictiona", dictionary);
    disk.write("update", update);
    EXPECT_EQ(0, ::sched_setaffinity(0, sizeof cpus, &cpus));
    const auto run = run_program_in(disk.path());
    EXPECT_EQ(0, ::sched_setaffinity(0, sizeof all, &all));
    EXPECT_TRUE(disk.read("dictiona") == dictionary);
    EXPECT_TRUE(disk.read("update") == update);
    EXPECT_EQ((std::vector<std::string>{"dictiona", "update"}), disk.names());
    return run;
  };
  const auto one_lane = run_on(one);
  const auto lanes = run_on(all);
  EXPECT_EQ(3, one_lane.status);
  const auto report = final_report(one_lane.out);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ("Disk full", report->message);
  EXPECT_EQ(one_lane.status, lanes.status);
  EXPECT_TRUE(one_lane.out == lanes.out)
      << one_lane.out.size() << " bytes on one core, " << lanes.out.size()
      << " on all";
  EXPECT_EQ(one_lane.err, lanes.err);
}

}  // namespace
}  // namespace dictmerge
