#include "files/line_sink.h"

#include <array>
#include <cassert>

#include "errors/failure.h"
#include "files/word.h"

namespace dictmerge {

void LineSink::move_lines(Channel& output, const std::uint8_t* lines,
                          std::size_t size) {
  put_lines(output, lines, size);
}

Channel* LineSink::open_output(Channels& channels, int number) {
  Channel* const channel = channels.find_channel(number);
  if (channel == nullptr || channel->mode != Mode::output) {
    return nullptr;
  }
  // A channel has no line width, so the fit test before a line always
  // passes.
  assert(channel->width == kNoLineLimit);
  return channel;
}

Channel& LineSink::selected_output(Channels& channels, int number) {
  Channel* const channel = channels.find_channel(number);
  if (channel == nullptr) {
    raise_error(kBadFileNumber);
  }
  if (channel->mode == Mode::input) {
    raise_error(kBadFileMode);
  }
  return *channel;
}

void LineSink::write_across(Channels& channels, Channel& output,
                            std::string_view text, bool in_place) {
  assert(text.size() <= Word::kMaxLength);
  if (in_place) {
    channels.write_bytes(output,
                         reinterpret_cast<const std::uint8_t*>(text.data()),
                         text.size() + 2);
    return;
  }
  // The line's bytes and its CR LF, gathered to be moved in as few pieces
  // as the records take.
  std::array<std::uint8_t, Word::kMaxLength + 2> line;
  copy_bytes(line.data(), text.data(), text.size());
  line[text.size()] = '\r';
  line[text.size() + 1] = '\n';
  channels.write_bytes(output, line.data(), text.size() + 2);
}

}  // namespace dictmerge
