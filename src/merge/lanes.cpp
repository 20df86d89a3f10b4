#include "merge/lanes.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <system_error>

#include "errors/failure.h"
#include "files/reader.h"
#include "merge/lane_files.h"

namespace dictmerge {

namespace {

std::uint64_t record_start(std::uint64_t byte) {
  return byte / kRecordSize * kRecordSize;
}

}  // namespace

void LaneRun::run() {
  letters_.emplace(letter_room_ + kLetterSlack);
  // The inputs are seen from the start of the record of the part's first
  // byte, so that their records are the files' own: what the reader makes
  // of a record's end (blanks up to it, the end mark, the filler) is then
  // what it makes of it in one lane.
  const std::uint64_t dictionary_start = record_start(part_.dictionary);
  const std::uint64_t update_start = record_start(part_.update);
  LaneFiles files(run_files_, {part_.dictionary_file, dictionary_start},
                  {part_.update_file, update_start},
                  {part_.output_file, part_.output});
  Channels channels(files);
  // A lane is a loop of its own: its end, as any failure, stops it here,
  // and the run decides what the lane's work is worth.
  try {
    channels.open_input_as(kDictionaryChannel, LaneFiles::kDictionary);
    channels.open_input_as(kUpdateChannel, LaneFiles::kUpdate);
    channels.open_channel(kNewDictionaryChannel, "lane", Mode::output);
    dictionary_ = channels.find_channel(kDictionaryChannel);
    channels.move_input(*dictionary_, part_.dictionary - dictionary_start);
    channels.move_input(*channels.find_channel(kUpdateChannel),
                        part_.update - update_start);
    if (part_.dictionary_limit != Channel::kNoLimit) {
      dictionary_->limit = part_.dictionary_limit - dictionary_start;
    }
    read_word(channels, kDictionaryChannel, dictionary_word_);
    read_word(channels, kUpdateChannel, update_word_);
    LetterBatch letters;
    LoopWords words(channels, dictionary_word_, update_word_, *this, letters);
    merge_loop(*this, words, Entry::line_100);
  } catch (const LaneEnd&) {
    end_ = End::limit;
  } catch (const Failure& failure) {
    end_ = failure.code() == kInputPastEnd ? End::input_past_end : End::failed;
  }
  const Channel* const dictionary = channels.find_channel(kDictionaryChannel);
  const Channel* const update = channels.find_channel(kUpdateChannel);
  const Channel* const output = channels.find_channel(kNewDictionaryChannel);
  if (dictionary == nullptr || update == nullptr || output == nullptr ||
      end_ == End::failed) {
    end_ = End::failed;
    return;
  }
  stop_.dictionary = dictionary_start + input_position(*dictionary);
  stop_.update = update_start + input_position(*update);
  stop_.output = part_.output +
                 std::uint64_t{output->next_record} * kRecordSize +
                 output->buffer_fill;
  stop_.dictionary_word = dictionary_word_;
  stop_.update_word = update_word_;
  const bool tail = tail_of(stop_.output, files.last_record(),
                            files.wrote_a_record(), *output, stop_.tail);
  const std::span<const std::uint8_t> under_way(output->record_buffer.data(),
                                                output->buffer_fill);
  complete_ = tail && letters_->whole() &&
              files.write_gathered(under_way) == host::HostResult::ok &&
              files.failure() == host::HostResult::ok;
}

bool tail_of(std::uint64_t end, const host::Record& last_record,
             bool wrote_a_record, const Channel& output, host::Record& tail) {
  // The last record written, then the record under way: the 128 bytes
  // before the end are the last of them.
  std::array<std::uint8_t, 2 * kRecordSize> bytes;
  std::memcpy(bytes.data(), last_record.data(), kRecordSize);
  std::memcpy(bytes.data() + kRecordSize, output.record_buffer.data(),
              output.buffer_fill);
  const std::size_t have =
      (wrote_a_record ? kRecordSize : 0) + output.buffer_fill;
  if (have < kRecordSize) {
    return false;
  }
  const std::uint8_t* const last_128 = bytes.data() + output.buffer_fill;
  // A record buffer holds the bytes of its record so far, then those of the
  // record before from there on, as each write moves only its own bytes.
  const std::size_t fill = static_cast<std::size_t>(end % kRecordSize);
  for (std::size_t p = 0; p < kRecordSize; ++p) {
    tail[p] = last_128[(p + kRecordSize - fill) % kRecordSize];
  }
  return true;
}

Lanes::Lanes(host::FileServices& files, const std::vector<LanePart>& parts,
             std::size_t letter_limit, unsigned threads, std::size_t in_flight)
    : done_(parts.size(), false), in_flight_(in_flight) {
  for (const LanePart& part : parts) {
    lanes_.push_back(std::make_unique<LaneRun>(files, part, letter_limit));
  }
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads && i < parts.size(); ++i) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      break;  // the threads there take all the parts
    }
  }
}

void Lanes::work() {
  for (;;) {
    std::size_t i = 0;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] {
        return stopping_ || next_ == lanes_.size() ||
               next_ < released_ + in_flight_;
      });
      if (stopping_ || next_ == lanes_.size()) {
        return;
      }
      i = next_++;
    }
    lanes_[i]->run();
    {
      const std::lock_guard lock(mutex_);
      done_[i] = true;
    }
    changed_.notify_all();
  }
}

const LaneRun& Lanes::joined(std::size_t i) {
  std::unique_lock lock(mutex_);
  // Parts start in order, so a part not started when the threads are gone
  // or stopping never runs.
  changed_.wait(lock, [this, i] {
    return done_[i] || (i >= next_ && (stopping_ || threads_.empty()));
  });
  return *lanes_[i];
}

void Lanes::release(std::size_t i) {
  lanes_[i]->free_letters();
  {
    const std::lock_guard lock(mutex_);
    released_ = std::max(released_, i + 1);
  }
  changed_.notify_all();
}

void Lanes::join_all() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) {
      thread.join();
    }
  }
}

}  // namespace dictmerge
