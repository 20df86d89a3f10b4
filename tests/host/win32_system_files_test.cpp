/*
 * Checks the Windows side of the host's file access, from small translations up to whole merges.
 * Tables of cases cover the pure functions first: system errors to results, attributes to regular
 * or not, names between UTF-8 and UTF-16. The fixture then makes a real directory with file
 * services on it, and the tests compare what the services report with what std::filesystem and
 * direct Win32 calls see. The last test runs the merge itself through a layer that fails one
 * chosen system call. A reason belongs to the error noted last, so it is asked for before another
 * failure replaces it.
 */
#include "host/win32_system_files.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/buffered_file_services.h"
#include "host/file_services.h"
#include "host/paths.h"
#include "host/win32_errors.h"
#include "host/win32_paths.h"
#include "merge/run.h"
#include "support/bytes.h"
#include "support/captured_terminal.h"
#include "support/failing_system_files.h"
#include "support/words.h"

namespace dictmerge::host {
namespace {

namespace fs = std::filesystem;

using testing_support::FailingSystemFiles;
using testing_support::merged_word_file;
using testing_support::numbered_words;
using testing_support::word_file_of;

// One error can give different results, depending on the step that met it: ERROR_DISK_FULL is
// disk_full for write_record, create_refused for create_empty and media_error for other.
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
    // Includes 0, the system's code for success, which must give a failure too. The five steps
    // listed are tried with 2000 codes each, 10000 pairs in all.
    for (unsigned long error = 0; error < 2000; ++error) {
      SCOPED_TRACE(testing::Message() << "error " << error);
      EXPECT_NE(HostResult::ok, host_result_of_error(error, step));
      EXPECT_NE(HostResult::no_file_slot, host_result_of_error(error, step));
    }
  }
  // The words of the error noted last, for the result it gave, only.
  ASSERT_EQ(HostResult::disk_full,
            host_result_of_error(ERROR_DISK_FULL, SystemStep::write_record));
  EXPECT_EQ(words_of_error(ERROR_DISK_FULL),
            reason_of_last_error(HostResult::disk_full));
  EXPECT_EQ("", reason_of_last_error(HostResult::not_found));
  // System message texts commonly end in a line break, which must be gone so that the words fit
  // inside a line.
  EXPECT_EQ(std::string::npos, words_of_error(ERROR_DISK_FULL).find('\n'));
}

// Both values must agree: the type must be a disk file, and none of the directory, reparse point
// and device attributes may be set. A symbolic link is refused for itself, whatever it points to.
// Read-only and hidden make no difference.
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

TEST(Win32Paths, NamesGoBetweenUtf8AndUtf16AsTheyAre) {
  const struct {
    const char* name;
    std::string utf8;
    std::wstring utf16;
  } cases[] = {
      {"plain", "dictiona", L"dictiona"},
      {"empty", "", L""},
      {"two bytes", "\xCE\xA9.txt", L"\x03A9.txt"},
      {"three bytes", "\xE6\x97\xA5\xE6\x9C\xAC", L"\x65E5\x672C"},
      {"a pair of surrogates", "\xF0\x9F\x98\x80", L"\xD83D\xDE00"},
      {"the last of the plane", "\xEF\xBF\xBF", L"\xFFFF"},
  };
  // Each row is checked in both directions. U+1F600 shows the pair: less 0x10000 it is 0xF600,
  // whose upper ten bits 0x3D give 0xD83D and lower ten 0x200 give 0xDE00, against four bytes in
  // UTF-8.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.utf8, utf8_of(c.utf16));
    std::wstring wide = L"left over";
    EXPECT_TRUE(utf16_of(c.utf8, wide));
    EXPECT_EQ(c.utf16, wide);
  }
}

