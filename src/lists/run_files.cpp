/*
 * Spills sorted words to numbered temporary files and reads them back. RunWriter packs length,
 * flags and bytes without regard to record borders; RunReader undoes this through a sliding
 * window. The reader has to be given the word count, as the file does not store it and its last
 * record may end in filler zeros. Host failures on both sides go through the shared Channels with
 * the run's name.
 */
#include "lists/run_files.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "files/directory_lock.h"
#include "files/host_errors.h"

namespace dictmerge {

std::string run_name(std::size_t number) {
  return kRunNamePrefix + std::to_string(number);
}

bool take_lists_lock(host::FileServices& files, std::optional<bool>& locked,
                     std::string& err) {
  // An empty `locked` means not yet asked. A refusal is kept too, so a later call returns false
  // without asking again or repeating the message.
  if (!locked) {
    locked =
        lock_for_changes(files, [&err](std::string_view line) { err += line; });
    // Only under the lock: the same names could otherwise be the runs of a command still at work.
    if (*locked) {
      remove_leftover_runs(files);
    }
  }
  return *locked;
}

void remove_leftover_runs(host::FileServices& files) {
  for (std::size_t number = 0; number < kMostRuns; ++number) {
    if (files.remove(run_name(number)) == host::HostResult::not_found) {
      return;
    }
  }
}

RunWriter::RunWriter(Channels& channels, std::string name)
    : channels_(channels), name_(std::move(name)) {
  if (const host::HostResult r = channels_.files().create_empty(name_, file_);
      r != host::HostResult::ok) {
    file_ = -1;
    channels_.raise_host_failure(r, FileStep::create, "create", name_);
  }
}

RunWriter::~RunWriter() {
  if (file_ >= 0) {
    channels_.files().close(file_);
  }
}

void RunWriter::put_bytes(const std::uint8_t* bytes, std::size_t n) {
  // A word may straddle records: with 120 bytes filled, 20 more go as 8 into this record and 12
  // into the next. A full record is written at once, so `part` is never 0 and the loop advances.
  while (n != 0) {
    const std::size_t part = std::min(n, kRecordSize - fill_);
    std::memcpy(record_.data() + fill_, bytes, part);
    fill_ += part;
    bytes += part;
    n -= part;
    if (fill_ == kRecordSize) {
      if (const host::HostResult r =
              channels_.files().write_record(file_, next_, record_);
          r != host::HostResult::ok) {
        channels_.raise_host_failure(r, FileStep::write_record, "write", name_);
      }
      ++next_;
      fill_ = 0;
    }
  }
}

void RunWriter::put(std::string_view word, std::uint8_t flags) {
  std::uint8_t head[2] = {static_cast<std::uint8_t>(word.size()), flags};
  put_bytes(head, 2);
  put_bytes(reinterpret_cast<const std::uint8_t*>(word.data()), word.size());
  ++words_;
}

void RunWriter::finish() {
  if (fill_ != 0) {
    std::memset(record_.data() + fill_, 0, kRecordSize - fill_);
    // One byte short of full, so that the last zero goes through put_bytes and its write of a full
    // record.
    fill_ = kRecordSize - 1;
    const std::uint8_t zero = 0;
    put_bytes(&zero, 1);
  }
  // Given up before the close, so that the destructor does not close it again if the close fails.
  const host::FileId file = std::exchange(file_, -1);
  if (const host::HostResult r = channels_.files().close(file);
      r != host::HostResult::ok) {
    channels_.raise_host_failure(r, FileStep::write_out, "close", name_);
  }
}

RunReader::RunReader(Channels& channels, std::string name, std::uint64_t words)
    : channels_(channels), name_(std::move(name)), left_(words) {
  if (const host::HostResult r = channels_.files().open_existing(name_, file_);
      r != host::HostResult::ok) {
    file_ = -1;
    channels_.raise_host_failure(r, FileStep::open_input, "open", name_);
  }
  window_.resize(kWindowRecords * kRecordSize + kSlack);
}

RunReader::~RunReader() {
  close();
}

void RunReader::close() {
  if (file_ >= 0) {
    channels_.files().close(std::exchange(file_, -1));
  }
}

void RunReader::want(std::size_t n) {
  if (end_ - pos_ >= n) {
    return;
  }
  // Moves the unread bytes to the front, which invalidates views into the window.
  std::memmove(window_.data(), window_.data() + pos_, end_ - pos_);
  end_ -= pos_;
  pos_ = 0;
  host::Record record;
  // Stops while kSlack bytes remain past end_, so that 16 bytes can be read even from a short last
  // word.
  while (!file_ended_ && end_ + kRecordSize + kSlack <= window_.size()) {
    std::size_t got = 0;
    if (const host::HostResult r =
            channels_.files().read_record(file_, next_record_, record, got);
        r != host::HostResult::ok) {
      channels_.raise_host_failure(r, FileStep::read, "read", name_);
    }
    if (got == 0) {
      file_ended_ = true;
      break;
    }
    std::memcpy(window_.data() + end_, record.data(), got);
    end_ += got;
    ++next_record_;
  }
}

bool RunReader::next() {
  if (left_ == 0) {
    return false;
  }
  want(2);
  const std::size_t size = end_ - pos_ >= 2 ? window_[pos_] : 0;
  // May move the window, so the entry is looked up through pos_ again afterwards.
  want(2 + size);
  if (size == 0 || end_ - pos_ < 2 + size) {
    // The file ends before its words do: it is not what was written.
    channels_.raise_host_failure(host::HostResult::media_error, FileStep::read,
                                 "read", name_);
  }
  flags_ = window_[pos_ + 1];
  word_ = {reinterpret_cast<const char*>(window_.data() + pos_ + 2), size};
  pos_ += 2 + size;
  --left_;
  return true;
}

}  // namespace dictmerge
