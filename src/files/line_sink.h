#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "files/byte_copy.h"
#include "files/channels.h"

namespace dictmerge {

// For a source or a sink that need not tell which step failed.
struct NoMark {
  void operator()() const {}
};

// The lines of one output channel: each word written as its bytes and CR
// LF. Lines that lie one after another in memory with their CR LF (as a
// WordSource serves them in place) wait, and go into the output record as
// one move while they fit the record under way; such a move never raises.
// A line that does not fit is written at once, writing the record out on
// the way, so that a failure belongs to the write of that line.
//
// The parts that are not inline take what they need by value, so that a
// sink that is a local variable is never seen from outside and may be
// kept in registers while the record's bytes are written.
class LineSink {
 public:
  // The lines of the channel of that number, which should be open for
  // output; where it is not, each write raises what selecting it raises.
  LineSink(Channels& channels, int number)
      : channels_(&channels),
        number_(number),
        output_(open_output(channels, number)) {}
  [[gnu::always_inline]] ~LineSink() { move_waiting_seldom(); }
  LineSink(const LineSink&) = delete;
  LineSink& operator=(const LineSink&) = delete;

  // Writes the text (at most 255 bytes, from whose start 16 bytes may be
  // read) and CR LF. `in_place`: its CR LF follows the text in memory, which
  // stays as it is until move_waiting. Raises 52 and 54 (the channel is not
  // open for output) and the failures of writing a record out: 61, 57, 67,
  // 70-72; `mark` is called first, and only where the write may raise.
  template <typename Mark = NoMark>
  [[gnu::always_inline]] void write_line(std::string_view text, bool in_place,
                                         Mark mark = {}) {
    if (output_ == nullptr) [[unlikely]] {
      mark();
      output_ = &channels_->output_channel(number_);
      in_place = false;
    }
    Channel& output = *output_;
    const auto* const bytes =
        reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t size = text.size() + 2;
    if (in_place && bytes == waiting_end_ && size <= waiting_room_) {
      waiting_end_ += size;
      waiting_room_ -= size;
      return;
    }
    move_waiting();
    const std::size_t fill = output.buffer_fill;
    if (fill + size > kRecordSize) [[unlikely]] {
      mark();
      channels_->write_line_across(output, text, in_place);
      return;
    }
    if (in_place) {
      waiting_ = bytes;
      waiting_end_ = bytes + size;
      waiting_room_ = kRecordSize - fill - size;
      return;
    }
    std::uint8_t* const to = output.record_buffer.data() + fill;
    if (text.size() <= 14 && fill + 16 <= kRecordSize) {
      copy_up_to_16(to, bytes, text.size());  // one move, whatever the size
    } else {
      copy_bytes(to, bytes, text.size());
    }
    to[text.size()] = '\r';
    to[text.size() + 1] = '\n';
    output.buffer_fill = static_cast<std::uint8_t>(fill + size);
  }

  // Writes lines that lie in memory with their CR LF, after the lines
  // waiting: write_line of each in turn, with the same failures, but moved
  // as one run of bytes. `mark` as for write_line.
  template <typename Mark = NoMark>
  void write_lines(std::span<const std::uint8_t> lines, Mark mark = {}) {
    if (output_ == nullptr) [[unlikely]] {
      mark();
      output_ = &channels_->output_channel(number_);
    }
    move_waiting();
    if (output_->buffer_fill + lines.size() > kRecordSize) {
      mark();
    }
    channels_->write_bytes(*output_, lines.data(), lines.size());
  }

  // The waiting lines into the output record, where they fit. Never raises.
  [[gnu::always_inline]] void move_waiting() { move_waiting_by<put_lines>(); }
  // move_waiting where lines seldom wait: their copy is made out of line.
  [[gnu::always_inline]] void move_waiting_seldom() {
    move_waiting_by<move_lines>();
  }

 private:
  template <auto kPut>
  [[gnu::always_inline]] void move_waiting_by() {
    if (waiting_ != waiting_end_) {
      kPut(*output_, waiting_,
           static_cast<std::size_t>(waiting_end_ - waiting_));
      waiting_ = waiting_end_;
    }
    waiting_room_ = 0;  // whatever is written next, nothing joins these
  }
  // Lines with their CR LF into the output record, where they fit.
  [[gnu::always_inline]] static void put_lines(Channel& output,
                                               const std::uint8_t* lines,
                                               std::size_t size) {
    copy_bytes(output.record_buffer.data() + output.buffer_fill, lines, size);
    output.buffer_fill = static_cast<std::uint8_t>(output.buffer_fill + size);
  }
  [[gnu::noinline]] static void move_lines(Channel& output,
                                           const std::uint8_t* lines,
                                           std::size_t size);
  // The channel of that number when it is open for output, or nullptr.
  static Channel* open_output(Channels& channels, int number);

  Channels* channels_;
  int number_;
  Channel* output_;  // open for output, or nullptr
  // The waiting lines, with their CR LF, and the bytes that the record
  // under way has room for after them.
  const std::uint8_t* waiting_ = nullptr;
  const std::uint8_t* waiting_end_ = nullptr;
  std::size_t waiting_room_ = 0;
};

}  // namespace dictmerge
