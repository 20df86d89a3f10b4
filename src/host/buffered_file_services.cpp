#include "host/buffered_file_services.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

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

// Writes an output file's data out to the device over and over while the run
// is still producing records, so the device cache flush is paid then and the
// write-out at the end has little left to wait for. It stops at the first
// failure and keeps the system's code for the file to report.
class WriteOutWorker {
 public:
  // Starts the worker; throws std::system_error when no thread can be had.
  WriteOutWorker(SystemFiles& system, SystemHandle file)
      : system_(system), file_(file), thread_([this] { run(); }) {}
  WriteOutWorker(const WriteOutWorker&) = delete;
  WriteOutWorker& operator=(const WriteOutWorker&) = delete;
  ~WriteOutWorker() { stop(); }

  // Tells the worker to start no further sync; a pause is cut short, a
  // sync under way goes on.
  void ask_to_stop() {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    wake_.notify_one();
  }

  // Stops the worker and waits until it no longer touches the file: a sync
  // under way is waited for. Returns the code of the sync that failed, or
  // 0.
  SystemError stop() {
    if (thread_.joinable()) {
      ask_to_stop();
      thread_.join();
    }
    return error_;
  }

 private:
  // Short: what is left to write out at the end is what came since the
  // last sync started, so the syncs follow one another closely. The pause
  // is measured on the steady clock, which no change of the time of day
  // moves.
  static constexpr auto kPause = std::chrono::microseconds(100);

  // Syncs, pauses, and again, until told to stop or a sync fails. The
  // error is read only after the join.
  void run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      lock.unlock();
      const SystemError error = system_.sync_data(file_);
      lock.lock();
      if (error != 0) {
        error_ = error;
        return;
      }
      wake_.wait_for(lock, kPause, [this] { return stopping_; });
    }
  }

  SystemFiles& system_;
  const SystemHandle file_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;  // guarded by mutex_
  SystemError error_ = 0;
  std::thread thread_;  // last: it starts once the rest is set
};

struct OpenFile {
  SystemHandle handle = 0;
  bool output = false;
  FileLook look;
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
  // handle is written out or closed.
  std::unique_ptr<WriteOutWorker> worker;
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

}  // namespace

struct BufferedFileServices::State {
  explicit State(SystemFiles& system_files) : system(system_files) {}

  SystemFiles& system;
  // The file of id i at index i - 1, or null once closed; ids are not
  // reused, and a run opens a handful of files.
  std::vector<std::unique_ptr<OpenFile>> files;

  OpenFile* find(FileId id) {
    // An id of 0 or below wraps round to an index past the end.
    const auto index = static_cast<std::size_t>(id) - 1;
    return index < files.size() ? files[index].get() : nullptr;
  }

