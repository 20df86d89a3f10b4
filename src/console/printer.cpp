#include "console/printer.h"

#include <cassert>
#include <string>

#include "console/number_text.h"

namespace dictmerge {

std::string item_text(const Item& item) {
  if (item.kind == ItemKind::text) {
    return std::string(item.text);
  }
  std::string text = item.kind == ItemKind::integer
                         ? number_to_text(item.integer)
                         : number_to_text(item.single);
  text.push_back(' ');
  return text;
}

bool Printer::fit(std::size_t length) {
  const std::uint8_t w = console_.width();
  const std::uint8_t c = console_.column();
  if (c <= w && length <= static_cast<std::size_t>(w - c)) {
    return true;
  }
  if (c > 0) {
    line_end();
  }
  return false;
}

void Printer::print_any_item(const Item& item, Separator separator) {
  const std::string text = item_text(item);
  fit(text.size());
  console_.put_text(text);

  switch (separator) {
    case Separator::none:
      break;
    case Separator::zone: {
      const auto n = static_cast<std::uint8_t>(kZoneWidth -
                                               console_.column() % kZoneWidth);
      // The next zone is taken only when it has a whole zone's width before
      // the line width; otherwise the fit test has ended the line.
      if (fit(std::size_t{n} + kZoneWidth)) {
        console_.put_text(std::string(n, ' '));
      }
      break;
    }
    case Separator::end:
      line_end();
      break;
  }
}

}  // namespace dictmerge
