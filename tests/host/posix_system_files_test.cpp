/*
 * Exercises the POSIX file services against a real directory: opening, creating, renaming, looking
 * at names, copying attributes, locking the directory and turning errno into results. Most tests
 * lay out the directory with std::filesystem or plain system calls, act through files_, and then
 * check the disk by other means than the services. Errors that a healthy file system does not give
 * are produced in a forked child, where a seccomp filter makes chosen calls fail and the outcome
 * comes back as one int over a pipe. The fixture for those tests first tries such a filter and
 * skips them where it has no effect. The errno tables at the end call the mapping function
 * directly and need no directory.
 */
#include "host/posix_system_files.h"

#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "host/file_services.h"
#include "host/posix_errors.h"
#include "support/file_services_directory.h"

namespace dictmerge::host {
namespace {

namespace fs = std::filesystem;

// Each test runs in a fresh, empty directory of its own, which is the
// current directory while the services exist.
class PosixSystemFilesTest : public FileServicesDirectory {};

// A name removed and created again is another file: what the reader of the
// old one holds and reads stays the old file's.
TEST_F(PosixSystemFilesTest, AReaderKeepsTheOldFileWhenItsNameIsMadeAnew) {
  const std::string bytes = pattern(10 * kRecordSize);
  write_file("f", bytes);
  FileId in = 0;
  ASSERT_EQ(HostResult::ok, files_->open_existing("f", in));
  Record out{};
  std::size_t got = 0;
  ASSERT_EQ(HostResult::ok, files_->read_record(in, 0, out, got));
  ASSERT_EQ(HostResult::ok, files_->remove("f"));
  FileId output = 0;
  // This create can succeed because the remove has freed the name; while "f" still stood there it
  // would be refused.
  ASSERT_EQ(HostResult::ok, files_->create_empty("f", output));
  ASSERT_EQ(HostResult::ok,
            files_->write_record(output, 0, record_at(pattern(128, 7), 0)));
  // The output is closed before "f" is read by name, so that its one record is sure to be in the
  // file by then.
  EXPECT_EQ(HostResult::ok, files_->close(output));
  // Only record 0 was asked for, yet the span is expected to hold the whole ten records of the old
  // file.
  const std::span<const std::uint8_t> at_hand = files_->records_at_hand(in, 0);
  EXPECT_EQ(bytes, std::string(at_hand.begin(), at_hand.end()));
  EXPECT_EQ(bytes, read_all(in));
  EXPECT_EQ(pattern(128, 7), read_file("f"));
  EXPECT_EQ(HostResult::ok, files_->close(in));
}

// Whatever stands under the name, the create leaves it as it was and opens
// nothing.
TEST_F(PosixSystemFilesTest, CreateEmptyRefusesAnyEntryOfTheName) {
  write_file("outside", "keep");
  write_file("file", pattern(5000));
  fs::create_symlink("outside", "link");
  fs::create_symlink("gone", "dangling");
  ASSERT_EQ(0, ::mkfifo("fifo", 0600));
  fs::create_directory("dir");
  const struct {
    const char* name;
    fs::file_type type;
  } cases[] = {
      {"file", fs::file_type::regular},     {"link", fs::file_type::symlink},
      {"dangling", fs::file_type::symlink}, {"fifo", fs::file_type::fifo},
      {"dir", fs::file_type::directory},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileId id = 0;
    EXPECT_EQ(HostResult::create_refused, files_->create_empty(c.name, id));
    // symlink_status looks at the entry itself. A status that follows links would report "link" as
    // a regular file and miss that it had been replaced by one.
    EXPECT_EQ(c.type, fs::symlink_status(c.name).type());
  }
  EXPECT_EQ(pattern(5000), read_file("file"));
  EXPECT_EQ("keep", read_file("outside"));
  EXPECT_EQ("outside", fs::read_symlink("link"));
  // Creating through the dangling link would bring its target into being, so "gone" must still be
  // missing.
  EXPECT_FALSE(fs::exists("gone"));
}

// A umask takes bits away from the mode given when a file is made: of 0600, a mask of 0277 would
// leave 0400 and 0777 would leave nothing. The file must have exactly 0600 all the same, and its
// id must take records.
TEST_F(PosixSystemFilesTest, CreateEmptyMakesAPrivateFileWhateverTheUmask) {
  const mode_t masks[] = {0, 022, 077, 0277, 0777};
  for (mode_t mask : masks) {
    SCOPED_TRACE(testing::Message() << "umask " << std::oct << mask);
    // to_string writes the mask in decimal, so 022 gives "f18". Each mask needs its own name
    // because create_empty refuses one that exists.
    const std::string name = "f" + std::to_string(mask);
    const mode_t previous = ::umask(mask);
    FileId id = 0;
    // The result is kept and asserted only after the umask is put back. The umask belongs to the
    // whole process, and a failed ASSERT at this point would return with the odd mask still in
    // force for later tests.
    const HostResult created = files_->create_empty(name, id);
    ::umask(previous);
    ASSERT_EQ(HostResult::ok, created);
    struct stat st {};
    ASSERT_EQ(0, ::stat(name.c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // Comparing twelve bits rather than nine also catches a stray set-id or sticky bit.
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_EQ(0, st.st_size);
    ASSERT_EQ(HostResult::ok,
              files_->write_record(id, 0, record_at(pattern(128), 0)));
    EXPECT_EQ(HostResult::ok, files_->close(id));
    EXPECT_EQ(pattern(128), read_file(name));
  }
}

TEST_F(PosixSystemFilesTest, RenameReplacesTheTargetAndKeepsTheBytes) {
  // The source is shorter than the target (300 bytes against 999), so bytes left over from the
  // replaced file would show in the comparison.
  write_file("dictiona", pattern(300, 1));
  write_file("qwertyui", pattern(999, 2));
  ASSERT_EQ(HostResult::ok, files_->rename("dictiona", "qwertyui"));
  EXPECT_FALSE(fs::exists("dictiona"));
  EXPECT_EQ(pattern(300, 1), read_file("qwertyui"));
}

TEST_F(PosixSystemFilesTest, OpenFileFollowsARenameAndARemove) {
  write_file("a", pattern(300));
  FileId id = 0;
  ASSERT_EQ(HostResult::ok, files_->open_existing("a", id));
  ASSERT_EQ(HostResult::ok, files_->rename("a", "b"));
  ASSERT_EQ(HostResult::ok, files_->remove("b"));
  EXPECT_FALSE(fs::exists("b"));
  // No name leads to the file any more; the open descriptor alone keeps its 300 bytes, and they
  // must still be readable through the id.
  EXPECT_EQ(pattern(300), read_all(id));
}

// A usable name is a single plain entry of the directory. An empty name, the dots, a name with a
// slash and a name with a NUL in it give the same not_found as an absent one, even where the
// system would find something, as it does for ".".
TEST_F(PosixSystemFilesTest, MissingOrUnusableNamesAreNotFound) {
  write_file("here", "x");
  fs::create_directory("dir");
  using namespace std::string_view_literals;
  // The last name needs the sv suffix, which keeps all six characters. As a plain C string it
  // would end at the NUL and become "here", a file that exists.
  const std::string_view names[] = {
      "gone", "", ".", "..", "dir/here", "/etc/passwd", "here\0x"sv};
  for (std::string_view name : names) {
    SCOPED_TRACE(testing::Message() << '"' << name << '"');
    FileId id = 0;
    EXPECT_EQ(HostResult::not_found, files_->open_existing(name, id));
    EXPECT_EQ(HostResult::not_found, files_->remove(name));
    EXPECT_EQ(HostResult::not_found, files_->rename(name, "new"));
    EXPECT_EQ(HostResult::not_found, files_->rename_no_replace(name, "new"));
    FileLook look;
    EXPECT_EQ(HostResult::not_found, files_->look_entry(name, look));
  }
  FileId id = 0;
  // "dir" is checked apart from the names above because look_entry does find a directory, while
  // open_existing answers as if it were absent.
  EXPECT_EQ(HostResult::not_found, files_->open_existing("dir", id));
  // The source is a good file here, so the refusal can come only from the new name, which is held
  // to the same rule as the old one.
  EXPECT_EQ(HostResult::not_found, files_->rename("here", "../here"));
  EXPECT_EQ(HostResult::not_found, files_->rename_no_replace("here", "../x"));
  EXPECT_EQ(HostResult::not_found, files_->rename_no_replace("here", ""));
  EXPECT_EQ(HostResult::not_found, files_->create_empty("dir/x", id));
  EXPECT_EQ("x", read_file("here"));
  EXPECT_FALSE(fs::exists("new"));
}

// Only regular files are opened: a FIFO with no writer and a device are
// refused at once instead of waiting or never ending, whether they stand in
// the directory or a symbolic link leads to them. None is written through.
TEST_F(PosixSystemFilesTest, OnlyRegularFilesAreReadOrCreated) {
  write_file("outside", "keep");
  ASSERT_EQ(0, ::mkfifo("fifo", 0600));
  fs::create_symlink("fifo", "to_fifo");
  fs::create_symlink("/dev/zero", "to_zero");
  fs::create_symlink("/dev/null", "to_null");
  fs::create_symlink("outside", "to_outside");
  for (const char* name : {"fifo", "to_fifo", "to_zero", "to_null"}) {
    SCOPED_TRACE(name);
    FileId id = 0;
    EXPECT_EQ(HostResult::not_found, files_->open_existing(name, id));
    FileLook look;
    // open_existing gives not_found both for a special file and for a missing one. look tells them
    // apart: it finds the FIFO or device and says that it is not regular.
    ASSERT_EQ(HostResult::ok, files_->look(name, look));
    EXPECT_FALSE(look.regular);
    // A FIFO with no reader refuses the open itself (ENXIO).
    EXPECT_NE(HostResult::ok, files_->create_empty(name, id));
  }
  FileId id = 0;
  EXPECT_EQ(HostResult::create_refused, files_->create_empty("to_outside", id));
  EXPECT_EQ("keep", read_file("outside"));
  EXPECT_TRUE(fs::is_fifo("fifo"));
}

// A look follows links: two names of one file look the same, a copy does
// not.
TEST_F(PosixSystemFilesTest, LookTellsWhichFileANameIs) {
  write_file("dictiona", "words");
  write_file("copy", "words");
  fs::create_symlink("dictiona", "symbolic");
  fs::create_hard_link("dictiona", "hard");
  FileLook dictionary, symbolic, hard, copy, missing;
  ASSERT_EQ(HostResult::ok, files_->look("dictiona", dictionary));
  ASSERT_EQ(HostResult::ok, files_->look("symbolic", symbolic));
  ASSERT_EQ(HostResult::ok, files_->look("hard", hard));
  ASSERT_EQ(HostResult::ok, files_->look("copy", copy));
  EXPECT_TRUE(dictionary.regular);
  EXPECT_TRUE(symbolic.regular);
  EXPECT_TRUE(dictionary.same_file(symbolic));
  EXPECT_TRUE(dictionary.same_file(hard));
  // "copy" holds the same bytes as "dictiona", so a comparison by content would take them for one
  // file.
  EXPECT_FALSE(dictionary.same_file(copy));
  EXPECT_EQ(HostResult::not_found, files_->look("gone", missing));
  fs::create_symlink("gone", "dangling");
  // Following the link ends at a name that does not exist, so look finds nothing, although the
  // link itself is there. A directory gives not_found as well, unlike a FIFO.
  EXPECT_EQ(HostResult::not_found, files_->look("dangling", missing));
  fs::create_directory("dir");
  EXPECT_EQ(HostResult::not_found, files_->look("dir", missing));
}

TEST_F(PosixSystemFilesTest, LookEntryDoesNotFollowLinks) {
  write_file("file", "words");
  fs::create_symlink("file", "link");
  fs::create_symlink("gone", "dangling");
  ASSERT_EQ(0, ::mkfifo("fifo", 0600));
  fs::create_directory("dir");
  FileLook file;
  ASSERT_EQ(HostResult::ok, files_->look_entry("file", file));
  EXPECT_TRUE(file.regular);
  FileLook followed;
  ASSERT_EQ(HostResult::ok, files_->look("link", followed));
  // What look and look_entry report can be compared with each other: the link followed by one is
  // the file seen directly by the other.
  EXPECT_TRUE(file.same_file(followed));
  for (const char* name : {"link", "dangling", "fifo", "dir"}) {
    SCOPED_TRACE(name);
    FileLook entry;
    ASSERT_EQ(HostResult::ok, files_->look_entry(name, entry));
    EXPECT_FALSE(entry.regular);
    // A symbolic link is a file of its own, so even "link" differs from the file it leads to.
    EXPECT_FALSE(entry.same_file(file));
  }
  FileLook missing;
  EXPECT_EQ(HostResult::not_found, files_->look_entry("gone", missing));
}

// An open file is the one its name was looked at, whatever it is named now.
TEST_F(PosixSystemFilesTest, IdentifyIsTheLookOfTheFileOpen) {
  write_file("in", "words");
  FileId in = 0;
  FileId out = 0;
  ASSERT_EQ(HostResult::ok, files_->open_existing("in", in));
  ASSERT_EQ(HostResult::ok, files_->create_empty("out", out));
  FileLook of_in, of_out, named_in, named_out;
  ASSERT_EQ(HostResult::ok, files_->identify(in, of_in));
  ASSERT_EQ(HostResult::ok, files_->identify(out, of_out));
  ASSERT_EQ(HostResult::ok, files_->look_entry("in", named_in));
  ASSERT_EQ(HostResult::ok, files_->look_entry("out", named_out));
  EXPECT_TRUE(of_in.regular);
  EXPECT_TRUE(of_out.regular);
  EXPECT_TRUE(of_in.same_file(named_in));
  EXPECT_TRUE(of_out.same_file(named_out));
  EXPECT_FALSE(of_in.same_file(of_out));

  ASSERT_EQ(HostResult::ok, files_->rename("in", "moved"));
  FileLook named_moved;
  ASSERT_EQ(HostResult::ok, files_->look_entry("moved", named_moved));
  // identify starts from the open file and not from the name it was opened by, so after the rename
  // it must agree with a look at the new name.
  ASSERT_EQ(HostResult::ok, files_->identify(in, of_in));
  EXPECT_TRUE(of_in.same_file(named_moved));

  ASSERT_EQ(HostResult::ok, files_->close(in));
  FileLook none;
  // An id is good until its close and not after it. Id 0, the value the FileId variables here
  // start from, is refused even while "out" is still open, so a variable that was never filled in
  // does not pass for a file.
  EXPECT_EQ(HostResult::media_error, files_->identify(in, none));
  EXPECT_EQ(HostResult::media_error, files_->identify(0, none));
  EXPECT_EQ(HostResult::ok, files_->close(out));
}

// A system call that fails at once with `error` in a child process, as it
// would on a file system that cannot do what it asks.
struct CallFailure {
  long call;  // SYS_flock and the like
  int error;
};

// Answers of a child that could not make the calls fail, or gave nothing.
constexpr int kNoFilter = -1000;
// Both values are negative and well away from the errno values and the -1 that bodies return, so a
// failed child is not mistaken for an answer.
constexpr int kNoAnswer = -1001;

// A child process of the test, in its directory, where the calls given fail
// (a seccomp filter). It runs `body` and reports what that gave; then it
// stays, holding what it took, until the object goes and kills it.
class Child {
 public:
  // If the pipe cannot be made, pid_ and report_ stay -1 and answer() gives kNoAnswer. If the fork
  // fails, pid_ is -1 and not 0, so the parent's path runs: with the write end closed nobody can
  // write, and answer() reads end of file and gives kNoAnswer too.
  Child(const std::vector<CallFailure>& failures,
        const std::function<int()>& body) {
    int report[2];
    if (::pipe(report) != 0) {
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(report[0]);
      // The filter goes in before body runs and cannot be taken off again. It therefore also
      // covers the write and the pause that follow, so `failures` must not name those calls.
      const int answer = refuse(failures) ? body() : kNoFilter;
      // An int is far smaller than PIPE_BUF, so it goes through the pipe in one piece. If the
      // write fails, _exit ends the child without running the exit handlers or flushing the stdio
      // buffers it has inherited from the test process.
      if (::write(report[1], &answer, sizeof answer) != sizeof answer) {
        ::_exit(1);
      }
      // The child must not return from the constructor, or it would go on as a second copy of the
      // test program. It stays alive because locks taken by body end with the process; the loop is
      // there since pause returns after a handled signal.
      for (;;) {
        ::pause();
      }
    }
    ::close(report[1]);
    // The parent has closed its own copy of the write end by now. Were that still open, a child
    // that died without answering would leave answer() waiting forever instead of reading end of
    // file.
    report_ = report[0];
  }
  // A copy would kill and reap the same process a second time, and close the same descriptor
  // twice.
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    // pid_ is -1 when there is no child, and kill with -1 would signal every process the user may
    // signal. waitpid returns once the child has ended, so its locks and descriptors are released
    // before the destructor is done; the lock tests count on that.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (report_ >= 0) {
      ::close(report_);
    }
  }

  // What the body gave; waits for it.
  int answer() {
    // The first call reads the pipe and closes it, which sets report_ to -1. Later calls skip this
    // block and return the answer kept in answer_.
    if (report_ >= 0) {
      ssize_t n;
      do {
        n = ::read(report_, &answer_, sizeof answer_);
      } while (n < 0 && errno == EINTR);
      // n is 0 when the child ended before writing and -1 when the read failed; neither is the
      // size of an int, so both become kNoAnswer.
      if (n != sizeof answer_) {
        answer_ = kNoAnswer;
      }
      ::close(report_);
      report_ = -1;
    }
    return answer_;
  }

 private:
  // Makes each call of `failures` fail with its errno from now on. Every
  // call is of this process's own architecture, so the number alone tells
  // them apart.
  static bool refuse(const std::vector<CallFailure>& failures) {
    // The call number is loaded once and stays in the accumulator, so each comparison that follows
    // can use it without loading it again.
    std::vector<sock_filter> program = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
    for (const CallFailure& f : failures) {
      // On a match the jump skips 0 instructions and reaches the return pushed next; otherwise it
      // skips 1, over that return, to the next pair. Two failures make a program of 1 + 2 * 2 + 1
      // = 6 instructions.
      program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K,
                                 static_cast<std::uint32_t>(f.call), 0, 1));
      // The errno travels in the low 16 bits of the returned value. The kernel does not carry out
      // the call, and the caller sees it fail with that errno.
      program.push_back(BPF_STMT(
          BPF_RET | BPF_K,
          SECCOMP_RET_ERRNO |
              (static_cast<std::uint32_t>(f.error) & SECCOMP_RET_DATA)));
    }
    // Calls that matched nothing end up here and go ahead as usual. The kernel refuses a program
    // that does not end in a return, so this is needed even when `failures` is empty and the
    // program is just the load and this line.
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    // This only points at the vector's data. The kernel copies the program during the prctl call,
    // so the vector may go when the function returns.
    const sock_fprog filter{static_cast<unsigned short>(program.size()),
                            program.data()};
    // Without no_new_privs an unprivileged process may not install a filter, so this call must
    // come first. If either fails, the constructor reports kNoFilter and body does not run.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
  }

