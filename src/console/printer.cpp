#include "console/printer.h"

#include <cassert>
#include <cstring>
#include <string>

#include "console/number_text.h"
#include "errors/failure.h"
#include "files/word.h"

namespace dictmerge {

namespace {

constexpr std::uint8_t kZoneWidth = 14;

}  // namespace

std::uint8_t Printer::column() const {
  return selected_ != nullptr ? selected_->column : console_.column();
}

std::uint8_t Printer::width() const {
  return selected_ != nullptr ? selected_->width : console_.width();
}

void Printer::put(std::string_view bytes) {
  if (selected_ == nullptr) {
    console_.put_text(bytes);
    return;
  }
  for (char c : bytes) {
    channels_.write_byte(*selected_, static_cast<std::uint8_t>(c));
  }
}

bool Printer::fit(std::size_t length) {
  const std::uint8_t w = width();
  if (w == kNoLineLimit) {
    return true;
  }
  const std::uint8_t c = column();
  if (c <= w && length <= static_cast<std::size_t>(w - c)) {
    return true;
  }
  if (c > 0) {
    line_end();
  }
  return false;
}

void Printer::line_end() {
  if (selected_ == nullptr) {
    console_.line_end();
    return;
  }
  channels_.write_byte(*selected_, '\r');
  channels_.write_byte(*selected_, '\n');
}

void Printer::print_any_item(const Item& item, Separator separator) {
  if (item.kind == ItemKind::text) {
    fit(item.text.size());
    put(item.text);
  } else {
    std::string text = item.kind == ItemKind::integer
                           ? number_to_text(item.integer)
                           : number_to_text(item.single);
    // The number is followed by one blank, counted in its length.
    text.push_back(' ');
    fit(text.size());
    put(text);
  }

  switch (separator) {
    case Separator::none:
      break;
    case Separator::zone: {
      const auto n =
          static_cast<std::uint8_t>(kZoneWidth - column() % kZoneWidth);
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

void Printer::print_line(Channel& channel, std::string_view text) {
  // A channel has no line width, so the fit test always passes.
  assert(channel.width == kNoLineLimit);
  const std::size_t fill = channel.buffer_fill;
  if (fill < kRecordSize && fill + text.size() + 2 <= kRecordSize) {
    // The line fits in the record under way: no record is written, and the
    // CR leaves the column at 0.
    copy_bytes(channel.record_buffer.data() + fill, text.data(), text.size());
    channel.record_buffer[fill + text.size()] = '\r';
    channel.record_buffer[fill + text.size() + 1] = '\n';
    channel.buffer_fill = static_cast<std::uint8_t>(fill + text.size() + 2);
    channel.column = 0;
    return;
  }
  for (char c : text) {
    channels_.write_byte(channel, static_cast<std::uint8_t>(c));
  }
  channels_.write_byte(channel, '\r');
  channels_.write_byte(channel, '\n');
}

void select_output(Channels& channels, Printer& printer, int number) {
  Channel* channel = channels.find_channel(number);
  if (channel == nullptr) {
    raise_error(kBadFileNumber);
  }
  if (channel->mode == Mode::input) {
    raise_error(kBadFileMode);
  }
  printer.select_channel(*channel);
}

}  // namespace dictmerge
