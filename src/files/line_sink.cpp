#include "files/line_sink.h"

#include <cassert>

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

}  // namespace dictmerge
