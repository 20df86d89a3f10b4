#include "host/posix_file_services.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "host/posix_errors.h"

namespace dictmerge::host {

namespace {

// Bytes moved by one read-ahead or one gathered write: 512 records.
constexpr std::size_t kTransferSize = 64 * 1024;
static_assert(kTransferSize % kRecordSize == 0);

// Above every record number.
constexpr std::uint64_t kNoStream = std::uint64_t{1} << 32;

std::uint64_t record_offset(std::uint32_t k) {
  return static_cast<std::uint64_t>(k) * kRecordSize;
}

// A plain name in the directory: not empty, no '/', no NUL, not "." or "..".
bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) ==
             std::string_view::npos;
}

// Makes the call until it is not interrupted; gives 0 or the errno of its
// failure.
template <typename Call>
int errno_of(Call call) {
  while (call() != 0) {
    if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

// Calls `sync` on the descriptor until it is not interrupted; gives 0 or the
// errno of its failure.
int sync_retried(int (*sync)(int), int fd) {
  while (sync(fd) != 0) {
    if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

// Writes an output file's data out to the device over and over while the run
// is still producing records, so the device cache flush is paid then and the
// write-out at the end has little left to wait for. It stops at the first
// failure and keeps it for the file to report.
class WriteOutWorker {
 public:
  // Starts the worker; throws std::system_error when no thread can be had.
  WriteOutWorker(int fd, PosixFileServices::DataSync data_sync)
      : fd_(fd), data_sync_(data_sync) {
    // The pause waits on the monotonic clock, which no change of the time
    // of day moves.
    pthread_condattr_t condition_attributes;
    pthread_condattr_init(&condition_attributes);
    pthread_condattr_setclock(&condition_attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&wake_, &condition_attributes);
    pthread_condattr_destroy(&condition_attributes);
    pthread_mutex_init(&mutex_, nullptr);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // The worker only calls the sync and sleeps: a small stack will do.
    pthread_attr_setstacksize(&attributes, kStackSize);
    const int error = pthread_create(&thread_, &attributes, &run, this);
    pthread_attr_destroy(&attributes);
    if (error != 0) {
      release();
      throw std::system_error(error, std::generic_category());
    }
  }
  WriteOutWorker(const WriteOutWorker&) = delete;
  WriteOutWorker& operator=(const WriteOutWorker&) = delete;
  ~WriteOutWorker() {
    stop();
    release();
  }

  // Tells the worker to start no further sync; a pause is cut short, a
  // sync under way goes on.
  void ask_to_stop() {
    pthread_mutex_lock(&mutex_);
    stopping_ = true;
    pthread_cond_signal(&wake_);
    pthread_mutex_unlock(&mutex_);
  }

  // Stops the worker and waits until it no longer touches the descriptor:
  // a sync under way is waited for. Returns the errno of the sync that
  // failed, or 0.
  int stop() {
    if (!joined_) {
      ask_to_stop();
      pthread_join(thread_, nullptr);
      joined_ = true;
    }
    return error_;
  }

 private:
  static constexpr std::size_t kStackSize = 256 * 1024;
  // Short: what is left to write out at the end is what came since the
  // last sync started, so the syncs follow one another closely.
  static constexpr long kPauseNanoseconds = 100000;

  // Syncs, pauses, and again, until told to stop or a sync fails. The
  // error is read only after the join.
  static void* run(void* self_pointer) {
    auto& self = *static_cast<WriteOutWorker*>(self_pointer);
    while (!self.stopping()) {
      const int error = sync_retried(self.data_sync_, self.fd_);
      if (error == EINVAL) {
        break;  // nothing of this file can be written out
      }
      if (error != 0) {
        self.error_ = error;
        break;
      }
      self.pause();
    }
    return nullptr;
  }

  bool stopping() {
    pthread_mutex_lock(&mutex_);
    const bool stopping = stopping_;
    pthread_mutex_unlock(&mutex_);
    return stopping;
  }

  // Waits kPauseNanoseconds, or less when stop comes first.
  void pause() {
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_nsec += kPauseNanoseconds;
    if (until.tv_nsec >= 1000000000) {
      until.tv_nsec -= 1000000000;
      ++until.tv_sec;
    }
    pthread_mutex_lock(&mutex_);
    // 0 is a wake-up, perhaps a spurious one; anything else ends the pause.
    while (!stopping_ && pthread_cond_timedwait(&wake_, &mutex_, &until) == 0) {
    }
    pthread_mutex_unlock(&mutex_);
  }

  void release() {
    pthread_cond_destroy(&wake_);
    pthread_mutex_destroy(&mutex_);
  }

  const int fd_;
  const PosixFileServices::DataSync data_sync_;
  pthread_mutex_t mutex_;
  pthread_cond_t wake_;
  bool stopping_ = false;  // guarded by mutex_
  int error_ = 0;
  bool joined_ = false;
  pthread_t thread_{};
};

struct OpenFile {
  int fd = -1;
  bool output = false;
  dev_t device = 0;
  ino_t inode = 0;
  // Another id of this process has the same file open: transfers through
  // the ids are kept in step (see keep_in_step).
  bool shared = false;
  std::vector<std::uint8_t> buffer;  // allocated at the first transfer

  // Input: the buffer holds the file's bytes [read_offset, +read_length).
  std::uint64_t read_offset = 0;
  std::size_t read_length = 0;

  // Output: `pending` bytes from record `first_pending` on wait to be
  // written; `held` is a failure of theirs not yet reported.
  std::uint64_t first_pending = 0;
  std::size_t pending = 0;
  HostResult held = HostResult::ok;
  // The record that follows the ones waiting, while records may go on
  // joining them with no other check: output, not shared, some records
  // waiting, no failure held. Otherwise kNoStream or above: no record.
  std::uint64_t stream_next = kNoStream;
  // Started once a full transfer reached the file; stopped before the
  // descriptor is written out or closed.
  std::unique_ptr<WriteOutWorker> worker;
  // Output: the set-id bits that copy_attributes gave, which a write by a
  // process without the right clears again; set anew at the write-out.
  mode_t set_id_mode = 0;
};

// Keeps a failure for the file to report, unless it keeps one already.
void hold(OpenFile& file, HostResult result) {
  if (result != HostResult::ok && file.held == HostResult::ok) {
    file.held = result;
    file.stream_next = kNoStream;
  }
}

// The failure the file keeps, given once.
HostResult take_held(OpenFile& file) {
  const HostResult held = file.held;
  file.held = HostResult::ok;
  return held;
}

// Stops the file's worker, if it has one; a failure it met is held for the
// file to report, after any failure held before it.
void stop_worker(OpenFile& file) {
  if (file.worker == nullptr) {
    return;
  }
  if (const int error = file.worker->stop(); error != 0) {
    hold(file, host_result_of_errno(error, PosixStep::write_record));
  }
  file.worker.reset();
}

// Reads up to `size` bytes at `offset`, retrying interruptions and short
// reads. Returns the bytes read; `error` is the errno that stopped it, or 0
// at the end of the file or when all came.
std::size_t read_fully(int fd, std::uint8_t* data, std::size_t size,
                       std::uint64_t offset, int& error) {
  std::size_t done = 0;
  error = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, data + done, size - done,
                              static_cast<off_t>(offset + done));
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      error = errno;
      break;
    }
  }
  return done;
}

// Writes `size` bytes at `offset`, retrying interruptions and short
// writes. Returns the bytes written; `error` is the errno that stopped it,
// or 0 when all went.
std::size_t write_fully(int fd, const std::uint8_t* data, std::size_t size,
                        std::uint64_t offset, int& error) {
  std::size_t done = 0;
  error = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(fd, data + done, size - done,
                               static_cast<off_t>(offset + done));
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0) {
      error = ENOSPC;  // no progress and no reason: nothing fits
      break;
    } else if (errno != EINTR) {
      error = errno;
      break;
    }
  }
  return done;
}

