#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "files/channels.h"
#include "files/field_bytes.h"
#include "files/line_sink.h"
#include "files/word.h"

namespace dictmerge {

// The size of the line at `p` when it reads as its own Word: 1 to 254 bytes
// and CR LF, no field stop among the bytes, a first byte that is neither a
// blank nor a double quote and a last byte that is not a blank. It must lie
// before `end`, and so must 17 bytes from the start of each piece of 16 that
// is looked at, so that 16 bytes may be read from the line's start. 0 for
// any other line.
[[gnu::always_inline]] inline std::size_t plain_line_at(
    const std::uint8_t* p, const std::uint8_t* end) {
  constexpr std::size_t kRoom = 17;
  constexpr std::size_t kLongest = 254;  // a field ends at 255 bytes
  std::size_t size = 0;
  unsigned stops = 0;
  // Looked at one piece after another, not unrolled: most lines end in the
  // first piece, and the loop that reads is smaller for it.
#pragma GCC unroll 1
  while (size <= kLongest) {
    if (static_cast<std::size_t>(end - p) < size + kRoom) {
      return 0;
    }
    stops = field_stops_of_16(p + size);
    if (stops != 0) {
      break;
    }
    size += 16;
  }
  if (stops == 0) {
    return 0;
  }
  size += static_cast<std::size_t>(std::countr_zero(stops));
  // CR LF looked at as one 16-bit number, and the blank and the quote
  // (0x20 and 0x22) as the bytes that are 0x22 with bit 1 set.
  constexpr auto kLineEnd =
      std::bit_cast<std::uint16_t>(std::array<std::uint8_t, 2>{'\r', '\n'});
  std::uint16_t line_end;
  std::memcpy(&line_end, p + size, 2);
  if (size == 0 || size > kLongest || line_end != kLineEnd ||
      (p[0] | 2) == '"' || p[size - 1] == ' ') {
    return 0;
  }
  return size;
}

// The words of one input channel, as read_word reads them into `variable`,
// served where they lie. A line that is its own Word is served in place:
// a view into the bytes the channel has in memory (the host's records held
// at hand, or else the record under way). Any other word is read by the
// whole scan into the variable. The channel moves on over what was served
// in place when the source settles: before any record load and when it is
// destroyed, it stands where reading byte by byte would have left it, with
// the last word in the variable.
class WordSource {
 public:
  // The words of the channel of that number, whose last word read is in
  // `variable`. Before a record load, the lines waiting in `sink` (if any)
  // are moved, as they may lie in the memory that the load replaces.
  WordSource(Channels& channels, int number, Word& variable,
             LineSink* sink = nullptr);
  ~WordSource() { settle(); }
  WordSource(const WordSource&) = delete;
  WordSource& operator=(const WordSource&) = delete;

  // read_word of the next word, with the same failures at the same points;
  // after a failure the word is the one before.
  [[gnu::always_inline]] void read() {
    if (const std::size_t size = plain_line_at(next_, end_); size != 0) {
      word_ = {reinterpret_cast<const char*>(next_), size};
      in_place_ = true;
      next_ += size + 2;
      return;
    }
    read_in_full();
  }
  // The word last read: valid until the next read, at_end or settle. 16
  // bytes may be read from its start.
  std::string_view word() const { return word_; }
  // True when the word lies in the channel's bytes, followed by its CR LF.
  bool in_place() const { return in_place_; }

  // end_of_file == -1: true at the end of the data. Takes no byte. Raises
  // 52, 54 and 70-72 from a record load.
  [[gnu::always_inline]] bool at_end() {
    // A byte in memory that is not the end mark is data to come.
    if (next_ != end_ && *next_ != kEndMark) {
      return false;
    }
    return at_end_in_full();
  }

  // Moves the channel on over the bytes served in place, and puts the word
  // into the variable. Never raises.
  void settle();

 private:
  [[gnu::noinline]] void read_in_full();
  [[gnu::noinline]] bool at_end_in_full();
  // Before a record load: settles, and moves the sink's waiting lines.
  void prepare_load();
  // Takes the view of the bytes in memory from the channel's next byte on.
  void look();

  // A look that found no line in place is followed by this many reads that
  // do not look: where the words are not plain lines (blanks, commas,
  // quotes, line ends of LF alone), looking would cost more than it saves.
  static constexpr std::uint8_t kReadsWithoutLook = 16;

  Channels& channels_;
  int number_;
  Channel* channel_;  // open for input, or nullptr
  Word& variable_;
  LineSink* sink_;
  // The view that the last look took: served in place up to next_.
  std::span<const std::uint8_t> view_;
  const std::uint8_t* next_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  bool looked_ = false;
  std::uint8_t reads_without_look_ = 0;
  std::string_view word_;
  bool in_place_ = false;
};

}  // namespace dictmerge
