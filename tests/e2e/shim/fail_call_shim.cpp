// Preloaded into the built program by the system-call sweep: fails the n-th
// call (FAIL_AT) of the file functions below with errno FAIL_ERRNO, and
// writes the number of such calls made to COUNT_FILE when the process ends.
// With FLOCK_ERRNO set, every flock fails with that errno instead, uncounted,
// as on a file system that cannot lock that way. With NOREPLACE_ERRNO set,
// every renameat2 that must not replace fails with that errno, uncounted:
// EINVAL as on a file system that refuses the flag, EDQUOT as on a full
// quota. With EXCHANGE_ERRNO set, every renameat2 that exchanges two names
// fails with that errno, uncounted.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

// The program's write-out thread calls fdatasync beside the main thread.
std::atomic<long> calls{0};

long setting(const char* name, long fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::atol(value) : fallback;
}

// Counts the call; true when it is the one to fail, with errno set.
bool fails_now() {
  static const long fail_at = setting("FAIL_AT", -1);
  static const int fail_errno = static_cast<int>(setting("FAIL_ERRNO", EIO));
  if (++calls != fail_at) {
    return false;
  }
  errno = fail_errno;
  return true;
}

template <typename Function>
Function next_definition(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

struct Report {
  ~Report() {
    if (const char* path = std::getenv("COUNT_FILE"); path != nullptr) {
      if (std::FILE* f = std::fopen(path, "w"); f != nullptr) {
        std::fprintf(f, "%ld\n", calls.load());
        std::fclose(f);
      }
    }
  }
} report;

mode_t mode_argument(int flags, std::va_list args) {
  return (flags & O_CREAT) != 0 ? static_cast<mode_t>(va_arg(args, unsigned))
                                : 0;
}

// The fcntl commands of record locks, the only ones counted: the program's
// other fcntl calls only ask about descriptors.
bool is_record_lock(int command) {
  switch (command) {
    case F_GETLK:
    case F_SETLK:
    case F_SETLKW:
#ifdef F_OFD_SETLK
    case F_OFD_GETLK:
    case F_OFD_SETLK:
    case F_OFD_SETLKW:
#endif
      return true;
    default:
      return false;
  }
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  static auto real = next_definition<int (*)(const char*, int, ...)>("open");
  std::va_list args;
  va_start(args, flags);
  const mode_t mode = mode_argument(flags, args);
  va_end(args);
  return fails_now() ? -1 : real(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  static auto real =
      next_definition<int (*)(int, const char*, int, ...)>("openat");
  std::va_list args;
  va_start(args, flags);
  const mode_t mode = mode_argument(flags, args);
  va_end(args);
  return fails_now() ? -1 : real(dir, path, flags, mode);
}

ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
  static auto real = next_definition<decltype(&pread)>("pread");
  return fails_now() ? -1 : real(fd, buffer, size, offset);
}

ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset) {
  static auto real = next_definition<decltype(&pwrite)>("pwrite");
  return fails_now() ? -1 : real(fd, buffer, size, offset);
}

int close(int fd) {
  static auto real = next_definition<decltype(&close)>("close");
  if (fails_now()) {
    const int saved = errno;
    real(fd);  // the descriptor is gone all the same, as on Linux
    errno = saved;
    return -1;
  }
  return real(fd);
}

int fsync(int fd) {
  static auto real = next_definition<decltype(&fsync)>("fsync");
  return fails_now() ? -1 : real(fd);
}

int fdatasync(int fd) {
  static auto real = next_definition<decltype(&fdatasync)>("fdatasync");
  return fails_now() ? -1 : real(fd);
}

int fstat(int fd, struct stat* out) {
  static auto real = next_definition<int (*)(int, struct stat*)>("fstat");
  return fails_now() ? -1 : real(fd, out);
}

int ftruncate(int fd, off_t length) {
  static auto real = next_definition<decltype(&ftruncate)>("ftruncate");
  return fails_now() ? -1 : real(fd, length);
}

