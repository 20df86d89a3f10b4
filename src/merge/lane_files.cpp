/*
 * Gives one lane an isolated view of the run's shared files, turning record numbers into byte
 * positions counted from each window's start. Reads come out of a 64 KiB buffer per input that is
 * refilled when a record is not wholly in it. Output records collect in one buffer that goes out
 * when it is full or the record numbers jump. What is left in it at the end reaches the file only
 * through write_gathered, so that call must come last. The first failure is kept in failure_, so a
 * caller can check once after its loop.
 */
#include "merge/lane_files.h"

#include <algorithm>
#include <cstring>

namespace dictmerge {

namespace {

using host::HostResult;

constexpr std::size_t kTransfer = 64 * 1024;
// Whole records must fill a transfer exactly, since write_record tests for a full buffer by
// equality.
static_assert(kTransfer % host::kRecordSize == 0);

constexpr host::FileId kDictionaryId = 1;
constexpr host::FileId kUpdateId = 2;
constexpr host::FileId kOutputId = 3;

// k is widened before the multiplication: with 128-byte records a 32-bit product would wrap at 4
// GiB.
std::uint64_t record_offset(std::uint32_t k) {
  return std::uint64_t{k} * host::kRecordSize;
}

}  // namespace

LaneFiles::LaneFiles(host::FileServices& run_files, Window dictionary,
                     Window update, Window output)
    : run_files_(run_files), output_(output) {
  dictionary_.window = dictionary;
  update_.window = update;
  gathered_.reserve(kTransfer);
}

// Later failures don't replace the first, and passing ok leaves it as it is.
HostResult LaneFiles::noted(HostResult result) {
  if (failure_ == HostResult::ok) {
    failure_ = result;
  }
  return result;
}

LaneFiles::Input* LaneFiles::input_of(host::FileId file) {
  if (file == kDictionaryId) {
    return &dictionary_;
  }
  // The output has no Input, so reading it fails like an unknown id.
  return file == kUpdateId ? &update_ : nullptr;
}

HostResult LaneFiles::read_record(host::FileId file, std::uint32_t k,
                                  host::Record& out, std::size_t& got) {
  Input* const input = input_of(file);
  if (input == nullptr) {
    return noted(HostResult::media_error);
  }
  const std::uint64_t offset = record_offset(k);
  // A record only partly in the buffer also causes a refill, which starts at that record. With
  // 128-byte records, a buffer filled from record 0 serves up to record 511, and 512 refills it.
  if (offset < input->offset ||
      offset + host::kRecordSize > input->offset + input->length) {
    input->buffer.resize(kTransfer);
    input->offset = offset;
    input->length = 0;
    if (const HostResult r =
            run_files_.read_at(input->window.file, input->window.start + offset,
                               input->buffer, input->length);
        r != HostResult::ok) {
      // An empty range makes the next call read again instead of serving bytes of a failed read.
      input->length = 0;
      return noted(r);
    }
  }
  const auto start = static_cast<std::size_t>(offset - input->offset);
  // At the end of the file got is short, or zero, and the result is still ok.
  got = std::min(host::kRecordSize,
                 input->length - std::min(start, input->length));
  std::memcpy(out.data(), input->buffer.data() + start, got);
  return HostResult::ok;
}

// Never reads: the view points into the input's buffer and holds only until read_record refills
// it.
std::span<const std::uint8_t> LaneFiles::records_at_hand(host::FileId file,
                                                         std::uint32_t k) {
  const Input* const input = input_of(file);
  const std::uint64_t offset = record_offset(k);
  if (input == nullptr || offset < input->offset ||
      offset >= input->offset + input->length) {
    return {};
  }
  const auto start = static_cast<std::size_t>(offset - input->offset);
  // A partial last record is left to read_record: of 300 bytes in 128-byte records, 256 are shown.
  const std::size_t whole =
      (input->length - start) / host::kRecordSize * host::kRecordSize;
  return {input->buffer.data() + start, whole};
}

HostResult LaneFiles::write_record(host::FileId file, std::uint32_t k,
                                   const host::Record& record) {
  if (file != kOutputId) {
    return noted(HostResult::media_error);
  }
  // With first_gathered_ 10 and three records gathered, only record 13 follows.
  const bool follows =
      k == first_gathered_ + gathered_.size() / host::kRecordSize;
  if (!follows || gathered_.size() == kTransfer) {
    if (const HostResult r = write_gathered({}); r != HostResult::ok) {
      return r;
    }
    first_gathered_ = k;
  }
  gathered_.insert(gathered_.end(), record.begin(), record.end());
  // Kept apart because gathered_ is emptied by each write, while the lane's tail may still need
  // this record.
  last_record_ = record;
  wrote_a_record_ = true;
  return HostResult::ok;
}

HostResult LaneFiles::write_gathered(std::span<const std::uint8_t> tail) {
  const std::uint64_t at = output_.start + record_offset(first_gathered_);
  if (!gathered_.empty()) {
    if (const HostResult r = run_files_.write_at(output_.file, at, gathered_);
        r != HostResult::ok) {
      return noted(r);
    }
  }
  if (!tail.empty()) {
    if (const HostResult r =
            run_files_.write_at(output_.file, at + gathered_.size(), tail);
        r != HostResult::ok) {
      return noted(r);
    }
  }
  // Only whole records are counted, not the tail, so a later write of the record under way starts
  // at the same byte as the tail.
  first_gathered_ +=
      static_cast<std::uint32_t>(gathered_.size() / host::kRecordSize);
  gathered_.clear();
  return HostResult::ok;
}

HostResult LaneFiles::open_existing(std::string_view name, host::FileId& out) {
  if (name == kDictionary) {
    out = kDictionaryId;
  } else if (name == kUpdate) {
    out = kUpdateId;
  } else {
    return noted(HostResult::not_found);
  }
  return HostResult::ok;
}

HostResult LaneFiles::create_empty(std::string_view /*name*/,
                                   host::FileId& out) {
  out = kOutputId;
  return HostResult::ok;
}

// Gathered records stay in memory here; closing does not write them.
HostResult LaneFiles::close(host::FileId /*file*/) {
  return HostResult::ok;
}

// The rest is never called in a lane.
// The rest is never called in a lane.
host::DirectoryLock LaneFiles::lock_directory(host::LockMode /*mode*/) {
  return host::DirectoryLock::unavailable;
}
HostResult LaneFiles::look(std::string_view /*name*/, host::FileLook& /*out*/) {
  return noted(HostResult::media_error);
}
HostResult LaneFiles::look_entry(std::string_view /*name*/,
                                 host::FileLook& /*out*/) {
  return noted(HostResult::media_error);
}
HostResult LaneFiles::identify(host::FileId /*file*/, host::FileLook& /*out*/) {
  return noted(HostResult::media_error);
}
// An output channel removes what stands under its name before it creates
// its file: a lane's output has nothing under a name.
HostResult LaneFiles::remove(std::string_view /*name*/) {
  // Not passed through noted: this is an expected answer, and recording it would make failure()
  // report a failed lane.
  return HostResult::not_found;
}
HostResult LaneFiles::rename(std::string_view /*from*/,
                             std::string_view /*to*/) {
  return noted(HostResult::media_error);
}
HostResult LaneFiles::rename_no_replace(std::string_view /*from*/,
                                        std::string_view /*to*/) {
  return noted(HostResult::media_error);
}
HostResult LaneFiles::copy_attributes(host::FileId /*from*/,
                                      host::FileId /*to*/) {
  return noted(HostResult::media_error);
}
HostResult LaneFiles::write_out(host::FileId /*file*/) {
  return noted(HostResult::media_error);
}
HostResult LaneFiles::write_out_directory() {
  return noted(HostResult::media_error);
}

}  // namespace dictmerge
