#include "merge/run.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "console/printer.h"
#include "console/single.h"
#include "errors/diagnostic.h"
#include "errors/messages.h"
#include "files/channels.h"
#include "files/host_errors.h"
#include "files/line_sink.h"
#include "files/names.h"
#include "files/reader.h"
#include "files/word.h"
#include "files/word_source.h"
#include "host/break_key.h"
#include "host/cores.h"
#include "merge/lane_plan.h"
#include "merge/lanes.h"
#include "merge/merge_loop.h"
#include "merge/program.h"
#include "merge/replacement.h"

namespace dictmerge {
namespace {

constexpr std::uint16_t kLastLine = 410;

// The lines of the completion that copy what is left of one input: the end
// test, the write and count, the read, and the line that the end leads to.
struct RestOfInput {
  int channel;
  std::uint16_t end_test;
  std::uint16_t write;
  std::uint16_t read;
  std::uint16_t after;
};
constexpr RestOfInput kUpdateRest{kUpdateChannel, 300, 310, 320, 330};
constexpr RestOfInput kDictionaryRest{kDictionaryChannel, 370, 380, 390, 400};

// The lanes of a run on a machine with the cores for them, where the
// inputs hold enough bytes to repay the threads.
constexpr unsigned kMostLanes = 4;
constexpr std::uint64_t kLeastLaneBytes = 4u << 20;
// The parts ahead of the run, running or waiting to be taken, beyond one
// for each lane: enough that a lane need not wait while the run takes the
// letters of a part.
constexpr std::size_t kPartsAhead = 2;
// The plan reads some KiB for each cut: at most this many keeps it small
// beside the merge; larger inputs get larger parts.
constexpr std::uint64_t kMostParts = 1024;

// Parts of about `part_bytes` of both inputs: the first for the run, and
// as many for each lane as for the others, so that the lanes end together.
unsigned part_count(std::uint64_t bytes, const LaneOptions& options) {
  const std::uint64_t parts =
      options.part_bytes == 0 ? 0 : bytes / options.part_bytes;
  const std::uint64_t each =
      std::max<std::uint64_t>((parts + options.lanes - 1) / options.lanes, 1);
  return static_cast<unsigned>(
      std::min<std::uint64_t>(1 + each * options.lanes, kMostParts));
}

// The lines of the merge loop.
constexpr std::array<std::uint16_t, 13> kMergeLines{
    100, 120, 130, 140, 150, 160, 170, 190, 200, 210, 220, 230, 240};

// The run: its numbered statements over four variables, the channels and the
// console. Lines 10 to 240 prepare and merge, 260 is the preparation's error
// handler, and 280 to 410 complete the run once an input has ended.
class MergeRun final : public TallySink, public OutputLimit {
 public:
  MergeRun(host::FileServices& files, host::Terminal& terminal, const Say& say,
           const LaneOptions& lanes)
      : channels_(files),
        console_(terminal),
        printer_(console_),
        program_(console_, channels_, break_key_),
        say_(say),
        lane_options_(lanes) {
    build();
    program_.set_end_hook([this](int status) {
      if (status != kEndNormal) {
        put_files_back();
      }
    });
  }

  int execute() {
    if (!settle_names(channels_, replacement_, say_)) {
      return kEndReported;
    }
    const int status = program_.execute();
    if (const auto& report = program_.report()) {
      tell_failure(*report);
    }
    for (const std::string& line : said_after_) {
      say(line);
    }
    return status;
  }

 private:
  // The line table and its statements, part by part in line order.
  void build();
  void build_preparation();
  void build_opening();
  void build_merge();
  void build_error_handler();
  void build_completion();
  // The first statement of each line, for the jumps and marks.
  void index_lines();
  void on(std::uint16_t line, std::function<Next()> run) {
    program_.add(line, std::move(run));
  }
  Next go(std::uint16_t line) const { return Next::jump(line_start_[line]); }

