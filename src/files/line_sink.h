#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "files/byte_copy.h"
#include "files/channels.h"

namespace dictmerge {

// The lines of one output channel: each word written as its bytes and CR
// LF. Lines that lie one after another in memory with their CR LF (as a
// WordSource serves them in place) wait, and go into the output record as
// one move while they fit the record under way; such a move never raises.
// A line that does not fit is written at once, writing the record out on
// the way, so that a failure belongs to the write of that line.
class LineSink {
 public:
  // The lines of the channel of that number, which should be open for
  // output; where it is not, each write raises what selecting it raises.
  LineSink(Channels& channels, int number);
  ~LineSink() { move_waiting(); }
  LineSink(const LineSink&) = delete;
  LineSink& operator=(const LineSink&) = delete;

  // Writes the text (at most 255 bytes, from whose start 16 bytes may be
  // read) and CR LF. `in_place`: its CR LF follows the text in memory, which
  // stays as it is until move_waiting. Raises 52 and 54 (the channel is not
  // open for output) and the failures of writing a record out: 61, 57, 67,
  // 70-72.
  [[gnu::always_inline]] void write_line(std::string_view text, bool in_place) {
    Channel* const output = output_;
    if (output == nullptr) {
      write_to_unopened(text);
      return;
    }
    const auto* const bytes =
        reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t size = text.size() + 2;
    if (in_place && bytes == waiting_end_ && size <= waiting_room_) {
      waiting_end_ += size;
      waiting_room_ -= size;
      return;
    }
    move_waiting();
    const std::size_t fill = output->buffer_fill;
    if (fill + size > kRecordSize) {
      write_across(*output, text, in_place);
      return;
    }
    if (in_place) {
      waiting_ = bytes;
      waiting_end_ = bytes + size;
      waiting_room_ = kRecordSize - fill - size;
      return;
    }
    std::uint8_t* const to = output->record_buffer.data() + fill;
    if (text.size() <= 14 && fill + 16 <= kRecordSize) {
      copy_up_to_16(to, bytes, text.size());  // one move, whatever the size
    } else {
      copy_bytes(to, bytes, text.size());
    }
    to[text.size()] = '\r';
    to[text.size() + 1] = '\n';
    output->buffer_fill = static_cast<std::uint8_t>(fill + size);
    output->column = 0;
  }

  // The waiting lines into the output record, where they fit. Never raises.
  [[gnu::always_inline]] void move_waiting() {
    if (waiting_ != waiting_end_) {
      Channel& output = *output_;
      const auto size = static_cast<std::size_t>(waiting_end_ - waiting_);
      copy_bytes(output.record_buffer.data() + output.buffer_fill, waiting_,
                 size);
      output.buffer_fill = static_cast<std::uint8_t>(output.buffer_fill + size);
      output.column = 0;  // after the last CR
      waiting_ = waiting_end_;
    }
    waiting_room_ = 0;  // whatever is written next, nothing joins these
  }

 private:
  // A line that does not fit the record under way, in the pieces that the
  // records take.
  [[gnu::noinline]] void write_across(Channel& output, std::string_view text,
                                      bool in_place);
  [[gnu::noinline]] void write_to_unopened(std::string_view text);

  Channels& channels_;
  int number_;
  Channel* output_;  // open for output, or nullptr
  // The waiting lines, with their CR LF, and the bytes that the record
  // under way has room for after them.
  const std::uint8_t* waiting_ = nullptr;
  const std::uint8_t* waiting_end_ = nullptr;
  std::size_t waiting_room_ = 0;
};

}  // namespace dictmerge
