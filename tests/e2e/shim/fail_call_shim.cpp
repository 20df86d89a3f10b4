// Preloaded into the built program by the system-call sweep: fails the n-th
// call (FAIL_AT) of the file functions below with errno FAIL_ERRNO, and
// writes the number of such calls made to COUNT_FILE when the process ends.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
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
  return fails_now() ? -1 : real(fd, operation);
}

int unlink(const char* path) {
  static auto real = next_definition<decltype(&unlink)>("unlink");
  return fails_now() ? -1 : real(path);
}

}  // extern "C"
