#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "files/channels.h"
#include "files/word.h"
#include "host/file_services.h"
#include "merge/lane_plan.h"
#include "merge/letter_runs.h"
#include "merge/merge_loop.h"

namespace dictmerge {

// Where the merge loop of a lane stopped, in bytes of the run's files: the
// line under way and last_source, each input's next byte and last word,
// and the end of the output with the bytes of its record under way.
struct LaneStop {
  std::uint16_t line = 0;
  Source source = Source::none;
  std::uint64_t dictionary = 0;
  std::uint64_t update = 0;
  std::uint64_t output = 0;
  Word dictionary_word;
  Word update_word;
  host::Record tail{};  // the output channel's record buffer there
};

// The part of the run's files that a lane merges: from a cut on, to the
// next cut's dictionary line or, for the last lane, to the end.
struct LanePart {
  host::FileId dictionary_file = -1;
  host::FileId update_file = -1;
  host::FileId output_file = -1;
  std::uint64_t dictionary = 0;
  std::uint64_t dictionary_limit = Channel::kNoLimit;
  std::uint64_t update = 0;
  std::uint64_t output = 0;
};

// A part after the first: the run's merge loop over it, on channels of its
// own over LaneFiles, from the reads of line 80 on. Its progress letters and
// count are kept for the run to take in order; its output goes to the run's
// output file at once. The room for its letters is taken when it runs and
// given back when the run has taken them.
class LaneRun final : public TallySink {
 public:
  // How the loop was left: at the part's limit, at the end of an input, or
  // by any other failure.
  enum class End { none, limit, input_past_end, failed };

  LaneRun(host::FileServices& run_files, const LanePart& part,
          std::size_t letter_room)
      : run_files_(run_files), part_(part), letter_room_(letter_room) {}

  // Runs the lane; never raises.
  void run();

  End end() const { return end_; }
  const LaneStop& stop() const { return stop_; }
  // True when the output and the letters are all there: no host call
  // failed, the letters stayed in bounds and the tail record could be
  // kept.
  bool complete() const { return complete_; }
  // The letters of a lane that ran, until free_letters.
  const LetterRuns& letters() const { return *letters_; }
  void free_letters() { letters_.reset(); }
  // True when the lane stopped short of its part's end, at a read of the
  // dictionary, once its letters had filled their room: it is complete up
  // to there.
  bool cut_short() const {
    return cut_short_ && complete_ && end_ == End::limit;
  }
  std::size_t counted() const { return counted_; }

  // The marks of the merge loop.
  auto mark(std::uint16_t line) {
    return [this, line] { stop_.line = line; };
  }
  auto mark(std::uint16_t line, Source source) {
    return [this, line, source] {
      stop_.line = line;
      stop_.source = source;
    };
  }
  // Past the room for letters, the lane stops at its next look at the
  // dictionary's bytes, with letters to spare for the bytes in view.
  void settle_tally(std::string_view letters, std::size_t counted) override {
    letters_->add(letters);
    counted_ += counted;
    if (letters_->size() > letter_room_ && !cut_short_) [[unlikely]] {
      cut_short_ = true;
      dictionary_->limit = 0;
    }
  }

 private:
  host::FileServices& run_files_;
  LanePart part_;
  // The letters of what lies in view after the room is filled: 64 KiB of
  // lines at 2 bytes a line at most.
  static constexpr std::size_t kLetterSlack = 128 * 1024;
  std::optional<LetterRuns> letters_;
  std::size_t letter_room_;
  Channel* dictionary_ = nullptr;
  bool cut_short_ = false;
  std::size_t counted_ = 0;
  End end_ = End::none;
  bool complete_ = false;
  LaneStop stop_;
  Word dictionary_word_;
  Word update_word_;
};

// The parts after the first, merged in order by a few threads ahead of the
// run, which takes them in order too. At most `in_flight` parts are
// running or done and not yet taken, so that the letters kept are bounded
// whatever the number of parts.
class Lanes {
 public:
  // Starts up to `threads` threads over the parts, with `letter_limit`
  // bytes of letters for each part; a thread that cannot be had is not
  // there, and with none at all every part stays not run, as failed.
  Lanes(host::FileServices& files, const std::vector<LanePart>& parts,
        std::size_t letter_limit, unsigned threads, std::size_t in_flight);
  ~Lanes() { join_all(); }
  Lanes(const Lanes&) = delete;
  Lanes& operator=(const Lanes&) = delete;

  std::size_t size() const { return lanes_.size(); }
  // Part i once it is done, or once it is known that it will not run.
  const LaneRun& joined(std::size_t i);
  // Gives back the letters of part i, which the run has taken with those
  // before it, and so lets one more part start.
  void release(std::size_t i);
  // No part starts from now on; waits for those running.
  void join_all();

 private:
  // A thread's loop: the next part, when there is room for it, until none
  // is left or the run stops them.
  void work();

  std::vector<std::unique_ptr<LaneRun>> lanes_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<bool> done_;    // under mutex_
  std::size_t next_ = 0;      // the next part to start, under mutex_
  std::size_t released_ = 0;  // the parts taken, under mutex_
  std::size_t in_flight_;
  bool stopping_ = false;  // under mutex_
};

// The record buffer of an output channel whose bytes end at byte `end` of
// its file, from a lane's last record written and the record under way:
// the bytes of the record of `end` before it, then those of the record
// before from there on. False when the lane wrote fewer than 128 bytes.
bool tail_of(std::uint64_t end, const host::Record& last_record,
             bool wrote_a_record, const Channel& output, host::Record& tail);

}  // namespace dictmerge