TEST(Win32Paths, ANameThatIsNoUnicodeIsNeverAnotherName) {
  // A lone surrogate keeps its own bytes, which no open takes back.
  const struct {
    const char* name;
    std::wstring utf16;
    std::string utf8;
  } lone[] = {
      {"high", L"a\xD800", "a\xED\xA0\x80"},
      {"low", L"\xDFFF.", "\xED\xBF\xBF."},
      {"low before high", L"\xDC00\xD800", "\xED\xB0\x80\xED\xA0\x80"},
  };
  for (const auto& c : lone) {
    SCOPED_TRACE(c.name);
    // Surrogates are written as three bytes like other units of their size: 0xD800 becomes ED A0
    // 80 and 0xDFFF becomes ED BF BF. In the last row the halves stand in the wrong order, so they
    // are not joined into one character.
    EXPECT_EQ(c.utf8, utf8_of(c.utf16));
    std::wstring wide = L"left over";
    EXPECT_FALSE(utf16_of(c.utf8, wide));
    // A refused name also empties the output, so that what stood there before cannot be taken for
    // the name.
    EXPECT_EQ(L"", wide);
  }
  const struct {
    const char* name;
    std::string_view utf8;
  } refused[] = {
      {"a byte of the code page", "\xD8.txt"},
      {"a lone continuation byte", "\x80"},
      {"cut short", "\xE6\x97"},
      {"overlong", "\xC0\xAF"},
      {"past U+10FFFF", "\xF4\x90\x80\x80"},
      {"a NUL", std::string_view("a\0b", 3)},
  };
  // Decoded loosely, C0 AF would give 0x2F, a slash, and F4 90 80 80 would give 0x110000, one past
  // the last code point; both must be refused, not turned into a name. D8 starts a two-byte
  // sequence, but the dot after it does not continue one.
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    std::wstring wide;
    EXPECT_FALSE(utf16_of(c.utf8, wide));
  }
}

// No value means that the file could not be opened, which a test can tell from an empty file.
// Binary mode keeps line ends as they are.
std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // ASSERT_TRUE returns from this helper only, so after a failure the calling test goes on, though
  // marked as failed.
  ASSERT_TRUE(out.good());
}

Record record_of(char fill) {
  Record record;
  record.fill(static_cast<std::uint8_t>(fill));
  return record;
}

// The path in UTF-8, as the program names files.
std::string utf8(const fs::path& path) {
  // wstring() gives the name as Windows holds it; string() would go through the code page and
  // could lose letters.
  return utf8_of(path.wstring());
}

// Each test works in a fresh directory of its own, which is not the current
// directory: the services name files in the directory they were made for.
class Win32SystemFilesTest : public testing::Test {
 protected:
  void SetUp() override {
    const fs::path base = fs::temp_directory_path();
    // create_directory gives false when a directory of that name exists, so the count goes up from
    // the process id until a new one is made. Other failures throw, which ends the loop.
    for (unsigned n = GetCurrentProcessId();; ++n) {
      directory_ = base / ("dictmerge-win32-" + std::to_string(n));
      if (fs::create_directory(directory_)) {
        break;
      }
    }
    std::string failure;
    files_ = make_system_file_services(utf8(directory_), &failure);
    ASSERT_EQ("", failure);
  }
  void TearDown() override {
    // The services go first: a file or lock they still hold open could keep the directory from
    // being removed.
    files_.reset();
    fs::remove_all(directory_);
  }
  fs::path at(const char* name) const { return directory_ / name; }
  fs::path at(const wchar_t* name) const { return directory_ / name; }

  fs::path directory_;
  std::unique_ptr<FileServices> files_;
};