  // The batch of a Tally: the letters to the console, `counted` words to
  // the count.
  [[gnu::noinline]] void settle_tally(std::string_view letters,
                                      std::size_t counted) override;

  // The count grows from 0 by 1 only, so it is kept as a whole number: its
  // Single, word_count(), is the sum that single_add would give, which
  // stays at 2^24 once it has got there.
  Single word_count() const { return single_of_whole(counted_); }
  // print x: a text on the console with no separator.
  void print(std::string_view text) { printer_.print_text(text); }
  // The merge loop, lines 100 to 240, from line 100 on, in lanes where
  // they pay. It is left only by a failure, which is trapped as one of the
  // line under way.
  [[noreturn]] void merge();
  // Starts the lanes after the first where the inputs can be cut, and
  // limits the dictionary channel to the first lane's part. Gives the cuts;
  // none for one lane.
  std::vector<LaneCut> start_lanes(std::optional<Lanes>& lanes);
  // Once the first lane has stopped at its limit: takes the work of the
  // lanes after it in order, as far as each did its part whole, and gives
  // where the loop goes on in one lane; or, when the last lane met the end
  // of an input, puts the channels where it left them and raises that end
  // (62) on its line, for the completion.
  Entry join_lanes(Lanes& lanes, const std::vector<LaneCut>& cuts);
  // True when the run stopped at the cut as the plan has it.
  bool run_at_cut(const LaneCut& cut);
  // Writes the output's record under way, the bytes before the next lane's,
  // into the file; false when that fails, and the lanes are left.
  bool write_record_under_way();
  // The limits of the dictionary and the output for the run's part up to
  // the cut, or none.
  void set_limits(const std::optional<LaneCut>& cut);
  // The letters and count of a lane that did its part, as one lane prints
  // and counts them.
  void take_letters(const LaneRun& lane);
  // The channels and words as a lane left them, for the loop or the
  // completion to go on with; `source_ended`: that input is not moved.
  void take_over(const LaneStop& stop, Source source_ended);
  friend void merge_loop<MergeRun>(MergeRun&, LoopWords&, Entry);
  // The first lane writes more than its part: the other lanes, whose bytes
  // it would overwrite, are waited for and given up before it does.
  void passing_limit() override;
  // The copy of the rest of one input in the completion, from `line` on,
  // until the end of that input leads to the line after the copy.
  Next copy_rest_from(const RestOfInput& rest, std::uint16_t line);
  // Marks the line whose statements are under way.
  void at(std::uint16_t line) {
    marked_line_ = line;
    program_.now_running(line_start_[line]);
  }
  // The mark of a line for a source or a sink, which call it only before a
  // step that may fail: the loops mark a line only where it can fail.
  auto mark(std::uint16_t line) {
    return [this, line] { at(line); };
  }
  // The mark of a line that reads from `source`, which is last_source from
  // then on. It is read only by the completion, after a failed read.
  auto mark(std::uint16_t line, Source source) {
    return [this, line, source] {
      at(line);
      last_source_ = source;
    };
  }

  Next report_failure() {
    return program_.report_and_end(
        program_.last_error_code(),
        failing_point_in(program_.failing_statement()));
  }
  void put_files_back();
  void say(std::string_view line) const {
    if (say_) {
      say_(line);
    }
  }
  // Says which file the failure that ended the run was about and why, and
  // what to do where one plain step exists.
  void tell_failure(const Program::Report& report);

  host::BreakKey break_key_;
  Channels channels_;
  Console console_;
  Printer printer_;
  Program program_;
  Say say_;
  DictionaryReplacement replacement_{channels_};
  std::vector<std::string> said_after_;           // by the put-back, said last
  std::optional<FailureNote> set_aside_failure_;  // passed over at line 20
  std::array<std::size_t, kLastLine + 1> line_start_{};

  Word dict_word_;
  Word update_word_;
  static constexpr std::uint32_t kCountLimit = 1u << 24;
  std::uint32_t counted_ = 0;  // word_count as a whole number
  Source last_source_ = Source::none;