// Writes the records waiting in the buffer. When that fails, the records
// that did not reach the file are dropped (the caller learns of it from
// the result), and a piece of a record that the failed write left at the
// end of the file is cut off, so the file ends with a whole record.
HostResult flush_pending(OpenFile& file) {
  file.stream_next = kNoStream;
  if (file.pending == 0) {
    return HostResult::ok;
  }
  const std::uint64_t offset = file.first_pending * kRecordSize;
  const std::size_t size = file.pending;
  file.pending = 0;
  int error = 0;
  const std::size_t done =
      write_fully(file.fd, file.buffer.data(), size, offset, error);
  if (error == 0) {
    return HostResult::ok;
  }
  if (done % kRecordSize != 0) {
    struct stat st {};
    if (::fstat(file.fd, &st) == 0 &&
        static_cast<std::uint64_t>(st.st_size) == offset + done) {
      const auto whole = offset + done / kRecordSize * kRecordSize;
      if (::ftruncate(file.fd, static_cast<off_t>(whole)) != 0) {
        // The piece stays; the failure is reported all the same.
      }
    }
  }
  return host_result_of_errno(error, PosixStep::write_record);
}

// fsync, where EINVAL means the object has nothing that can be written out.
int sync_fd(int fd) {
  const int error = sync_retried(::fsync, fd);
  return error == EINVAL ? 0 : error;
}

