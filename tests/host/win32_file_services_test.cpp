/*
 * Checks the Windows host from single functions up to a whole merge. The first tests feed error
 * codes and file attributes to plain functions and touch no file. The Win32FileServices tests work
 * in a fresh temporary directory and look at what is there through the standard library or a raw
 * Windows handle as well as through the services. The last test wraps the real system calls in a
 * layer that fails one chosen call, runs the merge over it and compares the files left behind. It
 * needs a clean run first, because that run tells how many calls there are to fail.
 */
#include "host/win32_file_services.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/captured_terminal.h"
#include "host/win32_errors.h"
#include "merge/run.h"
#include "support/bytes.h"
#include "support/failing_system_files.h"
#include "support/words.h"

namespace dictmerge::host {
namespace {

namespace fs = std::filesystem;

using testing_support::FailingSystemFiles;
using testing_support::merged_word_file;
using testing_support::numbered_words;
using testing_support::word_file_of;

// One system error means different things at different steps, so each row pairs a code with the
// step that met it. ERROR_DISK_FULL gives disk_full when writing, create_refused when creating and
// media_error when renaming. A missing path is not_found for a removal but create_refused for a
// creation, and a missing file met while reading a record is a media_error, not a not_found.
TEST(Win32Errors, MapsErrorsByStep) {
  using S = SystemStep;
  const struct {
    const char* name;
    unsigned long error;
    SystemStep step;
    HostResult expected;
  } cases[] = {
      {"no file, opening", ERROR_FILE_NOT_FOUND, S::open_existing,
       HostResult::not_found},
      {"no path, removing", ERROR_PATH_NOT_FOUND, S::other,
       HostResult::not_found},
      {"no path, creating", ERROR_PATH_NOT_FOUND, S::create_empty,
       HostResult::create_refused},
      {"no file, reading", ERROR_FILE_NOT_FOUND, S::read_record,
       HostResult::media_error},
      {"denied", ERROR_ACCESS_DENIED, S::other, HostResult::write_protected},
      {"denied, creating", ERROR_ACCESS_DENIED, S::create_empty,
       HostResult::write_protected},
      {"held by another program", ERROR_SHARING_VIOLATION, S::open_existing,
       HostResult::write_protected},
      {"locked by another program", ERROR_LOCK_VIOLATION, S::read_record,
       HostResult::write_protected},
      {"write-protected medium", ERROR_WRITE_PROTECT, S::write_record,
       HostResult::write_protected},
      {"drive not ready", ERROR_NOT_READY, S::read_record,
       HostResult::not_ready},
      {"network name gone", ERROR_NETNAME_DELETED, S::write_record,
       HostResult::not_ready},
      {"disk full, writing", ERROR_DISK_FULL, S::write_record,
       HostResult::disk_full},
      {"handle disk full, writing", ERROR_HANDLE_DISK_FULL, S::write_record,
       HostResult::disk_full},
      {"quota, writing", 1295, S::write_record, HostResult::disk_full},
      {"disk full, creating", ERROR_DISK_FULL, S::create_empty,
       HostResult::create_refused},
      {"disk full, renaming", ERROR_DISK_FULL, S::other,
       HostResult::media_error},
      {"device, writing", ERROR_IO_DEVICE, S::write_record,
       HostResult::device_error},
      {"CRC, reading", ERROR_CRC, S::read_record, HostResult::media_error},
      {"too many files, creating", ERROR_TOO_MANY_OPEN_FILES, S::create_empty,
       HostResult::create_refused},
      {"already there, creating", ERROR_FILE_EXISTS, S::create_empty,
       HostResult::create_refused},
      {"anything else", ERROR_INVALID_PARAMETER, S::other,
       HostResult::media_error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, host_result_of_error(c.error, c.step));
  }
}

TEST(Win32Errors, NeverReportsSuccessAndGivesTheSystemsWords) {
  for (const SystemStep step :
       {SystemStep::open_existing, SystemStep::create_empty,
        SystemStep::read_record, SystemStep::write_record, SystemStep::other}) {
    // Code 0 is ERROR_SUCCESS. It is in the range because a failed call that left no error behind
    // must still not come out as ok.
    for (unsigned long error = 0; error < 2000; ++error) {
      SCOPED_TRACE(testing::Message() << "error " << error);
      EXPECT_NE(HostResult::ok, host_result_of_error(error, step));
      // no_file_slot is a result that no Windows error may turn into, at any step.
      EXPECT_NE(HostResult::no_file_slot, host_result_of_error(error, step));
    }
  }
  // The words of the error noted last, for the result it gave, only.
  ASSERT_EQ(HostResult::disk_full,
            host_result_of_error(ERROR_DISK_FULL, SystemStep::write_record));
  // host_result_of_error notes the error it was given, and reason_of_last_error reads that note
  // back. The assertion just above therefore has to come first: the loop left error 1999 as the
  // last one noted.
  EXPECT_EQ(words_of_error(ERROR_DISK_FULL),
            reason_of_last_error(HostResult::disk_full));
  // The noted error gave disk_full, so asking about another result yields no words rather than
  // words that belong to a different failure.
  EXPECT_EQ("", reason_of_last_error(HostResult::not_found));
  // Windows ends its message texts with a line break, which would split a report that is meant to
  // stay on one line.
  EXPECT_EQ(std::string::npos, words_of_error(ERROR_DISK_FULL).find('\n'));
}

// Both arguments have to agree. A pipe can carry FILE_ATTRIBUTE_NORMAL and still fail on its type,
// while a link or directory lies on a disk and fails on its attributes. Read-only, hidden and
// archive bits do not matter.
TEST(Win32RegularFile, OnlyAFileOnADisk) {
  const struct {
    const char* name;
    unsigned long attributes;
    unsigned long type;
    bool regular;
  } cases[] = {
      {"normal", FILE_ATTRIBUTE_NORMAL, FILE_TYPE_DISK, true},
      {"archive, read-only, hidden",
       FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN,
       FILE_TYPE_DISK, true},
      {"directory", FILE_ATTRIBUTE_DIRECTORY, FILE_TYPE_DISK, false},
      {"symbolic link or junction", FILE_ATTRIBUTE_REPARSE_POINT,
       FILE_TYPE_DISK, false},
      {"link to a directory",
       FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY, FILE_TYPE_DISK,
       false},
      {"device", FILE_ATTRIBUTE_DEVICE, FILE_TYPE_DISK, false},
      {"pipe", FILE_ATTRIBUTE_NORMAL, FILE_TYPE_PIPE, false},
      {"console or serial port", FILE_ATTRIBUTE_NORMAL, FILE_TYPE_CHAR, false},
      {"unknown", FILE_ATTRIBUTE_NORMAL, FILE_TYPE_UNKNOWN, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.regular, is_regular_file(c.attributes, c.type));
  }
}

// A file that cannot be opened gives nullopt, which keeps a missing file apart from an empty one.
// Binary mode matters on Windows, where text mode would turn CR LF into LF and stop at a 0x1A
// byte.
std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  // The empty braces make a default iterator, which stands for the end of the stream, so the
  // string takes every byte up to there.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces whatever the file held. It returns void because ASSERT_TRUE needs that; a failed
// assertion leaves only this function, and the calling test goes on.
void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good());
}

