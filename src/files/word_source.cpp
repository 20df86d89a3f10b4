#include "files/word_source.h"

#include <cassert>

#include "files/reader.h"

namespace dictmerge {

WordSource::WordSource(Channels& channels, int number, Word& variable,
                       LineSink* sink)
    : channels_(channels),
      number_(number),
      variable_(variable),
      sink_(sink),
      word_(variable.view()) {
  Channel* const channel = channels.find_channel(number);
  channel_ =
      channel != nullptr && channel->mode == Mode::input ? channel : nullptr;
  look();
}

void WordSource::settle() {
  if (!looked_) {
    return;
  }
  if (in_place_) {
    variable_.assign_with_room(
        reinterpret_cast<const std::uint8_t*>(word_.data()), word_.size());
    word_ = variable_.view();
    in_place_ = false;
  }
  channels_.take_at_hand(*channel_, view_,
                         static_cast<std::size_t>(next_ - view_.data()));
  view_ = {};
  next_ = nullptr;
  end_ = nullptr;
  looked_ = false;
}

void WordSource::prepare_load() {
  settle();
  if (sink_ != nullptr) {
    sink_->move_waiting();
  }
}

void WordSource::read_in_full() {
  const bool found_none = looked_ && next_ == view_.data();
  prepare_load();
  if (channel_ != nullptr) {
    read_word_on(channels_, *channel_, variable_);
  } else {
    read_word(channels_, number_, variable_);
  }
  word_ = variable_.view();
  if (found_none) {
    reads_without_look_ = kReadsWithoutLook;
  } else if (reads_without_look_ > 0) {
    --reads_without_look_;
  } else {
    look();
  }
}

bool WordSource::at_end_in_full() {
  prepare_load();
  return end_of_file(channels_, number_) == -1;
}

void WordSource::look() {
  if (channel_ == nullptr) {
    return;
  }
  std::span<const std::uint8_t> view = channels_.input_at_hand(*channel_);
  if (view.empty() && channel_->buffer_left > 0) {
    // The host holds none of the records: the rest of the record under way.
    view = std::span<const std::uint8_t>(channel_->record_buffer)
               .subspan(next_position(*channel_));
  }
  view_ = view;
  next_ = view.data();
  end_ = view.data() + view.size();
  looked_ = true;
}

}  // namespace dictmerge