// What one try at a lock came to.
enum class LockTry {
  taken,
  held,    // another open file holds a lock that this one conflicts with
  failed,  // the file system cannot lock this way
};

// How long an exclusive lock waits for checks to let the directory go, and
// how often it looks meanwhile.
constexpr auto kCheckWait = std::chrono::seconds(3);
constexpr auto kCheckPoll = std::chrono::milliseconds(10);

LockTry try_flock(int fd, bool exclusive) {
  while (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      return LockTry::held;
    }
    if (errno != EINTR) {
      return LockTry::failed;  // ENOLCK, EOPNOTSUPP, EBADF and the like
    }
  }
  return LockTry::taken;
}

void release_flock(int fd) {
  ::flock(fd, LOCK_UN);
}

// A record lock of the whole file.
int set_record_lock(int fd, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  return ::fcntl(fd, F_SETLK, &lock);
}

LockTry try_record_lock(int fd, bool exclusive) {
  while (set_record_lock(fd, exclusive ? F_WRLCK : F_RDLCK) != 0) {
    if (errno == EAGAIN || errno == EACCES) {
      return LockTry::held;
    }
    if (errno != EINTR) {
      return LockTry::failed;
    }
  }
  return LockTry::taken;
}

void release_record_lock(int fd) {
  set_record_lock(fd, F_UNLCK);
}

// Takes a lock of the descriptor through `attempt`: a shared one at once; an
// exclusive one refused is tried as a shared one, and when that is granted
// the holders are checks only, which end soon: the exclusive lock is tried
// again until kCheckWait has passed. A holder that refuses a shared lock
// too is a run.
LockTry take_lock(int fd, LockMode mode, LockTry (*attempt)(int, bool),
                  void (*release)(int)) {
  if (mode == LockMode::shared) {
    return attempt(fd, false);
  }
  const auto deadline = std::chrono::steady_clock::now() + kCheckWait;
  for (;;) {
    if (const LockTry exclusive = attempt(fd, true);
        exclusive != LockTry::held) {
      return exclusive;
    }
    if (attempt(fd, false) != LockTry::taken) {
      return LockTry::held;
    }
    release(fd);
    if (std::chrono::steady_clock::now() >= deadline) {
      return LockTry::held;
    }
    std::this_thread::sleep_for(kCheckPoll);
  }
}

// The extended attribute that holds a file's access list.
constexpr char kAccessListAttribute[] = "system.posix_acl_access";

bool unsupported(int error) {
  return error == ENOTSUP || error == EOPNOTSUPP;
}

// An attribute this process may not read or set, or the file system cannot
// keep: a copy passes it over.
bool passed_over(int error) {
  return error == EPERM || error == EACCES || unsupported(error);
}

// Reads into `out` what `get(data, size)` gives, as the extended attribute
// calls do: the size first, then the bytes, and again when they grew in
// between (ERANGE). Gives 0 or the errno of the failure.
template <typename Get>
int read_sized(Get get, std::vector<char>& out) {
  for (;;) {
    const ssize_t size = get(nullptr, 0);
    if (size < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    out.resize(static_cast<std::size_t>(size));
    if (size == 0) {
      return 0;
    }
    const ssize_t got = get(out.data(), out.size());
    if (got >= 0) {
      out.resize(static_cast<std::size_t>(got));
      return 0;
    }
    if (errno != ERANGE && errno != EINTR) {
      return errno;
    }
  }
}

// Gives `to` the extended attributes of `from` that this process may read
// and set. An access list that `to` was given by a default one of the
// directory is taken off when `from` has none. Gives 0 or the errno of the
// failure.
int copy_extended_attributes(int from, int to) {
  std::vector<char> names;
  if (const int error = read_sized(
          [from](char* data, std::size_t size) {
            return ::flistxattr(from, data, size);
          },
          names);
      error != 0) {
    return unsupported(error) ? 0 : error;
  }
  bool access_list = false;
  std::vector<char> value;
  for (std::size_t at = 0; at < names.size();) {
    const char* const name = names.data() + at;
    at += std::strlen(name) + 1;
    if (*name == '\0') {
      continue;
    }
    access_list = access_list || std::strcmp(name, kAccessListAttribute) == 0;
    int error = read_sized(
        [from, name](char* data, std::size_t size) {
          return ::fgetxattr(from, name, data, size);
        },
        value);
    if (error == 0) {
      error = errno_of(
          [&] { return ::fsetxattr(to, name, value.data(), value.size(), 0); });
    }
    // ENODATA: the attribute went since the list was read.
    if (error != 0 && error != ENODATA && !passed_over(error)) {
      return error;
    }
  }
  if (!access_list) {
    const int error =
        errno_of([to] { return ::fremovexattr(to, kAccessListAttribute); });
    if (error != 0 && error != ENODATA && !passed_over(error)) {
      return error;
    }
  }
  return 0;
}

// Where renameat2 refuses RENAME_NOREPLACE because the file system cannot
// do it.
bool no_replace_refused(int error) {
  return error == EINVAL || error == ENOSYS || unsupported(error);
}

// Where linkat is refused because the file system has no hard links. EPERM
// also means a link this process may not make; the rename that follows is
// refused then as well.
bool no_hard_links(int error) {
  return error == EPERM || error == EMLINK || error == ENOSYS ||
         unsupported(error);
}

}  // namespace