  pid_t pid_ = -1;
  int report_ = -1;
  int answer_ = kNoAnswer;
};

// Runs `body` in a child where the calls given fail; its answer.
int in_child(const std::vector<CallFailure>& failures,
             const std::function<int()>& body) {
  // The temporary lives to the end of this statement, so the child is killed and reaped after its
  // answer is read and before the function returns. No lock taken by body outlasts the call.
  return Child(failures, body).answer();
}

// Tests that run the services in child processes where some calls fail.
class PosixSystemFilesChildTest : public PosixSystemFilesTest {
 protected:
  void SetUp() override {
    PosixSystemFilesTest::SetUp();
    // flock on descriptor -1 would give EBADF by itself, so ENOLCK can come only from the filter.
    // A child that could not install it gives kNoFilter and leads to the skip as well.
    const int answer = in_child({{SYS_flock, ENOLCK}}, [] {
      return ::flock(-1, LOCK_SH) == 0 ? 0 : errno;
    });
    if (answer != ENOLCK) {
      GTEST_SKIP() << "no system call filters here";
    }
  }
};

// What one kind of entry under the target name is, and whether it is there
// as it was made.
struct Entry {
  const char* kind;
  std::function<void(const char*)> make;
  // For a link this must also look at what the link leads to, since a rename or write that went
  // through it would do its damage there.
  std::function<bool(const char*)> intact;
};

