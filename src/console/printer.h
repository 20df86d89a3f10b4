#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "console/console.h"
#include "console/single.h"
#include "errors/failure.h"
#include "files/channels.h"
#include "files/word.h"

namespace dictmerge {

enum class ItemKind { integer, single, text };
enum class Separator { none, zone, end };

// A print item's kind and value.
struct Item {
  ItemKind kind;
  std::int16_t integer = 0;
  Single single{};
  std::string_view text{};

  static Item of_integer(std::int16_t n) { return {ItemKind::integer, n}; }
  static Item of_single(const Single& s) { return {ItemKind::single, 0, s}; }
  static Item of_text(std::string_view t) { return {ItemKind::text, 0, {}, t}; }
};

// Print items on the selected output: the console or one channel. The same
// rules serve both: the fit test against the output's width and column,
// then the item, then its separator.
class Printer {
 public:
  Printer(Console& console, Channels& channels)
      : console_(console), channels_(channels) {}

  void select_console() { selected_ = nullptr; }
  void select_channel(Channel& channel) { selected_ = &channel; }
  Channel* selected_channel() const { return selected_; }

  // Prints one item with its separator. On a channel the bytes go through
  // write_byte and may raise its write failures.
  void print_item(const Item& item, Separator separator) {
    if (item.kind == ItemKind::text && separator == Separator::none) {
      print_text(item.text);
      return;
    }
    print_any_item(item, separator);
  }
  // print_item of a text with separator none.
  [[gnu::always_inline]] void print_text(std::string_view text) {
    // A text that fits the console row as it stands: the run's progress
    // letters.
    if (selected_ == nullptr &&
        text.size() <= std::size_t{kConsoleWidth} - console_.column()) {
      for (char c : text) {
        console_.put_char(static_cast<std::uint8_t>(c));
      }
      return;
    }
    print_any_item(Item::of_text(text), Separator::none);
  }
  // Ends the line on the selected output: CR on the console, CR LF on a
  // channel.
  void line_end();

  // The run's write of a Word (at most Word::kMaxLength bytes) to a channel,
  // a text item with separator end: the bytes, then CR LF.
  [[gnu::always_inline]] void print_line(Channel& channel,
                                         std::string_view text) {
    // A channel has no line width, so the fit test always passes.
    assert(channel.width == kNoLineLimit);
    const std::size_t fill = channel.buffer_fill;
    if (fill + text.size() + 2 <= kRecordSize) {
      // The line fits in the record under way: no record is written.
      copy_bytes(channel.record_buffer.data() + fill, text.data(), text.size());
      end_line_in_record(channel, text.size());
      return;
    }
    print_line_across_records(channel, text);
  }

  // print_line of a text from whose start 16 bytes may be read: a short
  // line in a record with room for 16 bytes is moved in one piece.
  [[gnu::always_inline]] void print_line_with_room(Channel& channel,
                                                   std::string_view text) {
    const std::size_t fill = channel.buffer_fill;
    if (text.size() <= 14 && fill + 16 <= kRecordSize) {
      copy_up_to_16(channel.record_buffer.data() + fill, text.data(),
                    text.size());
      end_line_in_record(channel, text.size());
      return;
    }
    print_line(channel, text);
  }
  // Whole lines, each ended by CR LF, as they stand in memory: what
  // print_line of each line's text writes.
  [[gnu::always_inline]] void print_lines(Channel& channel,
                                          const std::uint8_t* lines,
                                          std::size_t n) {
    const std::size_t fill = channel.buffer_fill;
    if (fill + n <= kRecordSize) {
      copy_bytes(channel.record_buffer.data() + fill, lines, n);
      channel.buffer_fill = static_cast<std::uint8_t>(fill + n);
      channel.column = 0;  // after the last CR
      return;
    }
    channels_.write_bytes(channel, lines, n);
  }
  Console& console() { return console_; }

 private:
  void print_any_item(const Item& item, Separator separator);
  // Ends a line whose `size` bytes have just been put into the channel's
  // record at its fill, where CR LF fit too: the CR leaves the column at 0.
  [[gnu::always_inline]] static void end_line_in_record(Channel& channel,
                                                        std::size_t size) {
    std::uint8_t* const end =
        channel.record_buffer.data() + channel.buffer_fill + size;
    end[0] = '\r';
    end[1] = '\n';
    channel.buffer_fill =
        static_cast<std::uint8_t>(channel.buffer_fill + size + 2);
    channel.column = 0;
  }
  // print_line of a line that fills the record under way: written in the
  // pieces that the records take.
  void print_line_across_records(Channel& channel, std::string_view text);
  void put(std::string_view bytes);
  // The fit test for an item of that length: true when it fits; otherwise
  // false, after a line end when the column is above 0.
  bool fit(std::size_t length);
  std::uint8_t column() const;
  std::uint8_t width() const;

  Console& console_;
  Channels& channels_;
  Channel* selected_ = nullptr;
};

// Makes the channel of that number the selected output. Raises 52 (no open
// channel of that number) and 54 (an input channel); on a failure the
// selection is unchanged.
[[gnu::always_inline]] inline void select_output(Channels& channels,
                                                 Printer& printer, int number) {
  Channel* const channel = channels.find_channel(number);
  if (channel == nullptr) {
    raise_error(kBadFileNumber);
  }
  if (channel->mode == Mode::input) {
    raise_error(kBadFileMode);
  }
  printer.select_channel(*channel);
}

}  // namespace dictmerge
