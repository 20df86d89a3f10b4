// The built program run by one user in a directory that another user may
// write to: what the other user puts under "dictiona.new" never receives the
// dictionary and never becomes it, and no run loses a word.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/as_user.h"
#include "support/bytes.h"
#include "support/file_attributes.h"
#include "support/report.h"
#include "support/temp_dir.h"
#include "support/words.h"

namespace dictmerge {
namespace {

using testing_support::attributes_of;
using testing_support::exit_status_of;
using testing_support::FileAttributes;
using testing_support::kOtherGroup;
using testing_support::kOtherUser;
using testing_support::kSecondGroup;
using testing_support::kSecondUser;
using testing_support::merged_words;
using testing_support::numbered_words;
using testing_support::ProgramRun;
using testing_support::reported_line;
using testing_support::run_program_with;
using testing_support::running_as_root;
using testing_support::start_as;
using testing_support::TempDir;
using testing_support::word_file;
using testing_support::word_file_of;

// The victim is an unprivileged user: root may remove any entry of a sticky
// directory, so only another user meets the other user's entry there.
constexpr uid_t kVictim = kSecondUser;
constexpr gid_t kVictimGroup = kSecondGroup;

// Together these two give the five words of kMerged; they share no word, so a lost word from
// either side shows in a whole-file comparison.
const std::string kDictionary = word_file({"apple", "cherry", "grape"});
const std::string kUpdate = word_file({"banana", "fig"});
const std::string kMerged =
    word_file({"apple", "banana", "cherry", "fig", "grape"});
// Differs from the dictionary, so a run that replaces "qwertyui" cannot pass for one that left it
// alone.
const std::string kOldScratch = word_file({"old"});
const std::string kBait = "the other user's own bytes\n";

// A failed ASSERT returns from this function only: the calling test goes on, marked as failed. The
// chmod sets the exact mode whatever umask the file was made under.
void give(const std::string& path, uid_t uid, gid_t gid, mode_t mode) {
  ASSERT_EQ(0, ::chown(path.c_str(), uid, gid)) << path;
  ASSERT_EQ(0, ::chmod(path.c_str(), mode)) << path;
}

// The victim's three files in `dir`, its own, with `dictionary_mode`.
void lay_out_victims_files(const TempDir& dir, const std::string& dictionary,
                           const std::string& update, mode_t dictionary_mode) {
  // The test process writes the files first and hands them over afterwards; giving a file to
  // another user needs root, which the tests check before they call this.
  dir.write("dictiona", dictionary);
  dir.write("update", update);
  dir.write("qwertyui", kOldScratch);
  give(dir.file("dictiona"), kVictim, kVictimGroup, dictionary_mode);
  give(dir.file("update"), kVictim, kVictimGroup, 0644);
  give(dir.file("qwertyui"), kVictim, kVictimGroup, 0644);
}

// The victim's run, killed when it does not end in time.
ProgramRun victims_run(const TempDir& dir) {
  return run_program_with(dir.path(), {.uid = kVictim, .gid = kVictimGroup},
                          std::chrono::seconds(10));
}

enum class Planted { file, symlink, fifo };

// The name ends up as the suffix of the test's own name, so it may hold only letters, digits and
// underscores.
struct PlantRow {
  const char* name;
  Planted planted;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of the
// struct's raw bytes.
void PrintTo(const PlantRow& row, std::ostream* out) {
  *out << row.name;
}

class StickyDirectory : public testing::TestWithParam<PlantRow> {};

TEST_P(StickyDirectory, OthersNewDictionaryEndsTheRunAtLine70) {
  if (!running_as_root()) {
    GTEST_SKIP() << "needs root to act as two other users";
  }
  const PlantRow& row = GetParam();
  TempDir dir;
  TempDir others;  // the other user's own directory, for a link's target
  // Root owns the directory, so neither user is exempt from the sticky bit as its owner: both may
  // create entries, but the victim can neither remove nor rename the other's.
  give(dir.path(), 0, 0, 01777);
  // Others may search this directory and the target is made with mode 0666, so file modes alone do
  // not keep the victim from writing through the link.
  give(others.path(), kOtherUser, kOtherGroup, 0755);
  lay_out_victims_files(dir, kDictionary, kUpdate, 0644);
  const std::string entry = dir.file("dictiona.new");
  const std::string target = others.file("target");

  const pid_t planter = start_as(kOtherUser, kOtherGroup, [&] {
    ::umask(0);
    // Each case returns 0 only when the whole plant succeeded; the final return 1 is for a value
    // outside the enum.
    switch (row.planted) {
      case Planted::file: {
        const int fd = ::open(entry.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        const bool written =
            fd >= 0 && ::write(fd, kBait.data(), kBait.size()) ==
                           static_cast<ssize_t>(kBait.size());
        return written && ::close(fd) == 0 ? 0 : 1;
      }
      case Planted::symlink: {
        const int fd =
            ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        const bool written =
            fd >= 0 && ::write(fd, kBait.data(), kBait.size()) ==
                           static_cast<ssize_t>(kBait.size());
        return written && ::close(fd) == 0 &&
                       ::symlink(target.c_str(), entry.c_str()) == 0
                   ? 0
                   : 1;
      }
      case Planted::fifo:
        return ::mkfifo(entry.c_str(), 0666) == 0 ? 0 : 1;
    }
    return 1;
  });
  // Waiting here guarantees that the entry is complete before the victim's run starts.
  ASSERT_EQ(0, exit_status_of(planter));
  struct stat planted {};
  // lstat looks at the entry itself; for a symlink, stat would describe the target and miss a
  // replaced link.
  ASSERT_EQ(0, ::lstat(entry.c_str(), &planted));
  // If the entry belonged to the victim, the sticky bit would not protect it and the run would
  // prove nothing.
  ASSERT_EQ(kOtherUser, planted.st_uid);
  // A reader held on the FIFO, so that any byte written into it stays there.
  const int fifo_reader =
      row.planted == Planted::fifo
          ? ::open(entry.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)
          : -1;

  const ProgramRun run = victims_run(dir);
  EXPECT_EQ(3, run.status) << run.out << run.err;
  EXPECT_EQ(70, reported_line(run.out)) << run.out;
  EXPECT_EQ(kDictionary, dir.read("dictiona").value_or("<missing>"));
  EXPECT_EQ(kUpdate, dir.read("update").value_or("<missing>"));
  EXPECT_EQ(kOldScratch, dir.read("qwertyui").value_or("<missing>"));
  EXPECT_FALSE(dir.read("qwertyui.old").has_value());

  struct stat after {};
  ASSERT_EQ(0, ::lstat(entry.c_str(), &after));
  // The same inode, mode and size mean the entry was not replaced, changed in mode or grown. For a
  // symlink the size is only the length of its path, so the contents are compared separately
  // below.
  EXPECT_EQ(planted.st_ino, after.st_ino);
  EXPECT_EQ(planted.st_mode, after.st_mode);
  EXPECT_EQ(planted.st_size, after.st_size);
  switch (row.planted) {
    case Planted::file:
      EXPECT_EQ(kBait, dir.read("dictiona.new").value_or("<missing>"));
      break;
    case Planted::symlink:
      EXPECT_EQ(kBait, others.read("target").value_or("<missing>"));
      break;
    case Planted::fifo: {
      ASSERT_LE(0, fifo_reader);
      char byte;
      // The read gives 0 when no writer is left, -1 when a writer is open but the FIFO is empty,
      // and 1 when a byte came through; only the last fails.
      EXPECT_GE(0, ::read(fifo_reader, &byte, 1)) << "bytes in the FIFO";
      ::close(fifo_reader);
      break;
    }
  }

  // With the entry gone, the victim's next run merges.
  ASSERT_EQ(0, ::unlink(entry.c_str()));
  // Uses the same directory without laying it out again, so it also shows that the refused run
  // left usable inputs.
  const ProgramRun again = victims_run(dir);
  EXPECT_EQ(0, again.status) << again.out << again.err;
  EXPECT_EQ(kMerged, dir.read("dictiona").value_or("<missing>"));
}

INSTANTIATE_TEST_SUITE_P(Planted, StickyDirectory,
                         testing::Values(PlantRow{"RegularFile", Planted::file},
                                         PlantRow{"SymlinkToOthersFile",
                                                  Planted::symlink},
                                         PlantRow{"Fifo", Planted::fifo}),
                         [](const auto& row) { return row.param.name; });

// A process of the other user, ended when the object goes.
class OtherProcess {
 public:
  explicit OtherProcess(pid_t pid) : pid_(pid) {}
  // SIGKILL is needed because the creator loops forever, and waitpid reaps it. Declared after the
  // TempDir, the object goes first, also when an ASSERT returns early, so nothing is being created
  // while the directory is removed.
  ~OtherProcess() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  // A copy would signal the same pid a second time, after it was reaped and perhaps reused.
  OtherProcess(const OtherProcess&) = delete;
  OtherProcess& operator=(const OtherProcess&) = delete;

 private:
  pid_t pid_;
};

TEST(OpenDirectory, OthersCreatingTheNewNameLosesNoWord) {
  if (!running_as_root()) {
    GTEST_SKIP() << "needs root to act as two other users";
  }
  constexpr int kRuns = 30;
  constexpr mode_t kMode = 0640;
  TempDir dir;
  // No sticky bit here: the victim may remove the other user's entry, so a run can succeed or lose
  // the race, and both outcomes are checked.
  give(dir.path(), 0, 0, 0777);
  std::vector<std::string> expected =
      numbered_words({.count = 400, .step = 10});
  lay_out_victims_files(dir, word_file_of(expected), "", kMode);
  // The loop below writes its own update for the first run.
  ASSERT_EQ(0, ::unlink(dir.file("update").c_str()));
  const std::string entry = dir.file("dictiona.new");

  const OtherProcess creator(start_as(kOtherUser, kOtherGroup, [&] {
    for (;;) {
      // Without O_EXCL this also opens a file the victim's run has just made, if its mode lets
      // others write; the "x" would then overwrite the first byte.
      const int fd = ::open(entry.c_str(), O_WRONLY | O_CREAT, 0666);
      if (fd >= 0) {
        [[maybe_unused]] const ssize_t n = ::write(fd, "x", 1);
        ::close(fd);
      }
    }
    // Never reached; it gives the lambda its int return type.
    return 0;
  }));
  // Waits at most 200 times 10 ms, about two seconds, so that the first run already meets a
  // competitor.
  for (int i = 0; i < 200 && ::access(entry.c_str(), F_OK) != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(0, ::access(entry.c_str(), F_OK)) << "the other user never began";

  int merged_runs = 0;
  int reported_runs = 0;
  std::vector<std::string> update;
  for (int r = 0; r < kRuns; ++r) {
    SCOPED_TRACE(testing::Message() << "run " << r);
    // A reported run leaves its update in place and the next run retries it. If run 2 reports, run
    // 3 still merges 21, 24 and 27, not 31, 34 and 37, so `update` must outlive one turn of the
    // loop.
    if (!dir.read("update")) {
      // Words between the dictionary's, new in each run.
      update = numbered_words({.count = 3, .first = r * 10 + 1, .step = 3});
      dir.write("update", word_file_of(update));
      give(dir.file("update"), kVictim, kVictimGroup, 0644);
    }
    const std::string dictionary_before = dir.read("dictiona").value_or("");
    const std::string scratch_before = dir.read("qwertyui").value_or("");
    const ProgramRun run = victims_run(dir);
    if (run.status == 0) {
      ++merged_runs;
      expected = merged_words(expected, update);
      ASSERT_TRUE(dir.read("dictiona") == word_file_of(expected));
      // A dictionary that was really the other user's file would show here by its owner.
      ASSERT_EQ((FileAttributes{kMode, kVictim, kVictimGroup}),
                attributes_of(dir.file("dictiona")));
      // After a merge, "qwertyui" holds the dictionary as it was before the run.
      ASSERT_TRUE(dir.read("qwertyui") == dictionary_before);
      ASSERT_FALSE(dir.read("update").has_value());
    } else {
      ++reported_runs;
      ASSERT_EQ(3, run.status) << run.out << run.err;
      // Only the exclusive create can lose to the other user.
      EXPECT_EQ(70, reported_line(run.out)) << run.out;
      ASSERT_TRUE(dir.read("dictiona") == dictionary_before);
      ASSERT_TRUE(dir.read("update") == word_file_of(update));
      ASSERT_TRUE(dir.read("qwertyui") == scratch_before);
      ASSERT_FALSE(dir.read("qwertyui.old").has_value());
    }
  }
  RecordProperty("merged_runs", merged_runs);
  RecordProperty("reported_runs", reported_runs);
  // Without one merge, the checks of the first branch would never have run. The number of reported
  // runs depends on timing, so nothing is required of it.
  EXPECT_GT(merged_runs, 0);
}

}  // namespace
}  // namespace dictmerge