TEST_F(Win32SystemFilesTest, RecordsGoAcrossTransfersAndComeBackWhole) {
  // 1200 records take three gathered writes, and the background write-out.
  FileId out = 0;
  ASSERT_EQ(HostResult::ok, files_->create_empty("dictiona.new", out));
  // The letter follows from the number, so a record in the wrong place shows: 511 holds 'r' (511 %
  // 26 = 17) and 512 holds 's'.
  for (std::uint32_t k = 0; k < 1200; ++k) {
    ASSERT_EQ(HostResult::ok,
              files_->write_record(out, k, record_of(char('a' + k % 26))));
  }
  ASSERT_EQ(HostResult::ok, files_->write_out(out));
  ASSERT_EQ(HostResult::ok, files_->close(out));
  const auto bytes = read_file(at("dictiona.new"));
  ASSERT_TRUE(bytes.has_value());
  ASSERT_EQ(1200 * kRecordSize, bytes->size());

  FileId in = 0;
  ASSERT_EQ(HostResult::ok, files_->open_existing("dictiona.new", in));
  // The numbers take both sides of a 512-record boundary, the last record, and then a step back to
  // an early one.
  for (std::uint32_t k : {0u, 511u, 512u, 1199u, 3u}) {
    Record record{};
    std::size_t got = 0;
    ASSERT_EQ(HostResult::ok, files_->read_record(in, k, record, got));
    EXPECT_EQ(kRecordSize, got);
    EXPECT_EQ(record_of(char('a' + k % 26)), record) << "record " << k;
  }
  Record record{};
  std::size_t got = 1;
  // Records count from 0, so 1200 is the first one past the end: the call succeeds with no bytes.
  // `got` starts at 1 so that the 0 must come from the call.
  ASSERT_EQ(HostResult::ok, files_->read_record(in, 1200, record, got));
  EXPECT_EQ(0u, got);
  EXPECT_EQ(HostResult::ok, files_->close(in));
}

