#include "support/channel_printer.h"

#include <algorithm>
#include <cassert>
#include <string>

#include "console/printer.h"

namespace dictmerge::testing_support {

std::uint8_t column_after(std::uint8_t column, std::string_view bytes) {
  unsigned counted = column;
  for (const char c : bytes) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte == '\r') {
      counted = 0;
    } else if (byte >= 0x20) {
      ++counted;
    }
  }
  return static_cast<std::uint8_t>(counted);
}

std::uint8_t ChannelPrinter::column(const Channel& channel) const {
  const auto it = layouts_.find(&channel);
  return it != layouts_.end() ? it->second.column : 0;
}

void ChannelPrinter::set_column(const Channel& channel, std::uint8_t column) {
  layout(channel).column = column;
}

std::uint8_t ChannelPrinter::width(const Channel& channel) const {
  const auto it = layouts_.find(&channel);
  return it != layouts_.end() ? it->second.width : kNoLineLimit;
}

void ChannelPrinter::set_width(const Channel& channel, std::uint8_t width) {
  layout(channel).width = width;
}

void ChannelPrinter::write_bytes(Channel& channel, std::string_view bytes) {
  // A piece that fills the record under way moves without a record write;
  // each piece after it starts with the write of the full record, which
  // raises before any of its bytes moves.
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::size_t room = channel.buffer_fill < kRecordSize
                                 ? kRecordSize - channel.buffer_fill
                                 : kRecordSize;
    const std::string_view piece =
        bytes.substr(done, std::min(room, bytes.size() - done));
    channels_.write_bytes(channel,
                          reinterpret_cast<const std::uint8_t*>(piece.data()),
                          piece.size());
    layout(channel).column = column_after(layout(channel).column, piece);
    done += piece.size();
  }
}

void ChannelPrinter::line_end() {
  assert(selected_ != nullptr);
  put("\r\n");
}

bool ChannelPrinter::fit(std::size_t length) {
  const std::uint8_t w = width(*selected_);
  if (w == kNoLineLimit) {
    return true;
  }
  const std::uint8_t c = column(*selected_);
  if (c <= w && length <= static_cast<std::size_t>(w - c)) {
    return true;
  }
  if (c > 0) {
    line_end();
  }
  return false;
}

void ChannelPrinter::print_item(const Item& item, Separator separator) {
  assert(selected_ != nullptr);
  const std::string text = item_text(item);
  fit(text.size());
  put(text);

  switch (separator) {
    case Separator::none:
      break;
    case Separator::zone: {
      const auto n = static_cast<std::uint8_t>(kZoneWidth -
                                               column(*selected_) % kZoneWidth);
      // The next zone is taken only when it has a whole zone's width before
      // the line width; otherwise the fit test has ended the line.
      if (fit(std::size_t{n} + kZoneWidth)) {
        put(std::string(n, ' '));
      }
      break;
    }
    case Separator::end:
      line_end();
      break;
  }
}

}  // namespace dictmerge::testing_support
