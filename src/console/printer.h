#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/console.h"
#include "console/single.h"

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

// Print items on the console: the fit test against the console's width and
// column, then the item, then its separator.
// The width of a print zone, for the separator `zone`.
inline constexpr std::uint8_t kZoneWidth = 14;

// The bytes an item prints: a text as it stands, a number as its text and
// the one blank that follows it, counted in its length.
std::string item_text(const Item& item);

class Printer {
 public:
  explicit Printer(Console& console) : console_(console) {}

  // Prints one item with its separator.
  void print_item(const Item& item, Separator separator) {
    if (item.kind == ItemKind::text && separator == Separator::none) {
      print_text(item.text);
      return;
    }
    print_any_item(item, separator);
  }
  // print_item of a text with separator none.
  [[gnu::always_inline]] void print_text(std::string_view text) {
    // A text that fits the row as it stands goes straight to the console.
    if (text.size() <= std::size_t{kConsoleWidth} - console_.column()) {
      for (char c : text) {
        console_.put_char(static_cast<std::uint8_t>(c));
      }
      return;
    }
    print_any_item(Item::of_text(text), Separator::none);
  }
  // Ends the line: a CR on the console.
  void line_end() { console_.line_end(); }

  Console& console() { return console_; }

 private:
  void print_any_item(const Item& item, Separator separator);
  // The fit test for an item of that length: true when it fits; otherwise
  // false, after a line end when the column is above 0.
  bool fit(std::size_t length);

  Console& console_;
};

}  // namespace dictmerge