// make is called when "from" already exists. One kind is a link to "from" itself: a check that
// follows links would take the source and the target for the same file, yet the name must count as
// taken.
const Entry kEntries[] = {
    {"a file", [](const char* name) { write_file(name, "other"); },
     [](const char* name) {
       return fs::is_regular_file(fs::symlink_status(name)) &&
              read_file(name) == "other";
     }},
    {"a link to a file",
     [](const char* name) {
       write_file("outside", "keep");
       fs::create_symlink("outside", name);
     },
     [](const char* name) {
       // The link must still be a link, still lead to "outside", and the bytes there must be
       // untouched, so both replacing the link and writing through it are caught.
       return fs::is_symlink(name) && fs::read_symlink(name) == "outside" &&
              read_file("outside") == "keep";
     }},
    {"a dangling link",
     [](const char* name) { fs::create_symlink("gone", name); },
     [](const char* name) {
       return fs::is_symlink(name) && !fs::exists("gone");
     }},
    {"a link to the file renamed",
     [](const char* name) { fs::create_symlink("from", name); },
     [](const char* name) {
       return fs::is_symlink(name) && fs::read_symlink(name) == "from";
     }},
    {"a FIFO", [](const char* name) { ::mkfifo(name, 0600); },
     [](const char* name) { return fs::is_fifo(fs::symlink_status(name)); }},
    {"a directory", [](const char* name) { fs::create_directory(name); },
     [](const char* name) { return fs::is_directory(name); }},
};