  // Registers a freshly opened handle and returns its id. The records of
  // one file open under several ids go through separate buffers, so such
  // ids are marked to be kept in step.
  FileId add(SystemHandle handle, bool output, const FileLook& look) {
    auto file = std::make_unique<OpenFile>();
    file->handle = handle;
    file->output = output;
    file->look = look;
    for (auto& other : files) {
      if (other && other->look.same_file(file->look)) {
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

  // Opens a file through `call` of the system, for reading or writing,
  // and registers it.
  HostResult open(HostResult (SystemFiles::*call)(std::string_view,
                                                  SystemHandle&, FileLook&),
                  std::string_view name, bool output, FileId& out) {
    SystemHandle handle = 0;
    FileLook look;
    if (const HostResult r = (system.*call)(name, handle, look);
        r != HostResult::ok) {
      return r;
    }
    out = add(handle, output, look);
    return HostResult::ok;
  }

  // Stops the file's worker, if it has one; a failure it met is held for
  // the file to report, after any failure held before it.
  void stop_worker(OpenFile& file) {
    if (file.worker == nullptr) {
      return;
    }
    if (const SystemError error = file.worker->stop(); error != 0) {
      hold(file, system.result_of_sync(error));
    }
    file.worker.reset();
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
    std::size_t done = 0;
    const HostResult result =
        system.write_at(file.handle, file.buffer.data(), size, offset, done);
    if (result == HostResult::ok) {
      return result;
    }
    std::uint64_t file_size = 0;
    if (done % kRecordSize != 0 && system.size_of(file.handle, file_size) &&
        file_size == offset + done) {
      if (!system.cut(file.handle, offset + done / kRecordSize * kRecordSize)) {
        // The piece stays; the failure is reported all the same.
      }
    }
    return result;
  }

  // Before a transfer through `self` of a file open under other ids too:
  // their waiting records go to the file first, and what they read ahead is
  // dropped when `self` writes, so every id sees the file as if each record
  // had been transferred at its call. A failure of another id's records is
  // held for that id to report.
  void keep_in_step(const OpenFile& self, bool writing) {
    for (auto& entry : files) {
      OpenFile* const other = entry.get();
      if (other == nullptr || other == &self ||
          !other->look.same_file(self.look)) {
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
        file.worker = std::make_unique<WriteOutWorker>(system, file.handle);
      } catch (const std::system_error&) {
        // No thread to be had: the write-out at the end does all the work.
      }
    }
    return r;
  }
};

BufferedFileServices::BufferedFileServices(std::unique_ptr<SystemFiles> system)
    : system_(std::move(system)), state_(std::make_unique<State>(*system_)) {}

BufferedFileServices::~BufferedFileServices() {
  for (auto& file : state_->files) {
    if (file) {
      file->worker.reset();  // stopped before its handle goes
      system_->close(file->handle, false);
    }
  }
}

DirectoryLock BufferedFileServices::lock_directory(LockMode mode) {
  return system_->lock_directory(mode);
}

HostResult BufferedFileServices::look(std::string_view name, FileLook& out) {
  return system_->look(name, out);
}

HostResult BufferedFileServices::look_entry(std::string_view name,
                                            FileLook& out) {
  return system_->look_entry(name, out);
}

HostResult BufferedFileServices::identify(FileId id, FileLook& out) {
  const OpenFile* const file = state_->find(id);
  if (file == nullptr) {
    return HostResult::media_error;
  }
  return system_->identify(file->handle, out);
}

HostResult BufferedFileServices::open_existing(std::string_view name,
                                               FileId& out) {
  return state_->open(&SystemFiles::open_reading, name, false, out);
}

HostResult BufferedFileServices::create_empty(std::string_view name,
                                              FileId& out) {
  return state_->open(&SystemFiles::create, name, true, out);
}

HostResult BufferedFileServices::close(FileId id) {
  OpenFile* const open = state_->find(id);
  if (open == nullptr) {
    return HostResult::media_error;
  }
  OpenFile& file = *open;
  state_->stop_worker(file);
  HostResult result = file.held;
  if (HostResult r = state_->flush_pending(file); result == HostResult::ok) {
    result = r;
  }
  if (HostResult r = system_->close(file.handle, file.output);
      result == HostResult::ok) {
    result = r;
  }
  state_->files[static_cast<std::size_t>(id) - 1].reset();
  return result;
}

HostResult BufferedFileServices::remove(std::string_view name) {
  return system_->remove(name);
}

HostResult BufferedFileServices::remove_own(std::string_view name) {
  return system_->remove_own(name);
}

HostResult BufferedFileServices::rename(std::string_view from,
                                        std::string_view to) {
  return system_->rename(from, to);
}

HostResult BufferedFileServices::rename_no_replace(std::string_view from,
                                                   std::string_view to) {
  return system_->rename_no_replace(from, to);
}

HostResult BufferedFileServices::exchange(std::string_view a,
                                          std::string_view b, bool& done) {
  return system_->exchange(a, b, done);
}

HostResult BufferedFileServices::copy_attributes(FileId from_id, FileId to_id) {
  const OpenFile* const from = state_->find(from_id);
  OpenFile* const to = state_->find(to_id);
  if (from == nullptr || to == nullptr || !to->output) {
    return HostResult::media_error;
  }
  // A record written after the attributes are given could take some of
  // them again: the waiting ones go now, and a failure of theirs is held.
  hold(*to, state_->flush_pending(*to));
  return system_->copy_attributes(from->handle, to->handle);
}

HostResult BufferedFileServices::read_record(FileId id, std::uint32_t k,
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
    file->read_offset = offset;
    const HostResult r =
        system_->read_at(file->handle, file->buffer.data(), kTransferSize,
                         offset, file->read_length);
    if (r != HostResult::ok && file->read_length < kRecordSize) {
      // The failure is within this record; what came before it is kept.
      file->read_length = 0;
      return r;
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

std::span<const std::uint8_t> BufferedFileServices::records_at_hand(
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

HostResult BufferedFileServices::write_record(FileId id, std::uint32_t k,
                                              const Record& record) {
  OpenFile* const file = state_->find(id);
  // Most records follow the ones waiting, of a file open under one id.
  if (file == nullptr || k != file->stream_next) [[unlikely]] {
    return state_->write_record_apart(file, k, record);
  }
  return state_->append(*file, record);
}

HostResult BufferedFileServices::read_at(FileId id, std::uint64_t offset,
                                         std::span<std::uint8_t> out,
                                         std::size_t& got) {
  got = 0;
  const OpenFile* const file = state_->find(id);
  if (file == nullptr || file->output) {
    return HostResult::media_error;
  }
  return system_->read_at(file->handle, out.data(), out.size(), offset, got);
}

HostResult BufferedFileServices::write_at(FileId id, std::uint64_t offset,
                                          std::span<const std::uint8_t> bytes) {
  const OpenFile* const file = state_->find(id);
  if (file == nullptr || !file->output) {
    return HostResult::media_error;
  }
  std::size_t done = 0;
  return system_->write_at(file->handle, bytes.data(), bytes.size(), offset,
                           done);
}

HostResult BufferedFileServices::size_of(FileId id, std::uint64_t& size) {
  size = 0;
  const OpenFile* const file = state_->find(id);
  if (file == nullptr || file->output) {
    return HostResult::media_error;
  }
  return system_->size_of(file->handle, size) ? HostResult::ok
                                              : HostResult::media_error;
}

HostResult BufferedFileServices::cut(FileId id, std::uint64_t size) {
  OpenFile* const file = state_->find(id);
  if (file == nullptr || !file->output) {
    return HostResult::media_error;
  }
  if (const HostResult flushed = state_->flush_pending(*file);
      flushed != HostResult::ok) {
    return flushed;
  }
  return system_->cut(file->handle, size) ? HostResult::ok
                                          : HostResult::media_error;
}

HostResult BufferedFileServices::reserve(FileId id, std::uint64_t size) {
  OpenFile* const file = state_->find(id);
  if (file == nullptr || !file->output) {
    return HostResult::media_error;
  }
  if (system_->reserve(file->handle, size)) {
    return HostResult::ok;
  }
  // What a refused reservation may have set aside goes again: the file is
  // cut to its own size.
  std::uint64_t own = 0;
  if (state_->flush_pending(*file) == HostResult::ok &&
      system_->size_of(file->handle, own)) {
    system_->cut(file->handle, own);
  }
  return HostResult::disk_full;
}

HostResult BufferedFileServices::write_out(FileId id) {
  OpenFile* file = state_->find(id);
  if (file == nullptr) {
    return HostResult::media_error;
  }
  if (file->held != HostResult::ok) {
    state_->stop_worker(*file);
    return take_held(*file);
  }
  // The last records are written and the file synced while a sync of the
  // worker may still be under way: the two wait for the device together.
  if (file->worker != nullptr) {
    file->worker->ask_to_stop();
  }
  const HostResult flushed = state_->flush_pending(*file);
  HostResult synced = HostResult::ok;
  if (flushed == HostResult::ok) {
    synced = system_->write_out(file->handle, file->output);
  }
  // A failure of the worker is reported first, as the failure met first.
  state_->stop_worker(*file);
  if (file->held != HostResult::ok) {
    return take_held(*file);
  }
  return flushed != HostResult::ok ? flushed : synced;
}

HostResult BufferedFileServices::write_out_directory() {
  return system_->write_out_directory();
}

std::string BufferedFileServices::reason_of(HostResult result) const {
  return system_->reason_of(result);
}

}  // namespace dictmerge::host
