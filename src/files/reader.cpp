#include "files/reader.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstring>

#include "errors/failure.h"
#include "files/field_bytes.h"

namespace dictmerge {

namespace {

constexpr int kEndOfData = -1;

// The bytes of the field being read, shared by every read of a thread (the
// lanes of a run read on threads of their own).
constexpr std::size_t kFieldLimit = Word::kMaxLength;
thread_local std::array<std::uint8_t, kFieldLimit> field_text;
thread_local std::size_t field_length = 0;

// The next byte of the channel, or kEndOfData. The end mark ends the data
// for good; the next record is loaded only when a byte beyond the buffer is
// needed.
inline int take_byte(Channels& channels, Channel& channel) {
  for (;;) {
    if (channel.buffer_left > 0) {
      const std::uint8_t byte = channel.record_buffer[next_position(channel)];
      --channel.buffer_left;
      if (byte == kEndMark) {
        channel.buffer_fill = 0;
        channel.buffer_left = 0;
        return kEndOfData;
      }
      return byte;
    }
    if (channel.buffer_fill == 0 || !channels.load_record(channel)) {
      return kEndOfData;
    }
  }
}

inline void give_back(Channel& channel) {
  assert(channel.buffer_left < kRecordSize);
  ++channel.buffer_left;
}

// Appends a byte to the field; true when the field is full.
inline bool collect(int byte) {
  assert(field_length < kFieldLimit);
  field_text[field_length++] = static_cast<std::uint8_t>(byte);
  return field_length == kFieldLimit;
}

// After a CR: an LF right behind it belongs to the line end.
inline void finish_line_end(Channels& channels, Channel& channel) {
  const int byte = take_byte(channels, channel);
  if (byte != kEndOfData && byte != kLineFeed) {
    give_back(channel);
  }
}

void scan_quoted(Channels& channels, Channel& channel) {
  collect(kQuote);
  for (;;) {
    const int byte = take_byte(channels, channel);
    if (byte == kEndOfData) {
      return;
    }
    if (byte == kQuote) {
      break;
    }
    if (byte != kNul && collect(byte)) {
      return;
    }
  }
  int byte;
  do {
    byte = take_byte(channels, channel);
  } while (byte == kSpace);
  if (byte == kEndOfData || byte == kComma) {
    return;
  }
  if (byte == kReturn) {
    finish_line_end(channels, channel);
    return;
  }
  give_back(channel);
}

// Takes the bytes of the record under way that would each be collected as
// they come (up to the next field stop), at once and only up to the field's
// limit; true when the field is full.
bool collect_plain_run(Channel& channel) {
  if (channel.buffer_left == 0) {
    return false;
  }
  const std::uint8_t* const record = channel.record_buffer.data();
  const std::uint8_t* const from = record + next_position(channel);
  const std::size_t run = static_cast<std::size_t>(
      next_field_stop(from, record + kRecordSize) - from);
  const std::size_t n = std::min(run, kFieldLimit - field_length);
  std::memcpy(field_text.data() + field_length, from, n);
  field_length += n;
  channel.buffer_left = static_cast<std::uint8_t>(channel.buffer_left - n);
  return field_length == kFieldLimit;
}

// `byte` is the first byte of the field, already taken.
void scan_unquoted(Channels& channels, Channel& channel, int byte) {
  for (;;) {
    if (byte == kEndOfData || byte == kComma) {
      return;
    }
    if (byte == kReturn) {
      finish_line_end(channels, channel);
      return;
    }
    if (byte == kLineFeed) {
      // A run of LFs is dropped, and so is a CR right behind it; whatever
      // follows is handled as any byte of the field.
      do {
        byte = take_byte(channels, channel);
      } while (byte == kLineFeed);
      if (byte == kReturn) {
        byte = take_byte(channels, channel);
      }
      continue;
    }
    if (byte != kNul && collect(byte)) {
      return;
    }
    if (collect_plain_run(channel)) {
      return;
    }
    byte = take_byte(channels, channel);
  }
}

}  // namespace

void scan_field(Channels& channels, Channel& channel) {
  int byte;
  do {
    byte = take_byte(channels, channel);
  } while (byte == kSpace);
  if (byte == kEndOfData) {
    raise_error(kInputPastEnd);
  }
  field_length = 0;
  if (byte == kQuote) {
    scan_quoted(channels, channel);
  } else {
    scan_unquoted(channels, channel, byte);
  }
}

void field_to_word(Word& out) {
  const std::uint8_t* const text = field_text.data();
  std::size_t first = 0;
  while (first < field_length &&
         (text[first] == kSpace || text[first] == kTab ||
          text[first] == kLineFeed)) {
    ++first;
  }
  std::size_t last = first;
  if (first < field_length && text[first] == kQuote) {
    ++first;
    last = first;
    while (last < field_length && text[last] != kQuote) {
      ++last;
    }
  } else {
    while (last < field_length && text[last] != kComma) {
      ++last;
    }
    while (last > first && text[last - 1] == kSpace) {
      --last;
    }
  }
  out.assign(text + first, last - first);
}

void read_word(Channels& channels, int number, Word& variable) {
  Channel* const channel = channels.find_channel(number);
  if (channel == nullptr) {
    raise_error(kBadFileNumber);
  }
  if (channel->mode == Mode::output) {
    raise_error(kInputPastEnd);
  }
  read_word_on(channels, *channel, variable);
}

void read_word_on(Channels& channels, Channel& channel, Word& variable) {
  scan_field(channels, channel);
  field_to_word(variable);
}

std::int16_t end_of_file(Channels& channels, int number) {
  Channel* const channel = channels.find_channel(number);
  if (channel == nullptr) {
    raise_error(kBadFileNumber);
  }
  if (channel->mode == Mode::output) {
    raise_error(kBadFileMode);
  }
  for (;;) {
    if (channel->buffer_fill == 0) {
      return -1;
    }
    if (channel->buffer_left > 0) {
      break;
    }
    channels.load_record(*channel);
  }
  return channel->record_buffer[next_position(*channel)] == kEndMark ? -1 : 0;
}

}  // namespace dictmerge