// The rows take away renameat2 first and then linkat too, with different errnos for "not
// supported". The outcome must be the same whatever is left: a taken name is refused with both
// entries intact, a free one is given the file, and a missing source is reported as not found.
TEST_F(PosixSystemFilesChildTest, RenameNoReplaceOnEveryFileSystem) {
  const struct {
    const char* name;
    std::vector<CallFailure> failures;
  } systems[] = {
      {"with the flag", {}},
      {"without the flag", {{SYS_renameat2, EINVAL}}},
      {"without the flag, EOPNOTSUPP", {{SYS_renameat2, EOPNOTSUPP}}},
      {"without hard links", {{SYS_renameat2, EINVAL}, {SYS_linkat, EPERM}}},
      {"without hard links, EOPNOTSUPP",
       {{SYS_renameat2, ENOSYS}, {SYS_linkat, EOPNOTSUPP}}},
  };
  const auto rename = [] {
    // The services are made inside the child, with the filter already on, so anything they do
    // while being made meets the failing calls too. The result is turned into an int because that
    // is what the pipe carries.
    const auto files = make_system_file_services();
    return static_cast<int>(files->rename_no_replace("from", "to"));
  };
  const std::string bytes = pattern(300);
  for (const auto& system : systems) {
    SCOPED_TRACE(system.name);
    for (const Entry& entry : kEntries) {
      SCOPED_TRACE(entry.kind);
      clear_directory();
      write_file("from", bytes);
      entry.make("to");
      ASSERT_EQ(static_cast<int>(HostResult::name_taken),
                in_child(system.failures, rename));
      EXPECT_EQ(bytes, read_file("from"));
      EXPECT_TRUE(entry.intact("to"));
    }
    clear_directory();
    write_file("from", bytes);
    FileLook before, after;
    ASSERT_EQ(HostResult::ok, files_->look_entry("from", before));
    ASSERT_EQ(static_cast<int>(HostResult::ok),
              in_child(system.failures, rename));
    EXPECT_FALSE(fs::exists(fs::symlink_status("from")));
    ASSERT_EQ(HostResult::ok, files_->look_entry("to", after));
    // Copying the file and deleting the source would keep the bytes but give another file, which
    // this comparison refuses.
    EXPECT_TRUE(before.same_file(after));
    EXPECT_EQ(bytes, read_file("to"));
    clear_directory();
    EXPECT_EQ(static_cast<int>(HostResult::not_found),
              in_child(system.failures, rename))
        << "no file to rename";
    // With nothing to rename, the target name must not be left behind either, as it would be if it
    // were claimed first and the missing source noticed afterwards.
    EXPECT_FALSE(fs::exists(fs::symlink_status("to")));
  }
}

// The bits of the file's mode that copy_attributes gives.
mode_t mode_of(const char* name) {
  struct stat st {};
  // A failed lstat gives 0. None of the modes expected in these tests is 0, so a missing file
  // fails the comparison.
  return ::lstat(name, &st) == 0 ? st.st_mode & 07777 : 0;
}

// The attribute's value, or nullopt with errno set.
std::optional<std::string> attribute(const char* name, const char* key) {
  // Linux allows at most 64 KiB for one attribute value, so the buffer is large enough for
  // whatever getxattr returns.
  std::string value(64 * 1024, '\0');
  const ssize_t size = ::getxattr(name, key, value.data(), value.size());
  if (size < 0) {
    return std::nullopt;
  }
  // An attribute with an empty value becomes an empty string and not nullopt, which keeps it apart
  // from an attribute that is missing.
  value.resize(static_cast<std::size_t>(size));
  return value;
}

// One entry of an access list attribute.
struct AclEntry {
  // access_list writes these fields one after another in this order, 2 + 2 + 4 = 8 bytes an entry.
  std::uint16_t tag;
  std::uint16_t permissions;
  std::uint32_t id;
};
constexpr std::uint16_t kAclUserObject = 0x01, kAclUser = 0x02,
                        kAclGroupObject = 0x04, kAclMask = 0x10,
                        kAclOther = 0x20;
