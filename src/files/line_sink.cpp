/*
 * Copies waiting lines out of line, and answers a missing or non-output channel with null, leaving
 * write_line to raise the error.
 */
#include "files/line_sink.h"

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
  return channel;
}

}  // namespace dictmerge
