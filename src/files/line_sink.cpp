#include "files/line_sink.h"

#include <array>
#include <cassert>

#include "errors/failure.h"
#include "files/word.h"

namespace dictmerge {

LineSink::LineSink(Channels& channels, int number)
    : channels_(channels), number_(number) {
  Channel* const channel = channels.find_channel(number);
  output_ =
      channel != nullptr && channel->mode == Mode::output ? channel : nullptr;
  // A channel has no line width, so the fit test before a line always
  // passes.
  assert(output_ == nullptr || output_->width == kNoLineLimit);
}

void LineSink::write_across(Channel& output, std::string_view text,
                            bool in_place) {
  assert(waiting_ == waiting_end_);
  assert(text.size() <= Word::kMaxLength);
  if (in_place) {
    channels_.write_bytes(output,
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
  channels_.write_bytes(output, line.data(), text.size() + 2);
}

void LineSink::write_to_unopened(std::string_view text) {
  Channel* const channel = channels_.find_channel(number_);
  if (channel == nullptr) {
    raise_error(kBadFileNumber);
  }
  if (channel->mode == Mode::input) {
    raise_error(kBadFileMode);
  }
  output_ = channel;
  write_line(text, false);
}

}  // namespace dictmerge