// Fills the id of the entries that name no particular user; in these tests only the kAclUser
// entries carry a real one.
constexpr std::uint32_t kAclNoId = 0xFFFFFFFFu;

// The bytes of an access list attribute: version 2, then the entries, all
// little-endian.
std::string access_list(std::initializer_list<AclEntry> entries) {
  std::string bytes;
  // Appends the lowest `size` bytes of the value, lowest byte first, so put(6, 2) adds 06 00.
  // Shifting instead of copying memory gives the same bytes on any host byte order.
  const auto put = [&bytes](std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) {
      bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
  };
  put(2, 4);
  for (const AclEntry& e : entries) {
    put(e.tag, 2);
    put(e.permissions, 2);
    put(e.id, 4);
  }
  return bytes;
}

class PosixSystemFilesCopy : public PosixSystemFilesTest {
 protected:
  // Opens "in" and a new "out", copies the attributes and closes both.
  HostResult copy() {
    // create_empty refuses a name that exists, so the "out" of an earlier call has to go first.
    // Where there is none, fs::remove just returns false.
    fs::remove("out");
    FileId in = 0;
    FileId out = 0;
    EXPECT_EQ(HostResult::ok, files_->open_existing("in", in));
    EXPECT_EQ(HostResult::ok, files_->create_empty("out", out));
    // The result is kept and returned at the end, so that both files are closed whatever the copy
    // gave.
    const HostResult copied = files_->copy_attributes(in, out);
    EXPECT_EQ(HostResult::ok, files_->close(out));
    EXPECT_EQ(HostResult::ok, files_->close(in));
    return copied;
  }
  // Sets an attribute of "in"; false where the file system keeps none.
  static bool set(const char* key, const std::string& value) {
    if (::setxattr("in", key, value.data(), value.size(), 0) == 0) {
      return true;
    }
    // Only "not supported" is a good reason for a test to skip. Any other errno is recorded as a
    // failure here, even though the caller then skips.
    EXPECT_TRUE(errno == ENOTSUP || errno == EOPNOTSUPP) << errno;
    return false;
  }
};

TEST_F(PosixSystemFilesCopy, CarriesTheModeOwnerAndGroup) {
  write_file("in", "words");
  // The group of the file is one the runner is in, so set-group stays.
  ASSERT_EQ(0, ::chown("in", static_cast<uid_t>(-1), ::getegid()));
  // Besides ordinary modes the list brings in set-group-id (02750), set-user-id (04755) and the
  // sticky bit (01644), and 0444 leaves the new file without a write bit.
  for (mode_t mode : {0600u, 0640u, 0444u, 0755u, 02750u, 04755u, 01644u}) {
    SCOPED_TRACE(testing::Message() << std::oct << mode);
    ASSERT_EQ(0, ::chmod("in", mode));
    ASSERT_EQ(HostResult::ok, copy());
    EXPECT_EQ(mode, mode_of("out"));
    struct stat in {
    }, out{};
    ASSERT_EQ(0, ::stat("in", &in));
    ASSERT_EQ(0, ::stat("out", &out));
    EXPECT_EQ(in.st_uid, out.st_uid);
    EXPECT_EQ(in.st_gid, out.st_gid);
    // Only the attributes are carried over: the source keeps its words and the new file stays
    // empty.
    EXPECT_EQ("words", read_file("in"));
    EXPECT_EQ("", read_file("out"));
  }
}

TEST_F(PosixSystemFilesCopy, CarriesAnotherOwnerAndGroupWhenRoot) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "only root gives files away";
  }
  write_file("in", "words");
  ASSERT_EQ(0, ::chown("in", 65534, 65534));
  // The chmod follows the chown because Linux clears the set-id bits of an executable file when
  // its owner changes.
  ASSERT_EQ(0, ::chmod("in", 06755));
  ASSERT_EQ(HostResult::ok, copy());
  struct stat out {};
  ASSERT_EQ(0, ::stat("out", &out));
  EXPECT_EQ(65534u, out.st_uid);
  EXPECT_EQ(65534u, out.st_gid);
  // The copy is bound by the same rule: if it set the mode before the owner, 06755 would come out
  // as 0755.
  EXPECT_EQ(06755u, out.st_mode & 07777);
}

TEST_F(PosixSystemFilesCopy, CarriesUserAttributes) {
  write_file("in", "words");
  const std::string long_value = pattern(1000);
  if (!set("user.dictmerge.note", "kept")) {
    GTEST_SKIP() << "no user attributes on this file system";
  }
  // An empty value is a legal attribute and must arrive as such, not be dropped as if there were
  // nothing to copy.
  ASSERT_TRUE(set("user.dictmerge.empty", ""));
  ASSERT_TRUE(set("user.dictmerge.long", long_value));
  // Linux asks for write permission on the file when a user attribute is set, and with 0444 an
  // ordinary user has none.
  ASSERT_EQ(0, ::chmod("in", 0444));  // the copy must set them before this
  ASSERT_EQ(HostResult::ok, copy());
  // attribute() gives nullopt for a missing attribute, and nullopt equals no string, so these
  // comparisons also check that the attribute is there.
  EXPECT_EQ("kept", attribute("out", "user.dictmerge.note"));
  EXPECT_EQ("", attribute("out", "user.dictmerge.empty"));
  EXPECT_EQ(long_value, attribute("out", "user.dictmerge.long"));
  EXPECT_EQ(0444u, mode_of("out"));
}

TEST_F(PosixSystemFilesCopy, CarriesAnAccessList) {
  write_file("in", "words");
  // Linux wants the entries in this order, and a mask as soon as a user is named. Owner 6, mask 4
  // and others 0 show up as mode 0640.
  const std::string list = access_list({{kAclUserObject, 6, kAclNoId},
                                        {kAclUser, 4, 65534},
                                        {kAclGroupObject, 4, kAclNoId},
                                        {kAclMask, 4, kAclNoId},
                                        {kAclOther, 0, kAclNoId}});
  if (!set("system.posix_acl_access", list)) {
    GTEST_SKIP() << "no access lists on this file system";
  }
  ASSERT_EQ(0640u, mode_of("in"));  // the mask is the group's bits
  ASSERT_EQ(HostResult::ok, copy());
  EXPECT_EQ(list, attribute("out", "system.posix_acl_access"));
  EXPECT_EQ(0640u, mode_of("out"));
}

