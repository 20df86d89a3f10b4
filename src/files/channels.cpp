#include "files/channels.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>

#include "errors/failure.h"
#include "files/byte_copy.h"
#include "files/host_errors.h"
#include "files/word.h"

namespace dictmerge {

namespace {

using host::HostResult;

// The output channel's limit is passed: the one told goes first.
[[gnu::noinline, gnu::cold]] void pass_limit(Channel& channel) {
  channel.limit = Channel::kNoLimit;
  if (channel.at_limit != nullptr) {
    channel.at_limit->passing_limit();
  }
}

// What a failed write of record next_record leaves; gives the code to
// raise. A disk failure leaves next_record as it was; disk full (and any
// answer the write cannot have) kills the channel and closes its file.
[[gnu::noinline, gnu::cold]] ErrorCode write_failed(Channels& channels,
                                                    Channel& channel,
                                                    HostResult result) {
  host::FileServices& files = channels.files();
  const ErrorCode code = channels.note_host_failure(
      result, FileStep::write_record, "write", channel.name.host_name());
  if (is_disk_failure(result)) {
    return code;
  }
  ++channel.next_record;
  if (code != kDiskFull) {
    return code;
  }
  channel.mode = Mode::none;
  if (channel.at_limit != nullptr) {
    pass_limit(channel);  // no other lane writes the file once it is closed
  }
  files.close(channel.file);  // the records written before stay in the file
  channel.file = -1;
  return kDiskFull;
}

// Writes the record buffer as record next_record; gives 0 or the code to
// raise, as write_failed leaves it.
[[gnu::always_inline]] inline ErrorCode write_buffer(Channels& channels,
                                                     host::FileServices& files,
                                                     Channel& channel) {
  if ((std::uint64_t{channel.next_record} + 1) * kRecordSize > channel.limit)
      [[unlikely]] {
    pass_limit(channel);
  }
  channel.buffer_fill = 0;
  const HostResult result = files.write_record(
      channel.file, channel.next_record, channel.record_buffer);
  if (result != HostResult::ok) [[unlikely]] {
    return write_failed(channels, channel, result);
  }
  ++channel.next_record;
  return 0;
}

// Reads record next_record into the buffer; the bytes of a short record
// beyond the file's end read as zeros. A failed read leaves the channel
// exactly as it was.
HostResult read_into(host::FileServices& files, Channel& channel, bool& data) {
  if (channel.observer != nullptr) [[unlikely]] {
    channel.observer->leaving_record(channel);
  }
  std::size_t got = 0;
  const HostResult result = files.read_record(channel.file, channel.next_record,
                                              channel.record_buffer, got);
  if (result != HostResult::ok) {
    return result;
  }
  if (channel.observer != nullptr) [[unlikely]] {
    channel.observer->loaded_record(channel, got);
  }
  std::fill(channel.record_buffer.begin() + static_cast<std::ptrdiff_t>(got),
            channel.record_buffer.end(), std::uint8_t{0});
  ++channel.next_record;
  data = got != 0;
  channel.buffer_fill = data ? static_cast<std::uint8_t>(kRecordSize) : 0;
  channel.buffer_left = channel.buffer_fill;
  return HostResult::ok;
}

// The line of `size` bytes, CR LF included, into the output channel, for
// a line that does not fit the record under way: write_bytes of its bytes.
// kStaged: the 16 bytes before the line and the 16 after it may be read, so
// that a short piece is one masked move.
template <bool kStaged>
[[gnu::always_inline]] inline void move_across(Channels& channels,
                                               host::FileServices& files,
                                               Channel& channel,
                                               const std::uint8_t* line,
                                               std::size_t size) {
  // The bytes of the line that go into the record under way, and those
  // that start the next one.
  const std::size_t head = kRecordSize - channel.buffer_fill;
  const std::size_t rest = size - head;
  assert(head < size);
  if (rest > kRecordSize) [[unlikely]] {
    channels.write_bytes(channel, line, size);  // across two records
    return;
  }
  std::uint8_t* const record = channel.record_buffer.data();
  if (kStaged && head <= 16) {
    copy_last_up_to_16(record + kRecordSize, line + head, head);
  } else {
    copy_bytes(record + channel.buffer_fill, line, head);
  }
  if (const ErrorCode code = write_buffer(channels, files, channel); code != 0)
      [[unlikely]] {
    raise_error(code);
  }
  if (kStaged && rest <= 16) {
    copy_up_to_16(record, line + head, rest);
  } else {
    copy_bytes(record, line + head, rest);
  }
  channel.buffer_fill = static_cast<std::uint8_t>(rest);
}

// move_across of a line that lies where it is, its CR LF in memory.
[[gnu::noinline]] void move_long_across(Channels& channels,
                                        host::FileServices& files,
                                        Channel& channel,
                                        const std::uint8_t* line,
                                        std::size_t size) {
  move_across<false>(channels, files, channel, line, size);
}

}  // namespace

Channels::~Channels() {
  for (const Channel& channel : list_) {
    if (channel.file >= 0) {
      files_.close(channel.file);
    }
  }
}

Channel& Channels::add_record(int number) {
  if (number < 1 || number > kHighestNumber) {
    raise_error(kBadFileNumber);
  }
  if (find_channel(number) != nullptr) {
    raise_error(kFileAlreadyOpen);
  }
  try {
    list_.emplace_front();
  } catch (const std::bad_alloc&) {
    raise_error(kOutOfMemory);
  }
  Channel& channel = list_.front();
  by_number_[static_cast<std::size_t>(number)] = &channel;
  channel.number = static_cast<std::uint8_t>(number);
  channel.mode = Mode::none;
  return channel;
}

void Channels::open_input_file(Channel& channel, const std::string& host_name) {
  if (host_name.empty()) {
    raise_error(kFileNotFound);
  }
  host::FileId file = -1;
  if (const HostResult result = files_.open_existing(host_name, file);
      result != HostResult::ok) {
    raise_host_failure(result, FileStep::open_input, "open", host_name);
  }
  channel.file = file;
  channel.mode = Mode::input;
  bool data = false;
  if (const HostResult result = read_into(files_, channel, data);
      result != HostResult::ok) {
    // The channel stays open, at its end.
    channel.buffer_fill = 0;
    channel.buffer_left = 0;
    raise_host_failure(result, FileStep::read, "read", host_name);
  }
}

void Channels::open_channel(int number, std::string_view name, Mode mode,
                            ReadObserver* observer) {
  assert(mode == Mode::input || mode == Mode::output);
  const FileName parsed = parse_file_name(name, true);
  Channel& channel = add_record(number);
  channel.name = parsed;
  if (mode == Mode::input) {
    channel.observer = observer;
  }

  // The host knows no file of the empty name: it opens as a missing file
  // and cannot be created.
  const std::string host_name = parsed.host_name();
  if (mode == Mode::input) {
    open_input_file(channel, host_name);
    return;
  }
  if (is_open(parsed)) {
    raise_error(kFileAlreadyOpen);
  }
  if (host_name.empty()) {
    raise_error(kTooManyFiles);
  }
  // The file is created anew, and only by this open: whatever stands under
  // the name goes first, and the create fails if anything came back
  // meanwhile.
  if (const HostResult result = files_.remove(host_name);
      result != HostResult::ok && result != HostResult::not_found) {
    raise_host_failure(result, FileStep::create, "remove the old", host_name);
  }
  host::FileId file = -1;
  if (const HostResult result = files_.create_empty(host_name, file);
      result != HostResult::ok) {
    raise_host_failure(result, FileStep::create, "create", host_name);
  }
  channel.file = file;
  channel.mode = mode;
}

void Channels::open_input_as(int number, std::string_view host_name) {
  open_input_file(add_record(number), std::string(host_name));
}

bool Channels::load_record(Channel& channel) {
  bool data = false;
  if (const HostResult result = read_into(files_, channel, data);
      result != HostResult::ok) {
    raise_host_failure(result, FileStep::read, "read",
                       channel.name.host_name());
  }
  return data;
}

std::span<const std::uint8_t> Channels::input_at_hand(const Channel& channel) {
  assert(channel.mode == Mode::input);
  if (channel.buffer_fill == 0) {
    return {};
  }
  // The record under way is the last one loaded, next_record - 1; with no
  // byte left in it, the bytes go on in the next one.
  const std::size_t at = channel.buffer_left > 0 ? next_position(channel) : 0;
  const std::uint32_t first =
      channel.buffer_left > 0 ? channel.next_record - 1 : channel.next_record;
  const std::span<const std::uint8_t> records =
      files_.records_at_hand(channel.file, first);
  return records.size() > at ? records.subspan(at)
                             : std::span<const std::uint8_t>{};
}

std::span<const std::uint8_t> Channels::bytes_in_memory(
    const Channel& channel) {
  std::span<const std::uint8_t> bytes = input_at_hand(channel);
  if (bytes.empty() && channel.buffer_left > 0) {
    bytes = std::span<const std::uint8_t>(channel.record_buffer)
                .subspan(next_position(channel));
  }
  // Nothing at or past the limit is served.
  if (channel.limit != Channel::kNoLimit) [[unlikely]] {
    const std::uint64_t at = input_position(channel);
    const std::uint64_t room = channel.limit > at ? channel.limit - at : 0;
    bytes = bytes.first(
        static_cast<std::size_t>(std::min<std::uint64_t>(room, bytes.size())));
  }
  return bytes;
}

void Channels::take_at_hand(Channel& channel,
                            std::span<const std::uint8_t> at_hand,
                            std::size_t n) {
  assert(n <= at_hand.size());
  if (n == 0) {
    return;
  }
  if (channel.observer != nullptr) [[unlikely]] {
    channel.observer->taking_in_place(channel, at_hand, n);
  }
  // Positions counted from the start of the record under way: at_hand
  // starts at its next byte, which with none left is the next record's
  // first.
  const std::size_t start = kRecordSize - channel.buffer_left;
  const std::size_t end = start + n;
  // The record of the last byte taken, counted from the record under way.
  const std::size_t last = (end - 1) / kRecordSize;
  if (last > 0) {
    std::memcpy(channel.record_buffer.data(),
                at_hand.data() + (last * kRecordSize - start), kRecordSize);
    channel.next_record += static_cast<std::uint32_t>(last);
  }
  channel.buffer_left =
      static_cast<std::uint8_t>((last + 1) * kRecordSize - end);
}

void Channels::move_input(Channel& channel, std::uint64_t byte) {
  channel.next_record = static_cast<std::uint32_t>(byte / kRecordSize);
  channel.buffer_fill = 0;
  channel.buffer_left = 0;
  if (load_record(channel)) {
    channel.buffer_left =
        static_cast<std::uint8_t>(kRecordSize - byte % kRecordSize);
  }
}

void Channels::cut_after_records(Channel& channel) {
  if (const HostResult r = files_.cut(
          channel.file, std::uint64_t{channel.next_record} * kRecordSize);
      r != HostResult::ok) {
    raise_host_failure(r, FileStep::write_record, "write",
                       channel.name.host_name());
  }
}

void Channels::write_bytes(Channel& channel, const std::uint8_t* bytes,
                           std::size_t n) {
  // A full record is written only when a byte is to follow it.
  std::size_t fill = channel.buffer_fill;
  std::size_t done = 0;
  for (;;) {
    const std::size_t k = std::min(n - done, kRecordSize - fill);
    copy_bytes(channel.record_buffer.data() + fill, bytes + done, k);
    done += k;
    fill += k;
    if (done == n) {
      break;
    }
    channel.buffer_fill = static_cast<std::uint8_t>(fill);
    if (const ErrorCode code = write_buffer(*this, files_, channel);
        code != 0) {
      raise_error(code);
    }
    fill = 0;
  }
  channel.buffer_fill = static_cast<std::uint8_t>(fill);
}

void Channels::write_line_across(Channel& channel, std::string_view text,
                                 bool end_follows) {
  const std::size_t n = text.size();
  assert(n <= Word::kMaxLength);
  if (end_follows && n > 16) {
    move_long_across(*this, files_, channel,
                     reinterpret_cast<const std::uint8_t*>(text.data()), n + 2);
    return;
  }
  // The line and its CR LF, with room for a move of 16 bytes that ends at
  // its start or starts at its end.
  std::array<std::uint8_t, 16 + Word::kMaxLength + 2 + 16> stage;
  std::uint8_t* const line = stage.data() + 16;
  std::memcpy(line, text.data(), 16);
  if (n > 16) {
    copy_bytes(line, text.data(), n);
  }
  line[n] = '\r';
  line[n + 1] = '\n';
  move_across<true>(*this, files_, channel, line, n + 2);
}

ErrorCode Channels::close_channel(Channel& channel, bool write_out) {
  ErrorCode code = 0;
  if (channel.mode == Mode::output) {
    if (channel.buffer_fill == kRecordSize) {
      code = write_buffer(*this, files_, channel);
    }
    if (code == 0) {
      channel.record_buffer[channel.buffer_fill++] = kEndMark;
      code = write_buffer(*this, files_, channel);
    }
    if (code == 0 && write_out) {
      if (const HostResult result = files_.write_out(channel.file);
          result != HostResult::ok) {
        code = note_host_failure(result, FileStep::write_out, "write out",
                                 channel.name.host_name());
      }
    }
    // The host may only now find that earlier records did not reach the
    // device; that must not pass for a complete file.
    if (channel.file >= 0) {
      if (const HostResult result = files_.close(channel.file);
          result != HostResult::ok && code == 0) {
        code = note_host_failure(result, FileStep::write_out, "write out",
                                 channel.name.host_name());
      }
    }
  } else if (channel.file >= 0) {
    files_.close(channel.file);  // nothing of an input file is lost
  }
  remove_from_list(channel);
  return code;
}

void Channels::remove_from_list(const Channel& channel) {
  for (auto it = list_.begin(); it != list_.end(); ++it) {
    if (&*it == &channel) {
      by_number_[channel.number] = nullptr;
      list_.erase(it);
      return;
    }
  }
  assert(false && "channel not in the list");
}

ErrorCode Channels::close_list(bool write_out, bool stop_at_failure) {
  ErrorCode first_failure = 0;
  while (!list_.empty()) {
    Channel& channel = list_.front();
    if (channel.mode == Mode::none) {
      remove_from_list(channel);
      continue;
    }
    if (const ErrorCode code = close_channel(channel, write_out); code != 0) {
      if (stop_at_failure) {
        return code;
      }
      first_failure = first_failure != 0 ? first_failure : code;
    }
  }
  return first_failure;
}

void Channels::close_all_channels() {
  if (const ErrorCode code = close_list(false, true); code != 0) {
    raise_error(code);
  }
}

void Channels::close_all_and_reset() {
  if (const ErrorCode code = close_list(true, true); code != 0) {
    raise_error(code);
  }
  if (const HostResult result = files_.write_out_directory();
      result != HostResult::ok) {
    raise_host_failure(result, FileStep::other, "write out", ".");
  }
}

ErrorCode Channels::note_host_failure(HostResult result, FileStep step,
                                      const char* action, std::string_view file,
                                      std::string_view to) {
  const ErrorCode code = error_code_of(result, step);
  note_ = FailureNote{action, std::string(file), std::string(to), code,
                      files_.reason_of(result)};
  return code;
}

void Channels::raise_host_failure(HostResult result, FileStep step,
                                  const char* action, std::string_view file,
                                  std::string_view to) {
  raise_error(note_host_failure(result, step, action, file, to));
}

void Channels::raise_noted(ErrorCode code, const char* action,
                           std::string_view file, std::string_view to,
                           std::string_view reason) {
  note_ = FailureNote{action, std::string(file), std::string(to), code,
                      std::string(reason)};
  raise_error(code);
}

bool Channels::close_all_at_end() {
  return close_list(false, false) == 0;
}

bool Channels::is_open(const FileName& name) const {
  for (const Channel& channel : list_) {
    if (channel.mode != Mode::none && channel.name == name) {
      return true;
    }
  }
  return false;
}

}  // namespace dictmerge
