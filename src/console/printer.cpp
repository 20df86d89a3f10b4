#include "console/printer.h"

#include <array>
#include <cassert>
#include <cstring>
#include <string>

#include "console/number_text.h"
#include "errors/failure.h"

namespace dictmerge {

namespace {

constexpr std::uint8_t kZoneWidth = 14;
constexpr std::uint8_t kLineEnd[] = {'\r', '\n'};

const std::uint8_t* as_bytes(std::string_view text) {
  return reinterpret_cast<const std::uint8_t*>(text.data());
}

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
  channels_.write_bytes(*selected_, as_bytes(bytes), bytes.size());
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
  channels_.write_bytes(*selected_, kLineEnd, sizeof kLineEnd);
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

}  // namespace dictmerge