// A default access list of the directory gives the new file one that the
// file copied from does not have: it is taken off.
TEST_F(PosixSystemFilesCopy, TakesOffAnAccessListTheSourceLacks) {
  write_file("in", "words");
  ASSERT_EQ(0, ::chmod("in", 0644));
  // The named user is what makes this list more than a mode can express. Without it the system
  // could fold the defaults into the plain permission bits of a new file and keep no list on it.
  const std::string defaults = access_list({{kAclUserObject, 7, kAclNoId},
                                            {kAclUser, 6, 65534},
                                            {kAclGroupObject, 4, kAclNoId},
                                            {kAclMask, 6, kAclNoId},
                                            {kAclOther, 0, kAclNoId}});
  if (::setxattr(".", "system.posix_acl_default", defaults.data(),
                 defaults.size(), 0) != 0) {
    GTEST_SKIP() << "no access lists on this file system";
  }
  // The probe shows that a file made here really does start with a list. Without this check the
  // test would also pass where nothing had to be taken off.
  FileId probe = 0;
  ASSERT_EQ(HostResult::ok, files_->create_empty("probe", probe));
  ASSERT_EQ(HostResult::ok, files_->close(probe));
  ASSERT_TRUE(attribute("probe", "system.posix_acl_access").has_value())
      << "a new file should have the directory's default list";
  ASSERT_EQ(HostResult::ok, copy());
  EXPECT_FALSE(attribute("out", "system.posix_acl_access").has_value());
  // errno is still the one set by the getxattr just before. ENODATA says the attribute is absent,
  // where "not supported" would say that it could not be asked for.
  EXPECT_EQ(ENODATA, errno);
  EXPECT_EQ(0644u, mode_of("out"));
}

TEST_F(PosixSystemFilesCopy, UnknownIdsFail) {
  write_file("in", "words");
  FileId in = 0;
  FileId out = 0;
  ASSERT_EQ(HostResult::ok, files_->open_existing("in", in));
  ASSERT_EQ(HostResult::ok, files_->create_empty("out", out));
  EXPECT_EQ(HostResult::media_error, files_->copy_attributes(in, 99));
  EXPECT_EQ(HostResult::media_error, files_->copy_attributes(99, out));
  EXPECT_EQ(HostResult::media_error, files_->copy_attributes(out, in))
      << "only a file open for writing is given attributes";
  // None of the three refused copies has changed "out": it still has the mode it was created with.
  EXPECT_EQ(0600u, mode_of("out"));
  EXPECT_EQ(HostResult::ok, files_->close(in));
  EXPECT_EQ(HostResult::ok, files_->close(out));
}

// Records still waiting when the attributes are given reach the file.
TEST_F(PosixSystemFilesCopy, WaitingRecordsGoBeforeTheMode) {
  write_file("in", "words");
  ASSERT_EQ(0, ::chmod("in", 0444));
  FileId in = 0;
  FileId out = 0;
  ASSERT_EQ(HostResult::ok, files_->open_existing("in", in));
  ASSERT_EQ(HostResult::ok, files_->create_empty("out", out));
  ASSERT_EQ(HostResult::ok,
            files_->write_record(out, 0, record_at(pattern(128), 0)));
  ASSERT_EQ(HostResult::ok, files_->copy_attributes(in, out));
  // The file is read by name before the close, so the record must have been written out by
  // copy_attributes itself.
  EXPECT_EQ(pattern(128), read_file("out"));
  EXPECT_EQ(HostResult::ok, files_->close(out));
  EXPECT_EQ(HostResult::ok, files_->close(in));
  EXPECT_EQ(0444u, mode_of("out"));
}