Record record_of(char fill) {
  Record record;
  record.fill(static_cast<std::uint8_t>(fill));
  return record;
}

// Each test works in a fresh directory of its own, which is not the current
// directory: the services name files in the directory they were made for.
class Win32FileServicesTest : public testing::Test {
 protected:
  void SetUp() override {
    const fs::path base = fs::temp_directory_path();
    // Starts from the process id and counts up until a directory is really made. create_directory
    // gives false for one that exists already, so with id 4000 and a left-over
    // dictmerge-win32-4000 the test gets dictmerge-win32-4001 and never shares files with an
    // earlier run.
    for (unsigned n = GetCurrentProcessId();; ++n) {
      directory_ = base / ("dictmerge-win32-" + std::to_string(n));
      if (fs::create_directory(directory_)) {
        break;
      }
    }
    files_ = std::make_unique<Win32FileServices>(directory_.string());
    ASSERT_EQ("", files_->directory_failure());
  }
  void TearDown() override {
    // The services go before the directory, since Windows can refuse to remove files that still
    // have open handles.
    files_.reset();
    fs::remove_all(directory_);
  }
  fs::path at(const char* name) const { return directory_ / name; }

  fs::path directory_;
  std::unique_ptr<Win32FileServices> files_;
};

TEST_F(Win32FileServicesTest, RecordsGoAcrossTransfersAndComeBackWhole) {
  // 1200 records take three gathered writes, and the background write-out.
  FileId out = 0;
  ASSERT_EQ(HostResult::ok, files_->create_empty("dictiona.new", out));
  for (std::uint32_t k = 0; k < 1200; ++k) {
    // The fill byte repeats every 26 records: record 0 holds 'a', record 25 'z' and record 26 'a'
    // again. Neighbours always differ, so a record that lands one place off is noticed.
    ASSERT_EQ(HostResult::ok,
              files_->write_record(out, k, record_of(char('a' + k % 26))));
  }
  ASSERT_EQ(HostResult::ok, files_->write_out(out));
  ASSERT_EQ(HostResult::ok, files_->close(out));
  const auto bytes = read_file(at("dictiona.new"));
  ASSERT_TRUE(bytes.has_value());
  // The exact size shows that the last, partly filled write went out too and that nothing was
  // added to fill it up.
  ASSERT_EQ(1200 * kRecordSize, bytes->size());

  FileId in = 0;
  ASSERT_EQ(HostResult::ok, files_->open_existing("dictiona.new", in));
  // 511 and 512 are neighbours on both sides of a multiple of 512, 1199 is the last record, and 3
  // jumps back after the end has been read. Their fills are 'r' (511 % 26 = 17), 's' and, for both
  // 1199 and 3, 'd'.
  for (std::uint32_t k : {0u, 511u, 512u, 1199u, 3u}) {
    Record record{};
    std::size_t got = 0;
    ASSERT_EQ(HostResult::ok, files_->read_record(in, k, record, got));
    EXPECT_EQ(kRecordSize, got);
    EXPECT_EQ(record_of(char('a' + k % 26)), record) << "record " << k;
  }
  Record record{};
  std::size_t got = 1;
  // Reading just past the last record is no error: the call gives ok with a length of 0. The
  // length starts at 1, so the 0 has to come from the call.
  ASSERT_EQ(HostResult::ok, files_->read_record(in, 1200, record, got));
  EXPECT_EQ(0u, got);
  EXPECT_EQ(HostResult::ok, files_->close(in));
}