TEST_F(Win32SystemFilesTest, OnlyRegularFilesAreReadAndADirectorySaysSo) {
  fs::create_directory(at("update"));
  FileId id = 0;
  EXPECT_EQ(HostResult::not_found, files_->open_existing("update", id));
  // The result alone cannot tell a directory from a missing file; the reason can. It belongs to
  // the last failure, so it is asked for at once.
  EXPECT_EQ("Is a directory", files_->reason_of(HostResult::not_found));
  FileLook look;
  EXPECT_EQ(HostResult::not_found, files_->look("update", look));
  // look() wants a regular file, while look_entry() describes the entry that has the name, and so
  // succeeds on the directory.
  ASSERT_EQ(HostResult::ok, files_->look_entry("update", look));
  EXPECT_FALSE(look.regular);

  EXPECT_EQ(HostResult::not_found, files_->open_existing("missing", id));
  EXPECT_EQ(words_of_error(ERROR_FILE_NOT_FOUND),
            files_->reason_of(HostResult::not_found));
  for (const char* name : {"", ".", "..", "a\\b", "a/b", "c:x"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(HostResult::not_found, files_->open_existing(name, id));
    EXPECT_EQ(HostResult::not_found, files_->look_entry(name, look));
  }
}

// Names beside the one that the ANSI code page would make of them.
TEST_F(Win32SystemFilesTest, AFileIsOpenedByTheNameItIsGiven) {
  write_file(at(L"O"), "plain");
  write_file(at(L"\x03A9"), "omega");
  write_file(at(L"\x65E5\x672C"), "nihon");
  const struct {
    const char* name;
    const char* bytes;
  } cases[] = {{"\xCE\xA9", "omega"},
               {"\xE6\x97\xA5\xE6\x9C\xAC", "nihon"},
               {"O", "plain"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    FileId id = 0;
    ASSERT_EQ(HostResult::ok, files_->open_existing(c.name, id));
    Record record{};
    std::size_t got = 0;
    ASSERT_EQ(HostResult::ok, files_->read_record(id, 0, record, got));
    EXPECT_EQ(c.bytes, std::string(record.begin(), record.begin() + got));
    EXPECT_EQ(HostResult::ok, files_->close(id));

    // The whole path of the list file, as the command line gives it.
    const std::string path = utf8(directory_) + "\\" + c.name;
    std::FILE* file = open_path(path);
    ASSERT_NE(nullptr, file);
    char bytes[16] = {};
    const std::size_t read = std::fread(bytes, 1, sizeof bytes, file);
    std::fclose(file);
    EXPECT_EQ(c.bytes, std::string(bytes, read));
  }

  // A name with a lone surrogate opens nothing, and says why.
  const std::string lone = "\xED\xA0\x80";
  FileId id = 0;
  EXPECT_EQ(HostResult::not_found, files_->open_existing(lone, id));
  EXPECT_EQ(unconvertible_name_reason(),
            files_->reason_of(HostResult::not_found));
  // The name cannot be converted, so even create_empty gives not_found here instead of
  // create_refused, and the failed rename leaves "O" in place.
  EXPECT_EQ(HostResult::not_found, files_->create_empty(lone, id));
  EXPECT_EQ(HostResult::not_found, files_->rename("O", lone));
  EXPECT_EQ("plain", read_file(at(L"O")));
  // Cleared so that EILSEQ can only come from the call below. Its text is the same as the
  // services' reason, so both ways of opening report alike.
  errno = 0;
  EXPECT_EQ(nullptr, open_path(utf8(directory_) + "\\" + lone));
  EXPECT_EQ(EILSEQ, errno);
  EXPECT_EQ(std::string(unconvertible_name_reason()), std::strerror(EILSEQ));
}

TEST_F(Win32SystemFilesTest, ADirectoryIsTakenByItsName) {
  fs::create_directory(at(L"\x03A9"));
  fs::create_directory(at(L"O"));
  write_file(at(L"\x03A9") / L"w", "omega");
  std::string failure;
  const auto omega =
      make_system_file_services(utf8(directory_) + "\\\xCE\xA9", &failure);
  ASSERT_EQ("", failure);
  FileLook look;
  // "w" lies only in the omega directory, so finding it shows that the directory "O" was not taken
  // instead.
  EXPECT_EQ(HostResult::ok, omega->look("w", look));

  const auto lone =
      make_system_file_services(utf8(directory_) + "\\\xED\xA0\x80", &failure);
  EXPECT_EQ(unconvertible_name_reason(), failure);
}

TEST_F(Win32SystemFilesTest, RemoveOwnTakesTheReadOnlyMarkOffItsFileOnly) {
  const struct {
    const wchar_t* name;
    DWORD attributes;
  } cases[] = {
      {L"read-only", FILE_ATTRIBUTE_READONLY},
      {L"read-only, hidden and system",
       FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
      {L"plain", FILE_ATTRIBUTE_NORMAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utf8_of(c.name));
    const fs::path path = at(L"qwertyui.old");
    write_file(path, "old");
    ASSERT_TRUE(SetFileAttributesW(path.c_str(), c.attributes));
    if ((c.attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      // The plain delete leaves a read-only file as it is.
      const DWORD before = GetFileAttributesW(path.c_str());
      EXPECT_EQ(HostResult::write_protected, files_->remove("qwertyui.old"));
      // remove() must not clear the mark and then fail: the attributes are compared whole, before
      // and after.
      EXPECT_EQ(before, GetFileAttributesW(path.c_str()));
    }
    EXPECT_EQ(HostResult::ok, files_->remove_own("qwertyui.old"));
    EXPECT_FALSE(fs::exists(path));
  }
  EXPECT_EQ(HostResult::not_found, files_->remove_own("qwertyui.old"));

  // A file that another program holds stays, read-only as it was.
  const fs::path held = at(L"qwertyui.old");
  write_file(held, "old");
  ASSERT_TRUE(SetFileAttributesW(held.c_str(), FILE_ATTRIBUTE_READONLY));
  // This handle shares reading but not deletion, so the system refuses to delete the file while it
  // is open.
  HANDLE other =
      CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, other);
  EXPECT_NE(HostResult::ok, files_->remove_own("qwertyui.old"));
  CloseHandle(other);
  EXPECT_EQ("old", read_file(held));
  // The mark must still be there, or be there again, after the refused delete. The mask leaves out
  // other attributes, such as archive, which the system may set on a new file.
  EXPECT_EQ(DWORD{FILE_ATTRIBUTE_READONLY},
            GetFileAttributesW(held.c_str()) & FILE_ATTRIBUTE_READONLY);

  // A read-only directory of that name is no file of the program's.
  ASSERT_TRUE(SetFileAttributesW(held.c_str(), FILE_ATTRIBUTE_NORMAL));
  fs::remove(held);
  fs::create_directory(held);
  ASSERT_TRUE(SetFileAttributesW(
      held.c_str(), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY));
  EXPECT_NE(HostResult::ok, files_->remove_own("qwertyui.old"));
  EXPECT_TRUE(fs::is_directory(held));
  // The system refuses to remove a read-only directory, so the mark comes off before TearDown
  // clears up.
  SetFileAttributesW(held.c_str(), FILE_ATTRIBUTE_DIRECTORY);
}

TEST_F(Win32SystemFilesTest, NamesOfOneFileAreTheSameFile) {
  write_file(at("dictiona"), "one");
  write_file(at("update"), "two");
  // A hard link gives one file a second name, so the two looks must agree though the names differ,
  // and though one comes from look() and the other from look_entry().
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
  // Windows renames an open file only if its handles share deletion, so this also holds the
  // services to opening files that way.
  ASSERT_EQ(HostResult::ok, files_->rename("update", "update.old"));
  FileLook open;
  ASSERT_EQ(HostResult::ok, files_->identify(id, open));
  // `update` was looked at under the old name; the match shows that identity rests on the file and
  // not on its name.
  EXPECT_TRUE(open.same_file(update));
  EXPECT_EQ(HostResult::ok, files_->close(id));
}

TEST_F(Win32SystemFilesTest, CreateRefusesAnEntryAndRenameNoReplaceATakenName) {
  write_file(at("dictiona.new"), "left over");
  FileId id = 0;
  EXPECT_EQ(HostResult::create_refused,
            files_->create_empty("dictiona.new", id));
  // A refused create must not have emptied the file on its way.
  EXPECT_EQ("left over", read_file(at("dictiona.new")));

  write_file(at("qwertyui"), "scratch");
  // rename_no_replace stops at a taken name and leaves both files; the plain rename further down
  // replaces the same target.
  EXPECT_EQ(HostResult::name_taken,
            files_->rename_no_replace("dictiona.new", "qwertyui"));
  EXPECT_EQ("left over", read_file(at("dictiona.new")));
  EXPECT_EQ("scratch", read_file(at("qwertyui")));
  ASSERT_EQ(HostResult::ok, files_->rename("dictiona.new", "qwertyui"));
  EXPECT_EQ("left over", read_file(at("qwertyui")));
  EXPECT_FALSE(fs::exists(at("dictiona.new")));
}

TEST_F(Win32SystemFilesTest, AnotherProgramsHandleOnTheTargetRefusesTheRename) {
  write_file(at("dictiona.new"), "new");
  write_file(at("dictiona"), "old");
  // Share mode 0 lets no one else open, replace or delete the file while the handle lives.
  HANDLE other = CreateFileW(at("dictiona").c_str(), GENERIC_READ, 0, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, other);
  EXPECT_EQ(HostResult::write_protected,
            files_->rename("dictiona.new", "dictiona"));
  // Closed before the checks, since the handle would refuse their reading as well.
  CloseHandle(other);
  EXPECT_EQ("old", read_file(at("dictiona")));
  EXPECT_EQ("new", read_file(at("dictiona.new")));
}

TEST_F(Win32SystemFilesTest, OneRunAtATimeChecksTogetherAndNoLockFileLeft) {
  const std::string dir = utf8(directory_);
  {
    // The lock belongs to the services object and ends with it, at the close of this scope. A
    // second object in the same process counts as another run, so no child process is needed.
    const auto run = make_system_file_services(dir);
    ASSERT_EQ(DirectoryLock::taken, run->lock_directory(LockMode::exclusive));
    EXPECT_TRUE(fs::exists(at(kLockFileName)));
    EXPECT_EQ(
        DirectoryLock::held_elsewhere,
        make_system_file_services(dir)->lock_directory(LockMode::exclusive));
    EXPECT_EQ(DirectoryLock::held_elsewhere,
              make_system_file_services(dir)->lock_directory(LockMode::shared));
  }
  EXPECT_FALSE(fs::exists(at(kLockFileName)));
  {
    const auto check = make_system_file_services(dir);
    const auto other_check = make_system_file_services(dir);
    ASSERT_EQ(DirectoryLock::taken, check->lock_directory(LockMode::shared));
    EXPECT_EQ(DirectoryLock::taken,
              other_check->lock_directory(LockMode::shared));
    // A run waits a few seconds for the checks, then gives up.
    EXPECT_EQ(
        DirectoryLock::held_elsewhere,
        make_system_file_services(dir)->lock_directory(LockMode::exclusive));
  }
  EXPECT_FALSE(fs::exists(at(kLockFileName)));
  EXPECT_EQ(
      DirectoryLock::taken,
      make_system_file_services(dir)->lock_directory(LockMode::exclusive));
}

// What holds the lock file's name and is no lock of another run is not
// waited for, and is left as it is.
TEST_F(Win32SystemFilesTest, AnEntryInTheLockFilesPlaceIsNoOtherRun) {
  const fs::path lock = at(kLockFileName);
  const struct {
    const char* name;
    bool directory;
    DirectoryLock expected;
  } cases[] = {
      {"a directory", true, DirectoryLock::entry_in_the_way},
      {"a read-only file", false, DirectoryLock::unavailable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.directory) {
      fs::create_directory(lock);
    } else {
      write_file(lock, "kept");
      ASSERT_TRUE(SetFileAttributesW(lock.c_str(), FILE_ATTRIBUTE_READONLY));
    }
    for (const LockMode mode : {LockMode::exclusive, LockMode::shared}) {
      EXPECT_EQ(
          c.expected,
          make_system_file_services(utf8(directory_))->lock_directory(mode));
    }
    EXPECT_EQ(c.directory, fs::is_directory(lock));
    if (!c.directory) {
      EXPECT_EQ("kept", read_file(lock));
      ASSERT_TRUE(SetFileAttributesW(lock.c_str(), FILE_ATTRIBUTE_NORMAL));
    }
    fs::remove(lock);
  }
}

// A whole run on the Windows host with one of its system calls failing, for
// every call and several results: it ends well or reports, a reported run
// leaves the dictionary and the update as they were, and the next clean run
// does the whole job.
class Win32SystemCallSweep : public Win32SystemFilesTest {
 protected:
  // Runs a merge in the directory; gives its status.
  int run(long fail_at, HostResult result, long* calls = nullptr) {
    // `fail_at` counts system calls from 1; 0 fails none and gives a clean run.
    auto failing = std::make_unique<FailingSystemFiles>(
        make_win32_system_files(utf8(directory_)), fail_at, result,
        ERROR_IO_DEVICE);
    // Ownership moves into `files` below, so this reference is what still reaches the counter. It
    // is good only while `files` lives, and the count is read inside that scope for this reason.
    FailingSystemFiles& counted = *failing;
    int status = 0;
    {
      BufferedFileServices files(std::move(failing));
      CapturedTerminal terminal;
      status = run_merge(files, terminal);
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
  // An older file already stands under the name qwertyui; a reported run must leave it with the
  // same bytes.
  const std::string old_scratch = word_file_of({"old"});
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
  // The clean run gives the number of calls, which bounds the sweep: with 40 calls, for instance,
  // the loops below would make 5 * 40 = 200 failing runs.
  ASSERT_EQ(0, run(0, HostResult::ok, &calls));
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
      ASSERT_TRUE(status == 0 || status == 3) << status;
      // A run may get over the failing call; status 0 then claims full success, so the merge must
      // be complete and the update used up.
      if (status == 0) {
        ASSERT_TRUE(read_file(at("dictiona")) == merged);
        ASSERT_FALSE(read_file(at("update")).has_value());
        continue;
      }
      // Status 3 is a reported failure, so the three files laid out must be there byte for byte,
      // with neither dictiona.new nor qwertyui.old beside them.
      ASSERT_TRUE(read_file(at("dictiona")) == dictionary);
      ASSERT_TRUE(read_file(at("update")) == update);
      ASSERT_TRUE(read_file(at("qwertyui")) == old_scratch);
      ASSERT_FALSE(fs::exists(at("dictiona.new")));
      ASSERT_FALSE(fs::exists(at("qwertyui.old")));
      // Runs on what the failed run left, without a new lay_out(), so a leftover that bars the
      // next run, such as a stale lock, would show here.
      ASSERT_EQ(0, run(0, HostResult::ok));
      ASSERT_TRUE(read_file(at("dictiona")) == merged);
    }
  }
}

}  // namespace
}  // namespace dictmerge::host