TEST_F(PosixSystemFilesChildTest, CopyAttributesPassesOverWhatItMayNotSet) {
  write_file("in", "words");
  // Both set-id bits are on so that the table can tell whether the copy kept or dropped them.
  ASSERT_EQ(0, ::chmod("in", 06755));
  if (::setxattr("in", "user.dictmerge", "kept", 4, 0) != 0) {
    GTEST_SKIP() << "no user attributes on this file system";
  }
  using R = HostResult;
  // One more than 07777, the largest value mode_of can return, so it cannot be mistaken for a mode
  // a row really expects.
  constexpr mode_t kAny = 07777 + 1;  // the mode is not looked at
  const struct {
    const char* name;
    CallFailure failure;
    HostResult expected;
    // Where the owner could not be given, 06755 is expected to come out as 0755: the set-id bits
    // would otherwise act for another owner or group than the source's. A refused attribute does
    // not cost the file these bits.
    mode_t mode;
    // This column also fixes the order of the steps. EIO from fchown leaves no attribute, while
    // EIO from fremovexattr or fchmod leaves it in place, so the owner comes first, then the
    // attributes, and the access list and the mode after them.
    bool attribute;  // user.dictmerge given
  } cases[] = {
      {"owner refused", {SYS_fchown, EPERM}, R::ok, 0755, true},
      {"owner not mapped", {SYS_fchown, EINVAL}, R::ok, 0755, true},
      {"owner and EIO", {SYS_fchown, EIO}, R::device_error, kAny, false},
      {"attribute refused", {SYS_fsetxattr, EPERM}, R::ok, 06755, false},
      {"attribute denied", {SYS_fsetxattr, EACCES}, R::ok, 06755, false},
      {"attribute unsupported",
       {SYS_fsetxattr, EOPNOTSUPP},
       R::ok,
       06755,
       false},
      {"attribute and ENOSPC",
       {SYS_fsetxattr, ENOSPC},
       R::disk_full,
       kAny,
       false},
      {"attribute and EDQUOT",
       {SYS_fsetxattr, EDQUOT},
       R::disk_full,
       kAny,
       false},
      {"attribute and EIO", {SYS_fsetxattr, EIO}, R::device_error, kAny, false},
      {"attribute too big",
       {SYS_fsetxattr, E2BIG},
       R::media_error,
       kAny,
       false},
      {"attribute gone", {SYS_fgetxattr, ENODATA}, R::ok, 06755, false},
      {"no attributes kept", {SYS_flistxattr, ENOTSUP}, R::ok, 06755, false},
      {"list and EIO", {SYS_flistxattr, EIO}, R::device_error, kAny, false},
      {"no access list to take off",
       {SYS_fremovexattr, EOPNOTSUPP},
       R::ok,
       06755,
       true},
      {"access list and EIO",
       {SYS_fremovexattr, EIO},
       R::device_error,
       kAny,
       true},
      {"mode refused", {SYS_fchmod, EPERM}, R::write_protected, kAny, true},
      {"mode and EROFS", {SYS_fchmod, EROFS}, R::write_protected, kAny, true},
      {"mode and EIO", {SYS_fchmod, EIO}, R::device_error, kAny, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove("out");
    // The child is killed without closing either file, so what the checks below find is what
    // copy_attributes itself had done by the time it returned.
    ASSERT_EQ(static_cast<int>(c.expected), in_child({c.failure}, [] {
                const auto files = make_system_file_services();
                FileId in = 0;
                FileId out = 0;
                if (files->open_existing("in", in) != HostResult::ok ||
                    files->create_empty("out", out) != HostResult::ok) {
                  return -1;
                }
                return static_cast<int>(files->copy_attributes(in, out));
              }));
    if (c.mode != kAny) {
      EXPECT_EQ(c.mode, mode_of("out"));
    }
    // A missing attribute gives nullopt, which is not equal to "kept", so this one comparison
    // serves the rows that expect it and the rows that do not.
    EXPECT_EQ(c.attribute, attribute("out", "user.dictmerge") == "kept");
  }
}

// The directory lock is held by one set of services at a time, and goes
// with them. A run's lock is refused at once; nothing is left behind.
TEST_F(PosixSystemFilesTest, OneExclusiveLockOfTheDirectoryAtATime) {
  // Both sets of services live in this one process. That works because flock locks belong to the
  // open file and not to the process, so the two can keep each other out.
  auto other = make_system_file_services();
  ASSERT_EQ(DirectoryLock::taken, files_->lock_directory(LockMode::exclusive));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(DirectoryLock::held_elsewhere,
            other->lock_directory(LockMode::exclusive));
  EXPECT_EQ(DirectoryLock::held_elsewhere,
            other->lock_directory(LockMode::shared));
  // Two seconds is less than the 2.5 seconds for which an exclusive lock is expected to wait for
  // shared holders, so waiting that long in either of the two tries would be noticed.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2))
      << "a run's lock was waited for";
  // Destroying the services is what gives the lock up.
  files_.reset();
  EXPECT_EQ(DirectoryLock::taken, other->lock_directory(LockMode::exclusive));
  // The default-made second iterator marks the end, so this lists the directory, which must be
  // empty: no lock file is left where flock works.
  EXPECT_EQ(std::vector<fs::path>{},
            std::vector<fs::path>(fs::directory_iterator("."), {}));
}

// Checks share the lock; an exclusive one waits a few seconds for them to
// end, and is refused when they do not.
TEST_F(PosixSystemFilesTest, SharedLocksGoTogetherAndKeepARunOut) {
  auto second = make_system_file_services();
  auto run = make_system_file_services();
  ASSERT_EQ(DirectoryLock::taken, files_->lock_directory(LockMode::shared));
  ASSERT_EQ(DirectoryLock::taken, second->lock_directory(LockMode::shared));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(DirectoryLock::held_elsewhere,
            run->lock_directory(LockMode::exclusive));
  const auto waited = std::chrono::steady_clock::now() - start;
  // The lower bound shows that the shared holders were waited for, and the upper one that the wait
  // gives up by itself.
  EXPECT_GE(waited, std::chrono::milliseconds(2500));
  EXPECT_LT(waited, std::chrono::seconds(10));
  // The checks still hold it: the run's tries left nothing of theirs.
  EXPECT_EQ(DirectoryLock::taken,
            make_system_file_services()->lock_directory(LockMode::shared));
}

TEST_F(PosixSystemFilesTest, AnExclusiveLockIsTakenWhenTheChecksEnd) {
  auto run = make_system_file_services();
  ASSERT_EQ(DirectoryLock::taken, files_->lock_directory(LockMode::shared));
  std::thread check_ends([this] {
    // 200 ms is long enough for the first try of the main thread to meet the shared lock, and well
    // inside the time it goes on trying. The main thread leaves files_ alone meanwhile, so the two
    // threads do not use it at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    files_.reset();
  });
  EXPECT_EQ(DirectoryLock::taken, run->lock_directory(LockMode::exclusive));
  check_ends.join();
  // The refused shared lock shows that `run` really holds an exclusive one now; a shared one would
  // have let it in.
  EXPECT_EQ(DirectoryLock::held_elsewhere,
            make_system_file_services()->lock_directory(LockMode::shared));
}

// Services in a child that keeps them, and their lock, until it is killed.
std::function<int()> locker(LockMode mode) {
  return [mode] {
    // release() keeps the destructor from running when the function returns, which would give up
    // the lock before anyone could test against it.
    auto* kept = make_system_file_services().release();
    return static_cast<int>(kept->lock_directory(mode));
  };
}

int as_int(DirectoryLock lock) {
  return static_cast<int>(lock);
}

// Where flock fails, a record lock of the lock file keeps runs and checks
// apart the same way. Record locks do not conflict within one process, so
// each holder is a child process of its own.
TEST_F(PosixSystemFilesChildTest, ARecordLockStandsInWhereFlockFails) {
  const std::string lock_file = kLockFileName;
  for (int error : {ENOLCK, EOPNOTSUPP, EBADF, EINVAL}) {
    SCOPED_TRACE(testing::Message() << "flock errno " << error);
    // Each errno starts without the lock file that the round before may have left.
    clear_directory();
    const std::vector<CallFailure> no_flock = {{SYS_flock, error}};
    {
      // This child holds the lock until the end of the block, so the tries that follow all meet a
      // living holder.
      Child run(no_flock, locker(LockMode::exclusive));
      ASSERT_EQ(as_int(DirectoryLock::taken), run.answer());
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lock_file)));
      // Whatever the umask, every user who may write here may lock it.
      EXPECT_EQ(0666u, mode_of(lock_file.c_str()));
      EXPECT_EQ(as_int(DirectoryLock::held_elsewhere),
                in_child(no_flock, locker(LockMode::exclusive)));
      EXPECT_EQ(as_int(DirectoryLock::held_elsewhere),
                in_child(no_flock, locker(LockMode::shared)));
      // A check whose flock works meets the run's record lock too, as on
      // NFS where only the run's exclusive flock fails.
      EXPECT_EQ(as_int(DirectoryLock::held_elsewhere),
                in_child({}, locker(LockMode::shared)));
    }
    {
      // Held by pointer so that the check can be ended in the middle of the block: reset() kills
      // the child and waits for it, and its record lock goes with it.
      auto check = std::make_unique<Child>(no_flock, locker(LockMode::shared));
      ASSERT_EQ(as_int(DirectoryLock::taken), check->answer());
      EXPECT_EQ(as_int(DirectoryLock::taken),
                in_child(no_flock, locker(LockMode::shared)));
      // The run waits for the check, which ends meanwhile.
      Child run(no_flock, locker(LockMode::exclusive));
      // Gives the run time to meet the check's lock first. Should it start later than that, it
      // finds the lock free and the result is the same.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      check.reset();
      EXPECT_EQ(as_int(DirectoryLock::taken), run.answer());
    }
    // Both holders are dead by now, and the system drops a record lock when its process ends, so a
    // new run must get the lock even if the file is still there.
    EXPECT_EQ(as_int(DirectoryLock::taken),
              in_child(no_flock, locker(LockMode::exclusive)));
  }
}