  bool update_held_ = false;  // a word of channel 2 has been read
  LaneOptions lane_options_;
  std::uint16_t marked_line_ = 0;
  bool lanes_started_ = false;  // lanes wrote into the new dictionary
  Lanes* lanes_ = nullptr;      // running, unless given up
  bool lanes_given_up_ = false;
  std::size_t next_lane_ = 0;  // the lane that starts at the run's limit
  bool update_deleted_ = false;
};

void MergeRun::build() {
  build_preparation();
  build_opening();
  build_merge();
  build_error_handler();
  build_completion();
  index_lines();
}

void MergeRun::build_preparation() {
  on(10, [this] {
    program_.arm_error_handler(line_start_[260]);
    return Next::following();
  });
  on(20, [this] {
    // The run deletes the set-aside file only once it has done all else,
    // and a failed run gives it back.
    replacement_.set_scratch_aside();
    return Next::following();
  });
  on(30, [this] {
    replacement_.move_dictionary();
    return Next::following();
  });
}

void MergeRun::build_opening() {
  on(40, [this] {
    program_.arm_error_handler(line_start_[280]);
    return Next::following();
  });
  on(50, [this] {
    channels_.open_channel(kDictionaryChannel, kScratchName, Mode::input);
    return Next::following();
  });
  on(60, [this] {
    channels_.open_channel(kUpdateChannel, kUpdateName, Mode::input);
    return Next::following();
  });
  on(70, [this] {
    replacement_.create_new_dictionary(kNewDictionaryChannel);
    return Next::following();
  });
}

void MergeRun::build_merge() {
  // No failure here is resumed, so the statements of a line run as one
  // step: a failure in any of them is one of that line, and the rest of the
  // line does not run.
  on(80, [this] {
    last_source_ = Source::dictionary;
    read_word(channels_, kDictionaryChannel, dict_word_);
    last_source_ = Source::update;
    read_word(channels_, kUpdateChannel, update_word_);
    update_held_ = true;
    return Next::following();
  });
  // The loop runs all its lines from line 100; the others are rows of the
  // line table, for the line a failure names, and no statement starts there.
  on(kMergeLines.front(), [this]() -> Next { merge(); });
  for (const std::uint16_t line : kMergeLines) {
    if (line != kMergeLines.front()) {
      program_.add_row(line);
    }
  }
}

// The preparation's error handler.
void MergeRun::build_error_handler() {
  on(260, [this] {
    printer_.print_item(
        Item::of_integer(static_cast<std::int16_t>(program_.last_error_code())),
        Separator::zone);
    return Next::following();
  });
  on(260, [this] {
    printer_.print_item(Item::of_single(program_.last_error_line()),
                        Separator::end);
    return Next::following();
  });
  on(260, [this] {
    // A dictionary that could not be renamed must not be replaced by a merge
    // of an older scratch file. With no dictionary, the run merges from
    // "qwertyui", and a failed run puts that back under "dictiona".
    // A failure to set the scratch file aside is passed over, but for
    // anything but a missing scratch file it keeps line 30 from renaming:
    // its note is kept, to be said first if the run ends there.
    if (program_.last_error_line_number() == 20 &&
        program_.last_error_code() != kFileNotFound) {
      set_aside_failure_ = channels_.failure_note();
    }
    if (program_.last_error_line_number() == 30 &&
        !replacement_.take_scratch_as_dictionary()) {
      return report_failure();
    }
    return Next::following();
  });
  on(260, [this] { return program_.resume_next(); });
}

void MergeRun::build_completion() {
  // The completion: entered while the end of an input is being handled, so
  // nothing here is resumed either; one entry per line.
  on(280, [this] {
    // Only the end of an input leaves the merge for the completion; any other
    // failure ends the run with its report.
    const std::uint16_t line = program_.last_error_line_number();
    if (program_.last_error_code() != kInputPastEnd || line < 80 ||
        line > 230) {
      return report_failure();
    }
    print("finishing ...");
    if (last_source_ == Source::update) {
      return go(380);
    }
    return update_held_ ? go(310) : go(300);
  });
  for (const std::uint16_t line :
       {kUpdateRest.end_test, kUpdateRest.write, kUpdateRest.read}) {
    on(line, [this, line] { return copy_rest_from(kUpdateRest, line); });
  }
  // Lines 330 and 400: the new dictionary takes the old one's attributes,
  // is closed, written out and takes the dictionary's name.
  const auto finish_new_dictionary = [this] {
    if (lanes_started_) {
      // What lanes wrote past the end of the new dictionary goes.
      channels_.cut_after_records(
          channels_.output_channel(kNewDictionaryChannel));
    }
    replacement_.take_old_attributes(kDictionaryChannel, kNewDictionaryChannel);
    channels_.close_all_and_reset();
    replacement_.commit_new_dictionary();
    return Next::following();
  };
  on(330, finish_new_dictionary);
  on(340, [this] {
    printer_.print_item(Item::of_text("the dictionary now consists of"),
                        Separator::none);
    printer_.print_item(Item::of_single(word_count()), Separator::none);
    printer_.print_item(Item::of_text("words"), Separator::end);
    return Next::following();
  });
  on(350, [this] {
    delete_file(channels_, kUpdateName);
    update_deleted_ = true;
    // All is done: the older backup goes.
    replacement_.remove_set_aside_file();
    return program_.end_run();
  });
  for (const std::uint16_t line :
       {kDictionaryRest.end_test, kDictionaryRest.write,
        kDictionaryRest.read}) {
    on(line, [this, line] { return copy_rest_from(kDictionaryRest, line); });
  }
  on(400, finish_new_dictionary);
  on(410, [this] { return go(340); });
}

void MergeRun::index_lines() {
  for (std::uint16_t line = 0; line <= kLastLine; ++line) {
    line_start_[line] = program_.line_table().size();
  }
  for (std::size_t i = program_.line_table().size(); i-- > 0;) {
    line_start_[program_.line_table().line(i)] = i;
  }
}

// Takes the limit off the dictionary channel when the loop is left, in
// whatever way: the completion reads on to the end.
class LaneLimits {
 public:
  explicit LaneLimits(Channels& channels)
      : dictionary_(channels.find_channel(kDictionaryChannel)),
        output_(channels.find_channel(kNewDictionaryChannel)) {}
  LaneLimits(const LaneLimits&) = delete;
  LaneLimits& operator=(const LaneLimits&) = delete;
  ~LaneLimits() {
    for (Channel* const channel : {dictionary_, output_}) {
      if (channel != nullptr) {
        channel->limit = Channel::kNoLimit;
        channel->at_limit = nullptr;
      }
    }
  }

