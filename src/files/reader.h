#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "files/channels.h"
#include "files/word.h"

namespace dictmerge {

namespace detail {

// The common line read at once into `variable`: the next byte starts a
// field of bytes above the blanks, quotes and separators, and its CR LF
// follows in the record under way. Scanning it and turning it into a Word
// would give the same Word and leave the channel the same. Otherwise takes
// nothing and gives false.
[[gnu::always_inline]] inline bool read_plain_line(Channel& channel,
                                                   Word& variable) {
  if (channel.buffer_left == 0) {
    return false;
  }
  const std::size_t start = next_position(channel);
  const std::uint8_t* const record = channel.record_buffer.data();
  const std::size_t end = next_low_byte(channel, start);
  // The field is not empty, and CR LF ends it within the record.
  if (end == start || !line_end_at(channel, end)) {
    return false;
  }
  if (start + 16 <= kRecordSize) {
    variable.assign_with_room(record + start, end - start);
  } else {
    variable.assign(record + start, end - start);
  }
  channel.buffer_left = static_cast<std::uint8_t>(kRecordSize - end - 2);
  return true;
}

// read_word after read_plain_line has found no plain line in the record
// under way: by the whole scan, loading the next record when it is needed.
void read_word_in_full(Channels& channels, int number, Word& variable);

}  // namespace detail

// The lines of input bytes in memory (as Channels::input_at_hand gives
// them) whose Word is the line itself: 1 to 254 bytes from kFirstPlainByte
// on, then CR LF.
class PlainLinesAtHand {
 public:
  explicit PlainLinesAtHand(std::span<const std::uint8_t> bytes)
      : first_(bytes.data()),
        next_(bytes.data()),
        end_(bytes.data() + bytes.size()) {}

  // Takes the next line when it is such a line and lies in the view with
  // bytes to spare: 17 from the start of each piece of 16 that is looked
  // at. Gives its text, from whose start 16 bytes may be read. Otherwise
  // takes nothing and gives false.
  [[gnu::always_inline]] bool next(std::string_view& text) {
    if (!room_from(0)) {
      return false;
    }
    std::size_t size = plain_run_of_16(next_);
    // A longer line is looked at 16 bytes at a time, as far as the view
    // goes.
    while (size % 16 == 0 && size != 0) {
      if (size >= kLongest || !room_from(size)) {
        return false;
      }
      const std::size_t more = plain_run_of_16(next_ + size);
      size += more;
      if (more < 16) {
        break;
      }
    }
    if (size == 0 || size > kLongest || next_[size] != '\r' ||
        next_[size + 1] != '\n') {
      return false;
    }
    text = {reinterpret_cast<const char*>(next_), size};
    next_ += size + 2;
    return true;
  }

  // The bytes taken so far.
  std::size_t taken() const { return static_cast<std::size_t>(next_ - first_); }

 private:
  static constexpr std::size_t kRoom = 17;
  // The longest line that is read as its bytes: a field ends at 255 bytes.
  static constexpr std::size_t kLongest = 254;
  const std::uint8_t* first_;
  const std::uint8_t* next_;
  const std::uint8_t* end_;

  // True when kRoom bytes from `at` bytes past the next one are in view.
  bool room_from(std::size_t at) const {
    return static_cast<std::size_t>(end_ - next_) >= at + kRoom;
  }
};

// Reads the next field of the input channel and only then assigns it to
// `variable`. Raises 52 (no channel open under the number), 62 "Input past
// end" (an output channel, or the end of data before the first byte that is
// not a blank), and 70-72 from a record load; a failed read leaves
// `variable` as it was.
[[gnu::always_inline]] inline void read_word(Channels& channels, int number,
                                             Word& variable) {
  Channel* const channel = channels.find_channel(number);
  if (channel != nullptr && channel->mode == Mode::input &&
      detail::read_plain_line(*channel, variable)) {
    return;
  }
  detail::read_word_in_full(channels, number, variable);
}

// read_word on a channel found open for input under its number.
[[gnu::always_inline]] inline void read_word_on(Channels& channels,
                                                Channel& channel,
                                                Word& variable) {
  if (!detail::read_plain_line(channel, variable)) {
    detail::read_word_in_full(channels, channel.number, variable);
  }
}

// -1 when the input channel is at its end, 0 otherwise. Takes no byte; may
// load the next record. Raises 52, 54 (an output channel) and 70-72.
std::int16_t end_of_file(Channels& channels, int number);

// The steps of a read, on the channel itself.
// Gives the next byte (0-255), or -1 at the end of data.
int read_byte(Channels& channels, Channel& channel);
// Gives back the byte that the last read_byte delivered.
void unread_byte(Channel& channel);
// Scans one field into the shared field text. Raises 62 at the end of data
// before the first byte that is not a blank.
void scan_field(Channels& channels, Channel& channel);
// Turns the shared field text into a Word.
void field_to_word(Word& out);

}  // namespace dictmerge