TEST_F(PosixSystemFilesChildTest, NoLockWhereTheLockFileCannotBeOne) {
  const char* const lock_file = kLockFileName;
  const struct {
    const char* kind;
    std::function<void()> make;
    fs::file_type type;
  } cases[] = {
      {"a directory", [lock_file] { fs::create_directory(lock_file); },
       fs::file_type::directory},
      {"a link to a file",
       [lock_file] {
         // The link leads to a perfectly usable empty file, so the refusal must be because of the
         // link itself.
         write_file("outside", "");
         fs::create_symlink("outside", lock_file);
       },
       fs::file_type::symlink},
      {"a FIFO", [lock_file] { ::mkfifo(lock_file, 0600); },
       fs::file_type::fifo},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    clear_directory();
    c.make();
    for (LockMode mode : {LockMode::exclusive, LockMode::shared}) {
      EXPECT_EQ(as_int(DirectoryLock::entry_in_the_way),
                in_child({{SYS_flock, ENOLCK}}, locker(mode)));
    }
    // The entry in the way must be left as it was, not removed or replaced to make room for a lock
    // file.
    EXPECT_EQ(c.type, fs::symlink_status(lock_file).type());
  }
}

TEST_F(PosixSystemFilesTest, RemoveDeletesTheFile) {
  write_file("update", "words\r\n");
  ASSERT_EQ(HostResult::ok, files_->remove("update"));
  EXPECT_FALSE(fs::exists("update"));
  // The second remove shows that a name already gone is reported and not taken for success.
  EXPECT_EQ(HostResult::not_found, files_->remove("update"));
}

TEST_F(PosixSystemFilesTest, WriteOutAndWriteOutDirectorySucceed) {
  FileId id = 0;
  ASSERT_EQ(HostResult::ok, files_->create_empty("f", id));
  ASSERT_EQ(HostResult::ok,
            files_->write_record(id, 0, record_at(pattern(128), 0)));
  EXPECT_EQ(HostResult::ok, files_->write_out(id));
  // The file is still open here, so the record must have been put in it by write_out and not by
  // the close.
  EXPECT_EQ(pattern(128), read_file("f"));
  EXPECT_EQ(HostResult::ok, files_->write_out_directory());
  EXPECT_EQ(HostResult::ok, files_->close(id));
}

TEST(PosixErrors, MapsErrnoByStep) {
  using S = SystemStep;
  using R = HostResult;
  // The same errno gives different results by step: ENOSPC is disk_full for a write,
  // create_refused for a create and media_error for `other`, and EIO is device_error for a write
  // but media_error for the rest. A change to the mapping has to be thought through for each step.
  const struct {
    const char* label;
    int error;
    SystemStep step;
    HostResult expected;
  } cases[] = {
      {"ENOENT open", ENOENT, S::open_existing, R::not_found},
      {"ENOENT remove/rename", ENOENT, S::other, R::not_found},
      {"ENOENT create", ENOENT, S::create_empty, R::create_refused},
      {"ENOENT read", ENOENT, S::read_record, R::media_error},
      {"ENOSPC write", ENOSPC, S::write_record, R::disk_full},
      {"EDQUOT write", EDQUOT, S::write_record, R::disk_full},
      {"EFBIG write", EFBIG, S::write_record, R::disk_full},
      {"ENOSPC create", ENOSPC, S::create_empty, R::create_refused},
      {"ENOSPC other", ENOSPC, S::other, R::media_error},
      {"EDQUOT read", EDQUOT, S::read_record, R::media_error},
      {"EROFS create", EROFS, S::create_empty, R::write_protected},
      {"EROFS write", EROFS, S::write_record, R::write_protected},
      {"EACCES open", EACCES, S::open_existing, R::write_protected},
      {"EACCES remove", EACCES, S::other, R::write_protected},
      {"EPERM rename", EPERM, S::other, R::write_protected},
      {"EPERM create", EPERM, S::create_empty, R::write_protected},
      {"ENXIO open", ENXIO, S::open_existing, R::not_ready},
      {"ENODEV read", ENODEV, S::read_record, R::not_ready},
      {"ENXIO create", ENXIO, S::create_empty, R::not_ready},
#ifdef ENOMEDIUM
      {"ENOMEDIUM write", ENOMEDIUM, S::write_record, R::not_ready},
#endif
      {"EIO write", EIO, S::write_record, R::device_error},
      {"EIO read", EIO, S::read_record, R::media_error},
      {"EIO open", EIO, S::open_existing, R::media_error},
      {"EIO create", EIO, S::create_empty, R::media_error},
      {"EIO other", EIO, S::other, R::media_error},
      {"EMFILE create", EMFILE, S::create_empty, R::create_refused},
      {"ENFILE create", ENFILE, S::create_empty, R::create_refused},
      {"ENAMETOOLONG create", ENAMETOOLONG, S::create_empty, R::create_refused},
      {"EEXIST create", EEXIST, S::create_empty, R::create_refused},
      {"EISDIR create", EISDIR, S::create_empty, R::create_refused},
      {"EMFILE open", EMFILE, S::open_existing, R::media_error},
      {"EBADF write", EBADF, S::write_record, R::media_error},
      {"EISDIR remove", EISDIR, S::other, R::media_error},
      {"EINVAL read", EINVAL, S::read_record, R::media_error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.expected, host_result_of_errno(c.error, c.step));
  }
}

TEST(PosixErrors, NeverReportsSuccess) {
  const SystemStep steps[] = {SystemStep::open_existing,
                              SystemStep::create_empty, SystemStep::read_record,
                              SystemStep::write_record, SystemStep::other};
  for (SystemStep step : steps) {
    // Starts at 0 so that even a failure with no errno set is not reported as success, and goes
    // past the highest errno Linux defines, 133. With five steps that makes 1000 combinations.
    for (int error = 0; error < 200; ++error) {
      SCOPED_TRACE(testing::Message()
                   << "errno " << error << " step " << static_cast<int>(step));
      EXPECT_NE(HostResult::ok, host_result_of_errno(error, step));
      // Not even EMFILE and ENFILE, the errnos for too many open files, may give this result; the
      // table above maps them to create_refused when creating.
      EXPECT_NE(HostResult::no_file_slot, host_result_of_errno(error, step));
    }
  }
}

}  // namespace
}  // namespace dictmerge::host