int renameat(int old_dir, const char* old_path, int new_dir,
             const char* new_path) {
  static auto real = next_definition<decltype(&renameat)>("renameat");
  return fails_now() ? -1 : real(old_dir, old_path, new_dir, new_path);
}

int rename(const char* old_path, const char* new_path) {
  static auto real = next_definition<decltype(&rename)>("rename");
  return fails_now() ? -1 : real(old_path, new_path);
}

int unlinkat(int dir, const char* path, int flags) {
  static auto real = next_definition<decltype(&unlinkat)>("unlinkat");
  return fails_now() ? -1 : real(dir, path, flags);
}

int flock(int fd, int operation) {
  static auto real = next_definition<decltype(&flock)>("flock");
  static const int refused = static_cast<int>(setting("FLOCK_ERRNO", 0));
  if (refused != 0) {
    errno = refused;
    return -1;
  }
  return fails_now() ? -1 : real(fd, operation);
}

int fcntl(int fd, int command, ...) {
  static auto real = next_definition<int (*)(int, int, ...)>("fcntl");
  // Every command's argument, an int or a pointer, is passed on as glibc
  // reads it: as a pointer-sized word.
  std::va_list args;
  va_start(args, command);
  void* const argument = va_arg(args, void*);
  va_end(args);
  if (is_record_lock(command) && fails_now()) {
    return -1;
  }
  return real(fd, command, argument);
}

int fstatat(int dir, const char* path, struct stat* out, int flags) {
  static auto real = next_definition<decltype(&fstatat)>("fstatat");
  return fails_now() ? -1 : real(dir, path, out, flags);
}

int renameat2(int old_dir, const char* old_path, int new_dir,
              const char* new_path, unsigned flags) {
  static auto real = next_definition<decltype(&renameat2)>("renameat2");
  static const int no_replace_errno =
      static_cast<int>(setting("NOREPLACE_ERRNO", 0));
  static const int exchange_errno =
      static_cast<int>(setting("EXCHANGE_ERRNO", 0));
  if (no_replace_errno != 0 && (flags & RENAME_NOREPLACE) != 0) {
    errno = no_replace_errno;
    return -1;
  }
  if (exchange_errno != 0 && (flags & RENAME_EXCHANGE) != 0) {
    errno = exchange_errno;
    return -1;
  }
  return fails_now() ? -1 : real(old_dir, old_path, new_dir, new_path, flags);
}

int linkat(int old_dir, const char* old_path, int new_dir, const char* new_path,
           int flags) {
  static auto real = next_definition<decltype(&linkat)>("linkat");
  return fails_now() ? -1 : real(old_dir, old_path, new_dir, new_path, flags);
}

int fchown(int fd, uid_t owner, gid_t group) {
  static auto real = next_definition<decltype(&fchown)>("fchown");
  return fails_now() ? -1 : real(fd, owner, group);
}

int fchmod(int fd, mode_t mode) {
  static auto real = next_definition<decltype(&fchmod)>("fchmod");
  return fails_now() ? -1 : real(fd, mode);
}

ssize_t flistxattr(int fd, char* names, size_t size) {
  static auto real = next_definition<decltype(&flistxattr)>("flistxattr");
  return fails_now() ? -1 : real(fd, names, size);
}

ssize_t fgetxattr(int fd, const char* name, void* value, size_t size) {
  static auto real = next_definition<decltype(&fgetxattr)>("fgetxattr");
  return fails_now() ? -1 : real(fd, name, value, size);
}

int fsetxattr(int fd, const char* name, const void* value, size_t size,
              int flags) {
  static auto real = next_definition<decltype(&fsetxattr)>("fsetxattr");
  return fails_now() ? -1 : real(fd, name, value, size, flags);
}

int fremovexattr(int fd, const char* name) {
  static auto real = next_definition<decltype(&fremovexattr)>("fremovexattr");
  return fails_now() ? -1 : real(fd, name);
}

int unlink(const char* path) {
  static auto real = next_definition<decltype(&unlink)>("unlink");
  return fails_now() ? -1 : real(path);
}

}  // extern "C"