struct PosixFileServices::State {
  DataSync data_sync = nullptr;
  int directory_fd = -1;  // the current directory at construction
  // Why a directory given at construction could not be opened.
  std::string directory_failure;
  // The lock file, once a record lock stands in for flock. Open until the
  // services go: closing any descriptor of it would drop the lock.
  int lock_fd = -1;
  // The file of id i at index i - 1, or null once closed; ids are not
  // reused, and a run opens a handful of files.
  std::vector<std::unique_ptr<OpenFile>> files;

  int at_fd() const { return directory_fd >= 0 ? directory_fd : AT_FDCWD; }

  // Opens the file of that name for reading without waiting (a FIFO with no
  // writer, a device) and without making a terminal the controlling one,
  // and gives its status. A directory is not_found.
  HostResult open_reading(std::string_view name, int& fd, struct stat& st) {
    if (!is_plain_name(name)) {
      return HostResult::not_found;
    }
    const std::string path(name);
    do {
      fd = ::openat(at_fd(), path.c_str(),
                    O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      return host_result_of_errno(errno, PosixStep::open_existing);
    }
    if (::fstat(fd, &st) != 0) {
      const int error = errno;
      ::close(fd);
      return host_result_of_errno(error, PosixStep::open_existing);
    }
    if (S_ISDIR(st.st_mode)) {  // a directory is not a file to read
      ::close(fd);
      return refused_as_missing(std::strerror(EISDIR));
    }
    return HostResult::ok;
  }

  // Opens the lock file, making it when it is missing; one that cannot be
  // written may still take a shared lock. False when there is no regular
  // file to lock.
  bool open_lock_file(LockMode mode, bool create = true) {
    if (lock_fd >= 0) {
      return true;
    }
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = -1;
    while (create) {
      fd = ::openat(at_fd(), kLockFileName, O_RDWR | O_CREAT | kFlags, 0666);
      if (fd >= 0 || errno != EINTR) {
        break;
      }
    }
    if (fd < 0 && mode == LockMode::shared) {
      do {
        fd = ::openat(at_fd(), kLockFileName, O_RDONLY | kFlags);
      } while (fd < 0 && errno == EINTR);
    }
    if (fd < 0) {
      return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return false;
    }
    lock_fd = fd;
    return true;
  }

  OpenFile* find(FileId id) {
    // An id of 0 or below wraps round to an index past the end.
    const auto index = static_cast<std::size_t>(id) - 1;
    return index < files.size() ? files[index].get() : nullptr;
  }

  // Registers a freshly opened descriptor and returns its id. The records
  // of one file open under several ids go through separate buffers, so such
  // ids are marked to be kept in step.
  FileId add(int fd, bool output, const struct stat& st) {
    auto file = std::make_unique<OpenFile>();
    file->fd = fd;
    file->output = output;
    file->device = st.st_dev;
    file->inode = st.st_ino;
    for (auto& other : files) {
      if (other && other->device == file->device &&
          other->inode == file->inode) {
        other->shared = true;
        other->stream_next = kNoStream;
        file->shared = true;
        if (output) {
          other->read_length = 0;  // the create has emptied the file
        }
      }
    }
    files.push_back(std::move(file));
    return static_cast<FileId>(files.size());
  }

  // Before a transfer through `self` of a file open under other ids too:
  // their waiting records go to the file first, and what they read ahead is
  // dropped when `self` writes, so every id sees the file as if each record
  // had been transferred at its call. A failure of another id's records is
  // held for that id to report.
  void keep_in_step(const OpenFile& self, bool writing) {
    for (auto& entry : files) {
      OpenFile* const other = entry.get();
      if (other == nullptr || other == &self || other->device != self.device ||
          other->inode != self.inode) {
        continue;
      }
      hold(*other, flush_pending(*other));
      if (writing) {
        other->read_length = 0;
      }
    }
  }

  // Before record k goes to the buffer of the file, where it does not follow
  // a stream of records waiting there: the file's checks, then the other
  // ids of the file kept in step, and the waiting records written first
  // when k does not follow them. A stream starts at k where the file is
  // open under one id.
  [[gnu::noinline]] HostResult start_stream(OpenFile* file, std::uint32_t k) {
    if (file == nullptr || !file->output) {
      return HostResult::media_error;
    }
    if (file->held != HostResult::ok) {
      return take_held(*file);
    }
    if (file->shared) {
      keep_in_step(*file, true);
    }
    if (file->pending > 0 &&
        k != file->first_pending + file->pending / kRecordSize) {
      if (HostResult r = flush_pending(*file); r != HostResult::ok) {
        return r;
      }
    }
    if (file->buffer.empty()) {
      file->buffer.resize(kTransferSize);
    }
    if (file->pending == 0) {
      file->first_pending = k;
    }
    file->stream_next = file->shared ? kNoStream : k;
    return HostResult::ok;
  }

  // Record k to a file where it does not follow a stream of records
  // waiting.
  [[gnu::noinline]] HostResult write_record_apart(OpenFile* file,
                                                  std::uint32_t k,
                                                  const Record& record) {
    if (HostResult r = start_stream(file, k); r != HostResult::ok) {
      return r;
    }
    return append(*file, record);
  }

  // The record after those waiting in the file's buffer, which has room
  // for it; a buffer it fills goes to the file.
  [[gnu::always_inline]] HostResult append(OpenFile& file,
                                           const Record& record) {
    std::memcpy(file.buffer.data() + file.pending, record.data(), kRecordSize);
    file.pending += kRecordSize;
    ++file.stream_next;
    if (file.pending == kTransferSize) [[unlikely]] {
      return write_transfer(file);
    }
    return HostResult::ok;
  }

  // A full buffer to the file; the first one that goes starts the worker
  // that writes the file's data out.
  [[gnu::noinline]] HostResult write_transfer(OpenFile& file) {
    const HostResult r = flush_pending(file);
    if (r == HostResult::ok && file.worker == nullptr) {
      try {
        file.worker = std::make_unique<WriteOutWorker>(file.fd, data_sync);
      } catch (const std::system_error&) {
        // No thread to be had: the write-out at the end does all the work.
      }
    }
    return r;
  }
};

PosixFileServices::PosixFileServices() : PosixFileServices(::fdatasync) {}

PosixFileServices::PosixFileServices(DataSync data_sync)
    : state_(std::make_unique<State>()) {
  state_->data_sync = data_sync;
  do {
    state_->directory_fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (state_->directory_fd < 0 && errno == EINTR);
}

PosixFileServices::PosixFileServices(const std::string& directory)
    : state_(std::make_unique<State>()) {
  state_->data_sync = ::fdatasync;
  do {
    state_->directory_fd =
        ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (state_->directory_fd < 0 && errno == EINTR);
  if (state_->directory_fd < 0) {
    state_->directory_failure = std::strerror(errno);
  }
}

const std::string& PosixFileServices::directory_failure() const {
  return state_->directory_failure;
}

// Descriptors still open are closed without writing their waiting records:
// the files subsystem closes every file it opened, and a process that is
// killed loses them the same way.
PosixFileServices::~PosixFileServices() {
  for (auto& file : state_->files) {
    if (file) {
      file->worker.reset();  // stopped before its descriptor goes
      ::close(file->fd);
    }
  }
  if (state_->directory_fd >= 0) {
    ::close(state_->directory_fd);
  }
  if (state_->lock_fd >= 0) {
    ::close(state_->lock_fd);
  }
}

DirectoryLock PosixFileServices::lock_directory(LockMode mode) {
  if (state_->directory_fd >= 0) {
    switch (take_lock(state_->directory_fd, mode, try_flock, release_flock)) {
      case LockTry::taken:
        // A check also meets a run that locks the lock file where flock
        // fails for it alone, as on NFS for an exclusive lock of the
        // directory opened for reading.
        if (mode == LockMode::shared && state_->open_lock_file(mode, false) &&
            try_record_lock(state_->lock_fd, false) == LockTry::held) {
          release_flock(state_->directory_fd);
          return DirectoryLock::held_elsewhere;
        }
        return DirectoryLock::taken;
      case LockTry::held:
        return DirectoryLock::held_elsewhere;
      case LockTry::failed:
        break;
    }
  }
  if (!state_->open_lock_file(mode)) {
    return DirectoryLock::unavailable;
  }
  switch (
      take_lock(state_->lock_fd, mode, try_record_lock, release_record_lock)) {
    case LockTry::taken:
      return DirectoryLock::taken;
    case LockTry::held:
      return DirectoryLock::held_elsewhere;
    case LockTry::failed:
      break;
  }
  return DirectoryLock::unavailable;
}

HostResult PosixFileServices::look(std::string_view name, FileLook& out) {
  int fd = -1;
  struct stat st {};
  if (const HostResult r = state_->open_reading(name, fd, st);
      r != HostResult::ok) {
    return r;
  }
  ::close(fd);
  out = FileLook{S_ISREG(st.st_mode), static_cast<std::uint64_t>(st.st_dev),
                 static_cast<std::uint64_t>(st.st_ino)};
  return HostResult::ok;
}

HostResult PosixFileServices::look_entry(std::string_view name, FileLook& out) {
  if (!is_plain_name(name)) {
    return HostResult::not_found;
  }
  const std::string path(name);
  struct stat st {};
  if (const int error = errno_of([&] {
        return ::fstatat(state_->at_fd(), path.c_str(), &st,
                         AT_SYMLINK_NOFOLLOW);
      });
      error != 0) {
    return host_result_of_errno(error, PosixStep::open_existing);
  }
  out = FileLook{S_ISREG(st.st_mode), static_cast<std::uint64_t>(st.st_dev),
                 static_cast<std::uint64_t>(st.st_ino)};
  return HostResult::ok;
}

HostResult PosixFileServices::identify(FileId id, FileLook& out) {
  const OpenFile* const file = state_->find(id);
  if (file == nullptr) {
    return HostResult::media_error;
  }
  struct stat st {};
  if (::fstat(file->fd, &st) != 0) {
    return host_result_of_errno(errno, PosixStep::other);
  }
  out = FileLook{S_ISREG(st.st_mode), static_cast<std::uint64_t>(st.st_dev),
                 static_cast<std::uint64_t>(st.st_ino)};
  return HostResult::ok;
}

HostResult PosixFileServices::open_existing(std::string_view name,
                                            FileId& out) {
  int fd = -1;
  struct stat st {};
  if (const HostResult r = state_->open_reading(name, fd, st);
      r != HostResult::ok) {
    return r;
  }
  if (!S_ISREG(st.st_mode)) {  // a FIFO, device or directory never ends
    ::close(fd);
    return refused_as_missing("Not a regular file");
  }
  out = state_->add(fd, false, st);
  return HostResult::ok;
}

HostResult PosixFileServices::create_empty(std::string_view name, FileId& out) {
  if (!is_plain_name(name)) {
    return HostResult::not_found;
  }
  const std::string path(name);
  int fd;
  // O_EXCL refuses any entry of the name, a dangling symbolic link too;
  // O_NOFOLLOW and O_NONBLOCK keep a link or a FIFO from being opened should
  // the file system not honour it.
  do {
    fd = ::openat(state_->at_fd(), path.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK |
                      O_NOCTTY | O_CLOEXEC,
                  0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return host_result_of_errno(errno, PosixStep::create_empty);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // The file this call made a moment ago goes again: the caller never
    // learns of it.
    const int error = errno;
    ::close(fd);
    ::unlinkat(state_->at_fd(), path.c_str(), 0);
    return host_result_of_errno(error, PosixStep::create_empty);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return HostResult::create_refused;
  }
  // The umask can only take bits away, so the file is private as it is;
  // its writer's own bits come back all the same.
  if ((st.st_mode & 07777) != 0600) {
    if (errno_of([fd] { return ::fchmod(fd, 0600); }) != 0) {
      // Still a file only this user can reach; the records go in by fd.
    }
  }
  out = state_->add(fd, true, st);
  return HostResult::ok;
}

HostResult PosixFileServices::close(FileId id) {
  OpenFile* const open = state_->find(id);
  if (open == nullptr) {
    return HostResult::media_error;
  }
  OpenFile& file = *open;
  stop_worker(file);
  HostResult result = file.held;
  if (HostResult r = flush_pending(file); result == HostResult::ok) {
    result = r;
  }
  // Not retried: the descriptor is released even when close is interrupted.
  if (::close(file.fd) != 0 && errno != EINTR && result == HostResult::ok) {
    result = host_result_of_errno(
        errno, file.output ? PosixStep::write_record : PosixStep::other);
  }
  state_->files[static_cast<std::size_t>(id) - 1].reset();
  return result;
}

HostResult PosixFileServices::remove(std::string_view name) {
  if (!is_plain_name(name)) {
    return HostResult::not_found;
  }
  const std::string path(name);
  while (::unlinkat(state_->at_fd(), path.c_str(), 0) != 0) {
    if (errno != EINTR) {
      return host_result_of_errno(errno, PosixStep::other);
    }
  }
  return HostResult::ok;
}

HostResult PosixFileServices::rename(std::string_view from,
                                     std::string_view to) {
  if (!is_plain_name(from) || !is_plain_name(to)) {
    return HostResult::not_found;
  }
  const std::string old_path(from);
  const std::string new_path(to);
  while (::renameat(state_->at_fd(), old_path.c_str(), state_->at_fd(),
                    new_path.c_str()) != 0) {
    if (errno != EINTR) {
      return host_result_of_errno(errno, PosixStep::other);
    }
  }
  return HostResult::ok;
}

HostResult PosixFileServices::rename_no_replace(std::string_view from,
                                                std::string_view to) {
  if (!is_plain_name(from) || !is_plain_name(to)) {
    return HostResult::not_found;
  }
  const std::string old_path(from);
  const std::string new_path(to);
  const int dir = state_->at_fd();
  int error = errno_of([&] {
    return ::renameat2(dir, old_path.c_str(), dir, new_path.c_str(),
                       RENAME_NOREPLACE);
  });
  if (error == 0) {
    return HostResult::ok;
  }
  if (no_replace_refused(error)) {
    // A second name, refused when `to` is taken, then the first one gone.
    error = errno_of([&] {
      return ::linkat(dir, old_path.c_str(), dir, new_path.c_str(), 0);
    });
    if (error == 0) {
      error = errno_of([&] { return ::unlinkat(dir, old_path.c_str(), 0); });
      if (error != 0) {
        ::unlinkat(dir, new_path.c_str(), 0);  // back to the one name
      }
    } else if (no_hard_links(error)) {
      // Nothing better than a look before the rename: another process
      // could take the name in between.
      struct stat st {};
      error = errno_of([&] {
        return ::fstatat(dir, new_path.c_str(), &st, AT_SYMLINK_NOFOLLOW);
      });
      if (error == 0) {
        return HostResult::name_taken;
      }
      if (error == ENOENT) {
        error = errno_of([&] {
          return ::renameat(dir, old_path.c_str(), dir, new_path.c_str());
        });
      }
    }
  }
  if (error == 0) {
    return HostResult::ok;
  }
  if (error == EEXIST) {
    return HostResult::name_taken;
  }
  return host_result_of_errno(error, PosixStep::other);
}

// Owner and group first: setting them clears the set-id bits, and setting a
// user attribute needs the write permission the mode may take away. The
// mode last: on a file with an access list it sets the list's mask too.
HostResult PosixFileServices::copy_attributes(FileId from_id, FileId to_id) {
  const OpenFile* const from = state_->find(from_id);
  OpenFile* const to = state_->find(to_id);
  if (from == nullptr || to == nullptr || !to->output) {
    return HostResult::media_error;
  }
  // A record written after the mode is set would clear the set-id bits
  // again: the waiting ones go now, and a failure of theirs is held.
  hold(*to, flush_pending(*to));
  struct stat st {};
  if (::fstat(from->fd, &st) != 0) {
    return host_result_of_errno(errno, PosixStep::write_record);
  }
  // An owner or group this process may not give (EPERM), or one the user
  // namespace has no id for (EINVAL), is passed over. As a copy does, the
  // set-id bits then go, whichever of the two was not given.
  bool ids_given = true;
  int error = errno_of([&] { return ::fchown(to->fd, st.st_uid, st.st_gid); });
  if (error == EPERM || error == EINVAL) {
    ids_given = false;
    error = errno_of(
        [&] { return ::fchown(to->fd, static_cast<uid_t>(-1), st.st_gid); });
    if (error == EPERM || error == EINVAL) {
      error = 0;
    }
  }
  if (error == 0) {
    error = copy_extended_attributes(from->fd, to->fd);
  }
  if (error == 0) {
    mode_t mode = st.st_mode & 07777;
    if (!ids_given) {
      mode &= static_cast<mode_t>(~(S_ISUID | S_ISGID));
    }
    error = errno_of([&] { return ::fchmod(to->fd, mode); });
    to->set_id_mode = (mode & (S_ISUID | S_ISGID)) != 0 ? mode : 0;
  }
  return error == 0 ? HostResult::ok
                    : host_result_of_errno(error, PosixStep::write_record);
}

HostResult PosixFileServices::read_record(FileId id, std::uint32_t k,
                                          Record& out, std::size_t& got) {
  OpenFile* file = state_->find(id);
  if (file == nullptr || file->output) {
    return HostResult::media_error;
  }
  if (file->shared) {
    state_->keep_in_step(*file, false);
  }
  const std::uint64_t offset = record_offset(k);
  if (offset < file->read_offset ||
      offset + kRecordSize > file->read_offset + file->read_length) {
    // Not wholly in the buffer: read ahead from this record on. A partial
    // record is never served from the buffer, as the file may have grown.
    if (file->buffer.empty()) {
      file->buffer.resize(kTransferSize);
    }
    int error = 0;
    file->read_offset = offset;
    file->read_length =
        read_fully(file->fd, file->buffer.data(), kTransferSize, offset, error);
    if (error != 0 && file->read_length < kRecordSize) {
      // The failure is within this record; what came before it is kept.
      file->read_length = 0;
      return host_result_of_errno(error, PosixStep::read_record);
    }
  }
  const std::size_t start =
      static_cast<std::size_t>(offset - file->read_offset);
  got = std::min(kRecordSize, file->read_length - start);
  if (got == kRecordSize) {
    std::memcpy(out.data(), file->buffer.data() + start, kRecordSize);
  } else {
    std::memcpy(out.data(), file->buffer.data() + start, got);
  }
  return HostResult::ok;
}

std::span<const std::uint8_t> PosixFileServices::records_at_hand(
    FileId id, std::uint32_t k) {
  const OpenFile* const file = state_->find(id);
  // Ids kept in step read through read_record only, which syncs them first.
  if (file == nullptr || file->output || file->shared) {
    return {};
  }
  const std::uint64_t offset = record_offset(k);
  if (offset < file->read_offset ||
      offset >= file->read_offset + file->read_length) {
    return {};
  }
  const auto start = static_cast<std::size_t>(offset - file->read_offset);
  const std::size_t whole =
      (file->read_length - start) / kRecordSize * kRecordSize;
  return {file->buffer.data() + start, whole};
}

HostResult PosixFileServices::write_record(FileId id, std::uint32_t k,
                                           const Record& record) {
  OpenFile* const file = state_->find(id);
  // Most records follow the ones waiting, of a file open under one id.
  if (file == nullptr || k != file->stream_next) [[unlikely]] {
    return state_->write_record_apart(file, k, record);
  }
  return state_->append(*file, record);
}

HostResult PosixFileServices::write_out(FileId id) {
  OpenFile* file = state_->find(id);
  if (file == nullptr) {
    return HostResult::media_error;
  }
  if (file->held != HostResult::ok) {
    stop_worker(*file);
    return take_held(*file);
  }
  // The last records are written and the file synced while a sync of the
  // worker may still be under way: the two wait for the device together.
  if (file->worker != nullptr) {
    file->worker->ask_to_stop();
  }
  const HostResult flushed = flush_pending(*file);
  int error = 0;
  if (flushed == HostResult::ok && file->set_id_mode != 0) {
    error = errno_of([file] { return ::fchmod(file->fd, file->set_id_mode); });
  }
  if (flushed == HostResult::ok && error == 0) {
    error = sync_fd(file->fd);
  }
  // A failure of the worker is reported first, as the failure met first.
  stop_worker(*file);
  if (file->held != HostResult::ok) {
    return take_held(*file);
  }
  if (flushed != HostResult::ok) {
    return flushed;
  }
  if (error != 0) {
    return host_result_of_errno(
        error, file->output ? PosixStep::write_record : PosixStep::other);
  }
  return HostResult::ok;
}

HostResult PosixFileServices::write_out_directory() {
  int fd = state_->directory_fd;
  if (fd < 0) {  // "." could not be opened at construction: try again
    do {
      fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      return host_result_of_errno(errno, PosixStep::other);
    }
  }
  const int error = sync_fd(fd);
  if (fd != state_->directory_fd) {
    ::close(fd);
  }
  return error == 0 ? HostResult::ok
                    : host_result_of_errno(error, PosixStep::other);
}

std::string PosixFileServices::reason_of(HostResult result) const {
  std::string reason = reason_of_last_errno(result);
  return reason.empty() ? std::string(describe(result)) : reason;
}

}  // namespace dictmerge::host
