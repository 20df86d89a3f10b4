#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string_view>

#include "console/printer.h"
#include "files/channels.h"

namespace dictmerge::testing_support {

inline constexpr std::uint8_t kNoLineLimit = 255;

// Print items on an output channel by the rules the console's Printer
// follows: the fit test against the channel's width and column, then the
// item, then its separator; a line ends with CR LF. Each channel gets a
// column of its own, made from the bytes sent to it through
// Channels::write_bytes: a CR sets it to 0, and each byte from 0x20 on adds
// one (modulo 256). A channel has no line width unless one is set.
class ChannelPrinter {
 public:
  explicit ChannelPrinter(Channels& channels) : channels_(channels) {}

  // Makes the channel of that number the selected output. Raises 52 (no
  // open channel of that number) and 54 (an input channel); on a failure
  // the selection is unchanged.
  void select(int number) { selected_ = &channels_.output_channel(number); }
  // The selected channel, or nullptr before the first selection.
  Channel* selected() const { return selected_; }

  // Prints one item with its separator on the selected channel. The bytes
  // go through write_bytes and may raise its write failures.
  void print_item(const Item& item, Separator separator);
  // CR LF on the selected channel.
  void line_end();

  // write_bytes of the bytes on the channel, in pieces that end where a
  // record does, so that when a record write raises the column counts the
  // bytes moved before it and no others.
  void write_bytes(Channel& channel, std::string_view bytes);

  std::uint8_t column(const Channel& channel) const;
  void set_column(const Channel& channel, std::uint8_t column);
  std::uint8_t width(const Channel& channel) const;
  void set_width(const Channel& channel, std::uint8_t width);

 private:
  struct Layout {
    std::uint8_t column = 0;
    std::uint8_t width = kNoLineLimit;
  };
  void put(std::string_view bytes) { write_bytes(*selected_, bytes); }
  // The fit test for an item of that length: true when it fits; otherwise
  // false, after a line end when the column is above 0.
  bool fit(std::size_t length);
  Layout& layout(const Channel& channel) { return layouts_[&channel]; }

  Channels& channels_;
  Channel* selected_ = nullptr;
  std::map<const Channel*, Layout> layouts_;
};

// The column after the bytes, from `column`: a CR sets it to 0, and each
// byte from 0x20 on adds one.
std::uint8_t column_after(std::uint8_t column, std::string_view bytes);

}  // namespace dictmerge::testing_support
