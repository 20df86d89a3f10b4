// The built program meeting the lock of the directory: a check does not read
// beside a run, a run waits a few seconds for checks, and where flock fails
// the record lock of "dictiona.lck" keeps runs apart the same way.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "support/bytes.h"
#include "support/runs_at_once.h"
#include "support/temp_dir.h"
#include "support/words.h"

namespace dictmerge {
namespace {

namespace fs = std::filesystem;
using testing_support::exit_status_within;
using testing_support::expect_one_merge_at_once;
using testing_support::MergeInputs;
using testing_support::numbered_merge_inputs;
using testing_support::ProgramStart;
using testing_support::run_program_with;
using testing_support::start_program;
using testing_support::TempDir;
using testing_support::word_file;

using Environment = std::vector<std::pair<std::string, std::string>>;

constexpr char kOtherRun[] =
    "dictmerge: cannot lock \".\": another run is working in this directory; "
    "nothing was "
    "changed\n";
constexpr char kRunWorking[] =
    "dictmerge: cannot lock \".\": a run is working in this directory; nothing "
    "was checked\n";

const std::string kDictionary = word_file({"apple", "cherry", "grape"});
const std::string kUpdate = word_file({"banana", "fig"});
const std::string kMerged =
    word_file({"apple", "banana", "cherry", "fig", "grape"});
const std::string kOldScratch = word_file({"old"});

// The shim preloaded so that every flock fails with `flock_errno`.
Environment flock_failing(int flock_errno) {
  return {
      {"LD_PRELOAD", DICTMERGE_FAIL_SHIM},
      {"FLOCK_ERRNO", std::to_string(flock_errno)},
      // A sanitized program would refuse a library loaded before its runtime.
      {"ASAN_OPTIONS", "verify_asan_link_order=0"},
  };
}

void lay_out(const TempDir& dir) {
  dir.write("dictiona", kDictionary);
  dir.write("update", kUpdate);
  dir.write("qwertyui", kOldScratch);
}

void expect_as_laid_out(const TempDir& dir) {
  EXPECT_EQ(kDictionary, dir.read("dictiona").value_or("<missing>"));
  EXPECT_EQ(kUpdate, dir.read("update").value_or("<missing>"));
  EXPECT_EQ(kOldScratch, dir.read("qwertyui").value_or("<missing>"));
  EXPECT_FALSE(dir.read("qwertyui.old").has_value());
  EXPECT_FALSE(dir.read("dictiona.new").has_value());
}

// What the test holds in the directory in place of another process.
enum class Hold {
  run,           // flock(LOCK_EX) of the directory
  check,         // flock(LOCK_SH) of the directory
  record_run,    // a write lock of all of "dictiona.lck"
  record_check,  // a read lock of it
};

class HeldLock {
 public:
  HeldLock(const TempDir& dir, Hold hold) {
    if (hold == Hold::run || hold == Hold::check) {
      fd_ = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      EXPECT_LE(0, fd_);
      EXPECT_EQ(0, ::flock(fd_, hold == Hold::run ? LOCK_EX : LOCK_SH));
      return;
    }
    fd_ = ::open(dir.file("dictiona.lck").c_str(), O_RDWR | O_CREAT | O_CLOEXEC,
                 0644);
    EXPECT_LE(0, fd_);
    struct flock lock {};
    lock.l_type = hold == Hold::record_run ? F_WRLCK : F_RDLCK;
    lock.l_whence = SEEK_SET;
    EXPECT_EQ(0, ::fcntl(fd_, F_SETLK, &lock));
  }
  ~HeldLock() { release(); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

  // Closing the descriptor drops either kind of lock.
  void release() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

 private:
  int fd_ = -1;
};

struct HeldRow {
  const char* name;
  Hold hold;
  bool check;       // `dictmerge --check` rather than a run
  bool with_files;  // false: an empty directory, which a check cannot read
  int status;
  std::string out;
  std::string err;
};

void PrintTo(const HeldRow& row, std::ostream* out) {
  *out << row.name;
}

class LockHeld : public testing::TestWithParam<HeldRow> {};

TEST_P(LockHeld, StatusAndOutput) {
  const HeldRow& row = GetParam();
  TempDir dir;
  if (row.with_files) {
    lay_out(dir);
  }
  const bool record =
      row.hold == Hold::record_run || row.hold == Hold::record_check;
  HeldLock lock(dir, row.hold);
  const auto names_before = dir.names();
  const auto run = run_program_with(
      dir.path(),
      {.args = row.check ? std::vector<std::string>{"--check"}
                         : std::vector<std::string>{},
       .environment = record ? flock_failing(ENOLCK) : Environment{}});
  EXPECT_EQ(row.status, run.status);
  EXPECT_EQ(row.out, run.out);
  EXPECT_EQ(row.err, run.err);
  EXPECT_EQ(names_before, dir.names());
  if (row.with_files) {
    expect_as_laid_out(dir);
  }
}

const std::string kChecked =
    "dictiona: 3 words, in order\nupdate: 2 words, in order\n";

const HeldRow kHeldRows[] = {
    {"CheckDuringARun", Hold::run, true, true, 5, "", kRunWorking},
    // A check that read anything would find no file and end with status 3.
    {"CheckDuringARunReadsNothing", Hold::run, true, false, 5, "", kRunWorking},
    {"RunDuringARun", Hold::run, false, true, 5, "", kOtherRun},
    {"CheckBesideACheck", Hold::check, true, true, 0, kChecked, ""},
    {"CheckDuringARunHoldingTheLockFile", Hold::record_run, true, true, 5, "",
     kRunWorking},
    {"RunDuringARunHoldingTheLockFile", Hold::record_run, false, true, 5, "",
     kOtherRun},
    {"CheckBesideACheckHoldingTheLockFile", Hold::record_check, true, true, 0,
     kChecked, ""},
};

INSTANTIATE_TEST_SUITE_P(Held, LockHeld, testing::ValuesIn(kHeldRows),
                         [](const auto& row) { return row.param.name; });

struct WaitRow {
  const char* name;
  // When the test's shared lock goes; never while the run lives when zero.
  std::chrono::milliseconds release_after;
  int status;
};

void PrintTo(const WaitRow& row, std::ostream* out) {
  *out << row.name;
}

class RunBesideACheck : public testing::TestWithParam<WaitRow> {};

TEST_P(RunBesideACheck, WaitsForItThenGivesUp) {
  const WaitRow& row = GetParam();
  TempDir dir;
  TempDir capture;
  lay_out(dir);
  HeldLock lock(dir, Hold::check);
  ProgramStart start;
  start.out_path = capture.file("out");
  start.err_path = capture.file("err");
  const auto started = std::chrono::steady_clock::now();
  const pid_t pid = start_program(dir.path(), start);
  if (row.release_after.count() > 0) {
    std::this_thread::sleep_for(row.release_after);
    int wstatus = 0;
    EXPECT_EQ(0, ::waitpid(pid, &wstatus, WNOHANG))
        << "the run did not wait for the check";
    expect_as_laid_out(dir);
    lock.release();
  }
  const int status = exit_status_within(pid, std::chrono::seconds(15));
  const auto waited = std::chrono::steady_clock::now() - started;
  const std::string out = capture.read("out").value_or("");
  const std::string err = capture.read("err").value_or("");
  ASSERT_EQ(row.status, status) << out << err;
  if (status == 0) {
    EXPECT_EQ("", err);
    EXPECT_EQ(kMerged, dir.read("dictiona").value_or("<missing>"));
    EXPECT_EQ(kDictionary, dir.read("qwertyui").value_or("<missing>"));
    EXPECT_EQ((std::vector<std::string>{"dictiona", "qwertyui"}), dir.names());
  } else {
    EXPECT_EQ(kOtherRun, err);
    EXPECT_EQ("", out);
    expect_as_laid_out(dir);
    // It gave the check its few seconds rather than refusing at once.
    EXPECT_GE(waited, std::chrono::seconds(2));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shared, RunBesideACheck,
    testing::Values(
        WaitRow{"ReleasedAfterHalfASecond", std::chrono::milliseconds(500), 0},
        WaitRow{"HeldPastTheBound", std::chrono::milliseconds(0), 5}),
    [](const auto& row) { return row.param.name; });

// About 220 KB of dictionary and 22 KB of update.
const MergeInputs& inputs() {
  static const MergeInputs made = numbered_merge_inputs(20000, 2000);
  return made;
}

// The flock errno, and the number of runs started at one moment.
class RecordLockRuns : public testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(RecordLockRuns, OneMergesAndNoWordIsLost) {
  const auto [flock_errno, runs] = GetParam();
  expect_one_merge_at_once(inputs(), runs,
                           {.environment = flock_failing(flock_errno)},
                           {"dictiona", "dictiona.lck", "qwertyui"});
}

INSTANTIATE_TEST_SUITE_P(FlockFails, RecordLockRuns,
                         testing::Combine(testing::Values(ENOLCK, EBADF),
                                          testing::Values(2, 4)),
                         [](const auto& row) {
                           return std::string(std::get<0>(row.param) == ENOLCK
                                                  ? "ENOLCK"
                                                  : "EBADF") +
                                  "_" + std::to_string(std::get<1>(row.param)) +
                                  "Runs";
                         });

// Neither flock nor a lock file, for a directory in the lock file's way:
// the run names it once and merges all the same.
TEST(Unlockable, RunSaysSoAndGoesOn) {
  for (const int flock_errno : {ENOLCK, EOPNOTSUPP}) {
    SCOPED_TRACE(testing::Message() << "flock errno " << flock_errno);
    TempDir dir;
    lay_out(dir);
    fs::create_directory(dir.file("dictiona.lck"));
    const auto run = run_program_with(
        dir.path(), {.environment = flock_failing(flock_errno)});
    EXPECT_EQ(0, run.status) << run.out;
    // The directory in the lock file's way is named, and no other run is
    // taken to be working.
    EXPECT_EQ(
        "dictmerge: cannot lock \"dictiona.lck\": it is a directory; removing "
        "it lets runs keep each other out\n"
        "dictmerge: the run goes on, but another run started meanwhile is not "
        "kept out\n",
        run.err);
    EXPECT_EQ(kMerged, dir.read("dictiona").value_or("<missing>"));
    EXPECT_FALSE(dir.read("update").has_value());
    EXPECT_TRUE(fs::is_directory(dir.file("dictiona.lck")));
  }
}

}  // namespace
}  // namespace dictmerge