TEST_F(Win32FileServicesTest, OnlyRegularFilesAreReadAndADirectorySaysSo) {
  fs::create_directory(at("update"));
  FileId id = 0;
  EXPECT_EQ(HostResult::not_found, files_->open_existing("update", id));
  // The reason belongs to the failure just before it, so it is asked for before another call can
  // replace it.
  EXPECT_EQ("Is a directory", files_->reason_of(HostResult::not_found));
  FileLook look;
  EXPECT_EQ(HostResult::not_found, files_->look("update", look));
  // look refuses a directory as open_existing does, but look_entry reports on whatever bears the
  // name and leaves the caller to test regular.
  ASSERT_EQ(HostResult::ok, files_->look_entry("update", look));
  EXPECT_FALSE(look.regular);

  EXPECT_EQ(HostResult::not_found, files_->open_existing("missing", id));
  EXPECT_EQ(words_of_error(ERROR_FILE_NOT_FOUND),
            files_->reason_of(HostResult::not_found));
  // None of these is a plain name inside the directory: they are empty, point to the directory or
  // its parent, or carry a separator or a drive. They come back as not_found, like a file that is
  // absent.
  for (const char* name : {"", ".", "..", "a\\b", "a/b", "c:x"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(HostResult::not_found, files_->open_existing(name, id));
    EXPECT_EQ(HostResult::not_found, files_->look_entry(name, look));
  }
}

TEST_F(Win32FileServicesTest, NamesOfOneFileAreTheSameFile) {
  write_file(at("dictiona"), "one");
  write_file(at("update"), "two");
  // A hard link gives one file a second name, so the two looks below must agree on identity
  // although the names differ.
  ASSERT_TRUE(
      CreateHardLinkW(at("qwertyui").c_str(), at("dictiona").c_str(), nullptr));
  FileLook dictionary;
  FileLook scratch;
  FileLook update;
  ASSERT_EQ(HostResult::ok, files_->look("dictiona", dictionary));
  ASSERT_EQ(HostResult::ok, files_->look_entry("qwertyui", scratch));
  ASSERT_EQ(HostResult::ok, files_->look("update", update));
  EXPECT_TRUE(dictionary.regular);
  EXPECT_TRUE(dictionary.same_file(scratch));
  EXPECT_FALSE(dictionary.same_file(update));

  // The open file stays itself under a new name.
  FileId id = 0;
  ASSERT_EQ(HostResult::ok, files_->open_existing("update", id));
  // The file is renamed while it is open. Windows allows that only when the open handle shares
  // delete access.
  ASSERT_EQ(HostResult::ok, files_->rename("update", "update.old"));
  FileLook open;
  ASSERT_EQ(HostResult::ok, files_->identify(id, open));
  // The look in update was taken by name before the rename and the one in open by handle after it.
  // They match because identity goes with the file, not with its name.
  EXPECT_TRUE(open.same_file(update));
  EXPECT_EQ(HostResult::ok, files_->close(id));
}

TEST_F(Win32FileServicesTest,
       CreateRefusesAnEntryAndRenameNoReplaceATakenName) {
  write_file(at("dictiona.new"), "left over");
  FileId id = 0;
  EXPECT_EQ(HostResult::create_refused,
            files_->create_empty("dictiona.new", id));
  // The refused creation must not have emptied the file that was in the way.
  EXPECT_EQ("left over", read_file(at("dictiona.new")));

  write_file(at("qwertyui"), "scratch");
  EXPECT_EQ(HostResult::name_taken,
            files_->rename_no_replace("dictiona.new", "qwertyui"));
  EXPECT_EQ("left over", read_file(at("dictiona.new")));
  EXPECT_EQ("scratch", read_file(at("qwertyui")));
  // Plain rename does replace its target: qwertyui changes from "scratch" to "left over", where
  // rename_no_replace had just left both files alone.
  ASSERT_EQ(HostResult::ok, files_->rename("dictiona.new", "qwertyui"));
  EXPECT_EQ("left over", read_file(at("qwertyui")));
  EXPECT_FALSE(fs::exists(at("dictiona.new")));
}

TEST_F(Win32FileServicesTest,
       AnotherProgramsHandleOnTheTargetRefusesTheRename) {
  write_file(at("dictiona.new"), "new");
  write_file(at("dictiona"), "old");
  // A share mode of 0 shuts out every other open of the file. Sharing is checked for each handle,
  // so one held by this same process serves as well as another program's.
  HANDLE other = CreateFileW(at("dictiona").c_str(), GENERIC_READ, 0, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, other);
  EXPECT_EQ(HostResult::write_protected,
            files_->rename("dictiona.new", "dictiona"));
  // The handle has to be closed before the contents are checked; while it is held, read_file could
  // not open the file and would give nullopt.
  CloseHandle(other);
  EXPECT_EQ("old", read_file(at("dictiona")));
  EXPECT_EQ("new", read_file(at("dictiona.new")));
}

TEST_F(Win32FileServicesTest, OneRunAtATimeChecksTogetherAndNoLockFileLeft) {
  const std::string dir = directory_.string();
  {
    // The lock lasts as long as the object that took it, so the blocks in this test decide when it
    // is released.
    Win32FileServices run(dir);
    ASSERT_EQ(DirectoryLock::taken, run.lock_directory(LockMode::exclusive));
    EXPECT_TRUE(fs::exists(at(Win32FileServices::kLockFileName)));
    // Each attempt uses a new services object in the same process, so the lock must keep objects
    // apart and not just processes.
    EXPECT_EQ(DirectoryLock::held_elsewhere,
              Win32FileServices(dir).lock_directory(LockMode::exclusive));
    EXPECT_EQ(DirectoryLock::held_elsewhere,
              Win32FileServices(dir).lock_directory(LockMode::shared));
  }
  // The end of the block destroyed the holder, and the lock file went with it.
  EXPECT_FALSE(fs::exists(at(Win32FileServices::kLockFileName)));
  {
    Win32FileServices check(dir);
    Win32FileServices other_check(dir);
    ASSERT_EQ(DirectoryLock::taken, check.lock_directory(LockMode::shared));
    EXPECT_EQ(DirectoryLock::taken,
              other_check.lock_directory(LockMode::shared));
    // A run waits a few seconds for the checks, then gives up.
    EXPECT_EQ(DirectoryLock::held_elsewhere,
              Win32FileServices(dir).lock_directory(LockMode::exclusive));
  }
  EXPECT_FALSE(fs::exists(at(Win32FileServices::kLockFileName)));
  // Neither the released checks nor the run that gave up may leave anything that keeps a later run
  // out.
  EXPECT_EQ(DirectoryLock::taken,
            Win32FileServices(dir).lock_directory(LockMode::exclusive));
}

// A whole run on the Windows host with one of its system calls failing, for
// every call and several results: it ends well or reports, a reported run
// leaves the dictionary and the update as they were, and the next clean run
// does the whole job.
class Win32SystemCallSweep : public Win32FileServicesTest {
 protected:
  // Runs a merge in the directory; gives its status.
  int run(long fail_at, HostResult result, long* calls = nullptr) {
    // fail_at counts system calls from 1; with 0 no call fails, which is how the clean runs below
    // are made.
    auto failing = std::make_unique<FailingSystemFiles>(
        make_win32_system_files(directory_.string()), fail_at, result,
        ERROR_IO_DEVICE);
    // The wrapper is about to be moved into the file services, so this reference is the only way
    // left to reach its counter. It is valid only while files lives.
    FailingSystemFiles& counted = *failing;
    int status = 0;
    {
      BufferedFileServices files(std::move(failing));
      CapturedTerminal terminal;
      status = run_merge(files, terminal);
      // Read inside the block, before files is destroyed and takes the counter with it.
      if (calls != nullptr) {
        *calls = counted.calls();
      }
    }
    return status;
  }
};

TEST_F(Win32SystemCallSweep, OneFailingCallLosesNothing) {
  // Enough words for several transfers of 64 KiB.
  const auto dictionary_words = numbered_words({.count = 20000, .step = 3});
  const auto update_words =
      numbered_words({.count = 2000, .first = 1, .step = 7});
  const std::string dictionary = word_file_of(dictionary_words);
  const std::string update = word_file_of(update_words);
  const std::string merged = merged_word_file(dictionary_words, update_words);
  // A qwertyui from before the run. It differs from the merge's own contents, so a failed run that
  // does not put it back is noticed.
  const std::string old_scratch = word_file_of({"old"});
  // Empties the directory before laying out the files, so that nothing left by one round can help
  // or hinder the next.
  auto lay_out = [&] {
    for (const auto& entry : fs::directory_iterator(directory_)) {
      fs::remove(entry.path());
    }
    write_file(at("dictiona"), dictionary);
    write_file(at("update"), update);
    write_file(at("qwertyui"), old_scratch);
  };

  lay_out();
  long calls = 0;
  // The clean run gives both the expected outcome and the number of calls, which bounds the sweep
  // below.
  ASSERT_EQ(0, run(0, HostResult::ok, &calls));
  // Compared with == inside ASSERT_TRUE, so that a mismatch does not print two whole dictionaries.
  ASSERT_TRUE(read_file(at("dictiona")) == merged);
  ASSERT_GT(calls, 10);

  for (const HostResult result :
       {HostResult::media_error, HostResult::disk_full,
        HostResult::write_protected, HostResult::not_found,
        HostResult::create_refused}) {
    for (long k = 1; k <= calls; ++k) {
      SCOPED_TRACE(testing::Message() << "result " << static_cast<int>(result)
                                      << " at call " << k);
      lay_out();
      const int status = run(k, result);
      // Both outcomes are allowed, because the merge can still succeed when the failed call was
      // not essential. What the directory must hold then depends on the status.
      ASSERT_TRUE(status == 0 || status == 3) << status;
      if (status == 0) {
        ASSERT_TRUE(read_file(at("dictiona")) == merged);
        // A finished merge has used up the update, so the file must be gone.
        ASSERT_FALSE(read_file(at("update")).has_value());
        continue;
      }
      ASSERT_TRUE(read_file(at("dictiona")) == dictionary);
      ASSERT_TRUE(read_file(at("update")) == update);
      ASSERT_TRUE(read_file(at("qwertyui")) == old_scratch);
      // The names the run works under must be cleared away as well, or they would stand in the way
      // of the next run.
      ASSERT_FALSE(fs::exists(at("dictiona.new")));
      ASSERT_FALSE(fs::exists(at("qwertyui.old")));
      // There is no lay_out before this run: it starts from exactly what the failed one left
      // behind.
      ASSERT_EQ(0, run(0, HostResult::ok));
      ASSERT_TRUE(read_file(at("dictiona")) == merged);
    }
  }
}

}  // namespace
}  // namespace dictmerge::host