 private:
  Channel* dictionary_;
  Channel* output_;
};

void MergeRun::merge() {
  // Lanes that are left unjoined when a failure leaves the loop are joined
  // on the way out, before the completion or the end writes anything.
  std::optional<Lanes> lanes;
  const std::vector<LaneCut> cuts = start_lanes(lanes);
  const LaneLimits limits(channels_);
  lanes_ = lanes ? &*lanes : nullptr;
  Entry entry = Entry::line_100;
  for (;;) {
    try {
      LetterBatch letters;
      LoopWords words(channels_, dict_word_, update_word_, *this, letters);
      merge_loop(*this, words, entry);
    } catch (const LaneEnd&) {
      entry = join_lanes(*lanes, cuts);
    }
  }
}

std::vector<LaneCut> MergeRun::start_lanes(std::optional<Lanes>& lanes) {
  Channel* const dictionary = channels_.find_channel(kDictionaryChannel);
  Channel* const update = channels_.find_channel(kUpdateChannel);
  Channel* const output = channels_.find_channel(kNewDictionaryChannel);
  if (lane_options_.lanes < 2 || dictionary == nullptr || update == nullptr ||
      output == nullptr || dictionary->mode != Mode::input ||
      update->mode != Mode::input || output->mode != Mode::output) {
    return {};
  }
  host::FileServices& files = channels_.files();
  std::uint64_t dictionary_size = 0;
  std::uint64_t update_size = 0;
  if (files.size_of(dictionary->file, dictionary_size) !=
          host::HostResult::ok ||
      files.size_of(update->file, update_size) != host::HostResult::ok ||
      dictionary_size + update_size < lane_options_.least_bytes) {
    return {};
  }
  std::vector<LaneCut> cuts = plan_cuts(
      files, dictionary->file, dictionary_size, update->file, update_size,
      part_count(dictionary_size + update_size, lane_options_));
  // Line 80 has read the first words: the first lane's part must lie
  // ahead.
  if (cuts.empty() || input_position(*dictionary) >= cuts[0].dictionary ||
      input_position(*update) > cuts[0].update_end) {
    return {};
  }
  // The room of the whole output is set aside first, so that the lanes'
  // bytes, written ahead, never take room that the run's own part needs:
  // a full device is met where one lane meets it. Without that room, one
  // lane.
  if (files.reserve(output->file, dictionary_size + update_size) !=
      host::HostResult::ok) {
    return {};
  }
  std::vector<LanePart> parts;
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    const LaneCut& cut = cuts[i];
    parts.push_back({.dictionary_file = dictionary->file,
                     .update_file = update->file,
                     .output_file = output->file,
                     .dictionary = cut.dictionary,
                     .dictionary_limit = i + 1 < cuts.size()
                                             ? cuts[i + 1].dictionary
                                             : Channel::kNoLimit,
                     .update = cut.update,
                     .output = cut.dictionary + cut.update});
  }
  // The run merges the first part itself, and then mostly takes the
  // letters of the others: each lane has a thread of its own.
  const std::size_t in_flight = lane_options_.lanes + kPartsAhead;
  lanes.emplace(files, parts, lane_options_.letter_bytes / in_flight,
                lane_options_.lanes, in_flight);
  lanes_started_ = true;
  set_limits(cuts[0]);
  return cuts;
}

void MergeRun::passing_limit() {
  if (lanes_ != nullptr) {
    lanes_->join_all();
  }
  lanes_given_up_ = true;
}

bool MergeRun::run_at_cut(const LaneCut& cut) {
  const Channel& dictionary = *channels_.find_channel(kDictionaryChannel);
  const Channel& update = *channels_.find_channel(kUpdateChannel);
  const Channel& output = *channels_.find_channel(kNewDictionaryChannel);
  return input_position(dictionary) == cut.dictionary &&
         input_position(update) == cut.update_end &&
         update_word_.view() == cut.update_word &&
         std::uint64_t{output.next_record} * kRecordSize + output.buffer_fill ==
             cut.dictionary + cut.update;
}

// A lane that did its part as the plan has it: stopped at the next cut's
// dictionary line with the next cut's update word read, its output as long
// as its part, or, the last one, at the end of an input in the loop.
bool lane_done(const LaneRun& lane, const std::vector<LaneCut>& cuts,
               std::size_t i) {
  const LaneStop& stop = lane.stop();
  if (!lane.complete()) {
    return false;
  }
  if (i + 1 == cuts.size()) {
    return lane.end() == LaneRun::End::input_past_end;
  }
  const LaneCut& next = cuts[i + 1];
  return lane.end() == LaneRun::End::limit &&
         stop.dictionary == next.dictionary && stop.update == next.update_end &&
         stop.update_word.view() == next.update_word &&
         stop.output == next.dictionary + next.update;
}

Entry entry_of(std::uint16_t line) {
  return line == 230 ? Entry::read_230 : Entry::read_130;
}

Entry MergeRun::join_lanes(Lanes& lanes, const std::vector<LaneCut>& cuts) {
  const Entry here = entry_of(marked_line_);
  set_limits(std::nullopt);
  if (lanes_given_up_ || !run_at_cut(cuts[next_lane_]) ||
      !write_record_under_way()) {
    lanes.join_all();
    return here;
  }
  const LaneStop* good = nullptr;
  for (std::size_t i = next_lane_; i < lanes.size(); ++i) {
    const LaneRun& lane = lanes.joined(i);
    const bool done = lane_done(lane, cuts, i);
    // A lane that stopped short is taken where its bytes end before the
    // next lane's.
    if (!done &&
        !(lane.cut_short() && (i + 1 == cuts.size() ||
                               lane.stop().output <= cuts[i + 1].dictionary +
                                                         cuts[i + 1].update))) {
      break;
    }
    take_letters(lane);
    lanes.release(i);
    if (done && i + 1 == lanes.size()) {
      take_over(lane.stop(), lane.stop().source);
      at(lane.stop().line);
      raise_error(kInputPastEnd);
    }
    if (!done) {
      // The lane kept what letters it could: the run goes on from where it
      // stopped, in one lane up to the next cut.
      take_over(lane.stop(), Source::none);
      next_lane_ = i + 1;
      set_limits(next_lane_ < cuts.size()
                     ? std::optional<LaneCut>(cuts[next_lane_])
                     : std::nullopt);
      return entry_of(lane.stop().line);
    }
    good = &lane.stop();
  }
  lanes.join_all();
  if (good == nullptr) {
    return here;
  }
  take_over(*good, Source::none);
  return entry_of(good->line);
}

void MergeRun::set_limits(const std::optional<LaneCut>& cut) {
  Channel& dictionary = *channels_.find_channel(kDictionaryChannel);
  Channel& output = *channels_.find_channel(kNewDictionaryChannel);
  dictionary.limit = cut ? cut->dictionary : Channel::kNoLimit;
  output.limit = cut ? cut->dictionary + cut->update : Channel::kNoLimit;
  output.at_limit = cut ? this : nullptr;
}

bool MergeRun::write_record_under_way() {
  const Channel& output = *channels_.find_channel(kNewDictionaryChannel);
  return channels_.files().write_at(
             output.file, std::uint64_t{output.next_record} * kRecordSize,
             {output.record_buffer.data(), output.buffer_fill}) ==
         host::HostResult::ok;
}

void MergeRun::take_letters(const LaneRun& lane) {
  lane.letters().replay(
      [this](std::string_view piece) { settle_tally(piece, 0); });
  settle_tally({}, lane.counted());
}

void MergeRun::take_over(const LaneStop& stop, Source source_ended) {
  at(stop.line);
  // The output goes on from the end of the lane.
  Channel& output = channels_.output_channel(kNewDictionaryChannel);
  output.next_record = static_cast<std::uint32_t>(stop.output / kRecordSize);
  output.buffer_fill = static_cast<std::uint8_t>(stop.output % kRecordSize);
  output.record_buffer = stop.tail;
  if (source_ended != Source::dictionary) {
    channels_.move_input(*channels_.find_channel(kDictionaryChannel),
                         stop.dictionary);
  }
  if (source_ended != Source::update) {
    channels_.move_input(*channels_.find_channel(kUpdateChannel), stop.update);
  }
  dict_word_ = stop.dictionary_word;
  update_word_ = stop.update_word;
  last_source_ = stop.source;
}

Next MergeRun::copy_rest_from(const RestOfInput& rest, std::uint16_t line) {
  LineSink output(channels_, kNewDictionaryChannel);
  const bool of_dictionary = rest.channel == kDictionaryChannel;
  WordSource input(channels_, rest.channel,
                   of_dictionary ? dict_word_ : update_word_);
  LetterBatch letters;
  Tally tally(*this, letters);
  if (line == rest.write) {
    goto write_line;
  }
  if (line == rest.read) {
    goto read_line;
  }
  assert(line == rest.end_test);
  for (;;) {
    if (input.at_end(output, mark(rest.end_test))) {
      return go(rest.after);
    }
  read_line:
    input.read(output, mark(rest.read));
    update_held_ = update_held_ || !of_dictionary;
  write_line:
    write(output, input, mark(rest.write));
    tally.count();
    // The plain lines that follow in memory go as one run of bytes, with
    // the failures their writes one by one would meet.
    std::size_t lines = 0;
    output.write_lines(input.read_lines_in_place(lines), mark(rest.write));
    tally.count(lines);
  }
}

void MergeRun::settle_tally(std::string_view letters, std::size_t counted) {
  console_.put_plain(letters);
  counted_ = static_cast<std::uint32_t>(
      std::min<std::size_t>(counted_ + counted, kCountLimit));
}

// After a failed run: the half-written new dictionary goes, the dictionary
// returns under its own name and the set-aside file under "qwertyui",
// unless the update file is already gone (then the new dictionary is the
// only complete one).
void MergeRun::put_files_back() {
  if (update_deleted_) {
    return;
  }
  replacement_.discard_new_dictionary();
  if (replacement_.committed()) {
    // The new dictionary goes again, if it is still the one published and
    // the update is still there to be merged again. An update that another
    // run deleted meanwhile has its words in the new dictionary.
    host::FileLook update;
    if (channels_.files().look(kUpdateName, update) ==
        host::HostResult::not_found) {
      return;
    }
    replacement_.withdraw_new_dictionary();
  }
  replacement_.give_back_names(said_after_);
}

void MergeRun::tell_failure(const Program::Report& report) {
  const auto line_of = [](const FailureNote& note, std::uint16_t line) {
    return diagnostic_line({.action = note.action,
                            .file = note.file,
                            .to = note.to,
                            .line = line,
                            .reason = note.reason});
  };
  // Line 30 fails where line 20 could not set the scratch file aside: that
  // failure is the first cause, unless it is the same one again.
  const auto same_failure = [](const FailureNote& a, const FailureNote& b) {
    return std::string_view(a.action) == b.action && a.file == b.file &&
           a.to == b.to && a.reason == b.reason;
  };
  if (report.line == 30 && set_aside_failure_ &&
      !(report.note && same_failure(*report.note, *set_aside_failure_))) {
    say(line_of(*set_aside_failure_, 20));
  }
  if (report.note && report.note->code == report.code) {
    say(line_of(*report.note, report.line));
  } else if (report.code == kInputPastEnd &&
             (report.line == kUpdateRest.read ||
              report.line == kDictionaryRest.read)) {
    say(diagnostic_line(
        {.action = "read",
         .file = report.line == kUpdateRest.read ? kUpdateName : kScratchName,
         .line = report.line,
         .reason = "nothing but blanks follows its last line"}));
  } else {
    say(diagnostic_line({.action = "merge into",
                         .file = kDictionaryName,
                         .line = report.line,
                         .reason = message_text(report.code)}));
  }
  // Where nothing at all stands under the name, the step is plain.
  const auto absent = [this](const char* name) {
    return nothing_under(channels_, name);
  };
  if (report.code == kFileNotFound && report.line == 60 &&
      absent(kUpdateName)) {
    say(hint_line(kNothingToMergeHint));
  } else if (report.code == kFileNotFound && report.line == 50 &&
             absent(kScratchName) && absent(kDictionaryName)) {
    say(hint_line(no_dictionary_hint(" and run again")));
  }
}

}  // namespace

LaneOptions lanes_of_host() {
  return {.lanes = std::min(host::usable_cores(), kMostLanes),
          .least_bytes = kLeastLaneBytes};
}

int run_merge(host::FileServices& files, host::Terminal& terminal,
              const Say& say, const LaneOptions& lanes) {
  if (!lock_for_changes(files, say)) {
    return kEndOtherRun;
  }
  MergeRun run(files, terminal, say, lanes);
  return run.execute();
}

}  // namespace dictmerge
