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
#include "files/reader.h"
#include "files/word.h"

namespace dictmerge {

inline constexpr std::size_t kPlainLineRoom = 17;
inline constexpr std::size_t kLongestPlainLine = 254;  // a field ends at 255

// `size` when the `size` bytes at `p` that hold no field stop are a line
// that reads as its own Word: 1 to 254 bytes and CR LF, a first byte that
// is neither a blank nor a double quote and a last byte that is not a
// blank; else 0.
[[gnu::always_inline]] inline std::size_t plain_line_of(const std::uint8_t* p,
                                                        std::size_t size) {
  // CR LF looked at as one 16-bit number, and the blank and the quote
  // (0x20 and 0x22) as the bytes that are 0x22 with bit 1 set.
  constexpr auto kLineEnd =
      std::bit_cast<std::uint16_t>(std::array<std::uint8_t, 2>{'\r', '\n'});
  std::uint16_t line_end;
  std::memcpy(&line_end, p + size, 2);
  if (size == 0 || size > kLongestPlainLine || line_end != kLineEnd ||
      (p[0] | 2) == '"' || p[size - 1] == ' ') {
    return 0;
  }
  return size;
}

// plain_line_at for a line with no field stop in its first 16 bytes.
[[gnu::noinline]] std::size_t plain_long_line_at(const std::uint8_t* p,
                                                 const std::uint8_t* end);

// The size of the line at `p` when it reads as its own Word (plain_line_of),
// or 0. It must lie before `end`, and so must 17 bytes from the start of
// each piece of 16 that is looked at, so that 16 bytes may be read from the
// line's start.
[[gnu::always_inline]] inline std::size_t plain_line_at(
    const std::uint8_t* p, const std::uint8_t* end) {
  if (static_cast<std::size_t>(end - p) < kPlainLineRoom) {
    return 0;
  }
  // Most lines end in the first piece of 16; the longer ones are looked at
  // out of line, so that the loops that read stay small.
  const unsigned stops = field_stops_of_16(p);
  if (stops == 0) [[unlikely]] {
    return plain_long_line_at(p, end);
  }
  return plain_line_of(p, static_cast<std::size_t>(std::countr_zero(stops)));
}

// The words of one input channel, as read_word reads them into `variable`,
// served where they lie. A line that is its own Word is served in place:
// a view into the bytes the channel has in memory (the host's records held
// at hand, or else the record under way). Any other word is read by the
// whole scan into the variable. The channel moves on over what was served
// in place when the source settles: before any record load and when it is
// destroyed, it stands where reading byte by byte would have left it, with
// the last word in the variable.
//
// What a read changes is held in the source itself, and the parts that are
// not inline take it by value and give it back: a source that is a local
// variable is never seen from outside, so the compiler may keep it in
// registers while the bytes of the records are written.
class WordSource {
 public:
  // The words of the channel of that number, whose last word read is in
  // `variable`.
  WordSource(Channels& channels, int number, Word& variable)
      : state_(started(channels, number, variable)) {}
  [[gnu::always_inline]] ~WordSource() { settle(); }
  WordSource(const WordSource&) = delete;
  WordSource& operator=(const WordSource&) = delete;

  // read_word of the next word, with the same failures at the same points;
  // after a failure the word is the one before. At the channel's limit,
  // throws LaneEnd instead, settled, having read nothing. Before a record load,
  // the lines waiting in `sink` are moved, as they may lie in the memory that
  // the load replaces. `mark` is called first, and only where the read may
  // raise.
  template <typename Mark = NoMark>
  [[gnu::always_inline]] void read(LineSink& sink, Mark mark = {}) {
    if (read_in_place()) [[likely]] {
      return;
    }
    const bool found_none = state_.looked && state_.next == state_.view.data();
    prepare_load(sink);
    mark();
    state_ = read_in_full(state_, found_none);
  }
  // read of the next word where it is a line in place; false, having read
  // nothing, where it is not.
  [[gnu::always_inline]] bool read_in_place() {
    const std::size_t size = plain_line_at(state_.next, state_.end);
    if (size == 0) {
      return false;
    }
    state_.word = {reinterpret_cast<const char*>(state_.next), size};
    state_.in_place = true;
    state_.next += size + 2;
    return true;
  }

  // The plain lines in memory that follow the word last read, taken as
  // read_in_place takes them one by one: the last of them is the word read.
  // Gives their bytes with their CR LF, and adds their number to `lines`;
  // empty, having read nothing, where the next line is not in place.
  std::span<const std::uint8_t> read_lines_in_place(std::size_t& lines) {
    const std::uint8_t* const first = state_.next;
    std::size_t taken = 0;
    while (read_in_place()) {
      ++taken;
    }
    lines += taken;
    return {first, static_cast<std::size_t>(state_.next - first)};
  }

  // The word last read: valid until the next read, at_end or settle. 16
  // bytes may be read from its start.
  std::string_view word() const { return state_.word; }
  // True when the word lies in the channel's bytes, followed by its CR LF.
  bool in_place() const { return state_.in_place; }

  // end_of_file == -1: true at the end of the data. Takes no byte. Raises
  // 52, 54 and 70-72 from a record load, before which the lines waiting in
  // `sink` are moved; `mark` as for read.
  template <typename Mark = NoMark>
  [[gnu::always_inline]] bool at_end(LineSink& sink, Mark mark = {}) {
    // A byte in memory that is not the end mark is data to come.
    if (state_.next != state_.end && *state_.next != kEndMark) [[likely]] {
      return false;
    }
    prepare_load(sink);
    mark();
    return end_of_file(*state_.channels, state_.number) == -1;
  }

  // Moves the channel on over the bytes served in place, and puts the word
  // into the variable. Never raises.
  [[gnu::always_inline]] void settle() {
    if (state_.looked) {
      state_ = settled(state_);
    }
  }

 private:
  struct State {
    Channels* channels;
    int number;
    Channel* channel;  // open for input, or nullptr
    Word* variable;
    // The view that the last look took: served in place up to next.
    std::span<const std::uint8_t> view;
    const std::uint8_t* next = nullptr;
    const std::uint8_t* end = nullptr;
    bool looked = false;
    bool in_place = false;
    std::uint8_t reads_without_look = 0;
    std::string_view word;
  };

  // Before a record load: settles, and moves the sink's waiting lines.
  [[gnu::always_inline]] void prepare_load(LineSink& sink) {
    settle();
    sink.move_waiting_seldom();
  }
  [[nodiscard]] static State started(Channels& channels, int number,
                                     Word& variable);
  // The read of a settled source by the whole scan; `found_none`: the look
  // before found no line in place.
  [[gnu::noinline, nodiscard]] static State read_in_full(State state,
                                                         bool found_none);
  [[gnu::noinline, nodiscard]] static State settled(State state);
  // Takes the view of the bytes in memory from the channel's next byte on.
  static void look(State& state);

  // A look that found no line in place is followed by this many reads that
  // do not look: where the words are not plain lines (blanks, commas,
  // quotes, line ends of LF alone), looking would cost more than it saves.
  static constexpr std::uint8_t kReadsWithoutLook = 16;

  State state_;
};

}  // namespace dictmerge
