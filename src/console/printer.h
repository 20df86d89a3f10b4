#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "console/console.h"
#include "console/single.h"
#include "files/channels.h"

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
    // A text that fits the console row as it stands goes straight to it.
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

  Console& console() { return console_; }

 private:
  void print_any_item(const Item& item, Separator separator);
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
  printer.select_channel(channels.output_channel(number));
}

}  // namespace dictmerge
