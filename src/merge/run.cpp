#include "merge/run.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <span>
#include <string_view>

#include "console/console.h"
#include "console/printer.h"
#include "console/single.h"
#include "errors/program.h"
#include "files/channels.h"
#include "files/names.h"
#include "files/reader.h"
#include "files/word.h"
#include "host/break_key.h"

namespace dictmerge {
namespace {

constexpr int kDictionaryChannel = 1;
constexpr int kUpdateChannel = 2;
constexpr int kNewDictionaryChannel = 3;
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

// The lines of the merge loop.
constexpr std::array<std::uint16_t, 13> kMergeLines{
    100, 120, 130, 140, 150, 160, 170, 190, 200, 210, 220, 230, 240};

// The run: its numbered statements over four variables, the channels and the
// console. Lines 10 to 240 prepare and merge, 260 is the preparation's error
// handler, and 280 to 410 complete the run once an input has ended.
class MergeRun {
 public:
  MergeRun(host::FileServices& files, host::Terminal& terminal)
      : channels_(files),
        console_(terminal),
        printer_(console_, channels_),
        program_(console_, channels_, break_key_) {
    build();
    program_.set_end_hook([this](int status) {
      if (status != kEndNormal) {
        put_dictionary_back();
      }
    });
  }

  int execute() { return program_.execute(); }

 private:
  void build();
  void on(std::uint16_t line, std::function<Next()> run) {
    program_.add(line, std::move(run));
  }
  Next go(std::uint16_t line) const { return Next::jump(line_start_[line]); }

  // The channels as a loop finds them when it starts, each only when it is
  // open in the mode the run uses it in. Inside a loop nothing closes a
  // channel or changes its mode but a failure, which leaves the loop, so
  // the loop need not look them up for every word.
  struct LoopChannels {
    Channel* dictionary = nullptr;
    Channel* update = nullptr;
    Channel* output = nullptr;
  };
  LoopChannels loop_channels() {
    const auto open_as = [this](int number, Mode mode) -> Channel* {
      Channel* const channel = channels_.find_channel(number);
      return channel != nullptr && channel->mode == mode ? channel : nullptr;
    };
    return {open_as(kDictionaryChannel, Mode::input),
            open_as(kUpdateChannel, Mode::input),
            open_as(kNewDictionaryChannel, Mode::output)};
  }

  // write w: the word and a line end on the new dictionary.
  [[gnu::always_inline]] void write(const LoopChannels& open,
                                    const Word& word) {
    if (open.output != nullptr) {
      printer_.select_channel(*open.output);
    } else {
      select_output(channels_, printer_, kNewDictionaryChannel);
    }
    printer_.print_line_with_room(*printer_.selected_channel(), word.view());
  }
  // count, n times: word_count plus one each. The count grows from 0 by 1
  // only, so it is kept as a whole number: its Single, word_count(), is the
  // sum that single_add would give, which stays at 2^24 once it has got
  // there.
  [[gnu::always_inline]] void count(std::size_t n = 1) {
    counted_ = static_cast<std::uint32_t>(
        std::min<std::size_t>(counted_ + n, kCountLimit));
  }
  Single word_count() const { return single_of_whole(counted_); }
  // print x: a text on the console with no separator.
  [[gnu::always_inline]] void print(std::string_view text) {
    printer_.select_console();
    printer_.print_text(text);
  }
  [[gnu::always_inline]] void read_dictionary(const LoopChannels& open) {
    read_from(open.dictionary, kDictionaryChannel, dict_word_);
  }
  [[gnu::always_inline]] void read_update(const LoopChannels& open) {
    read_from(open.update, kUpdateChannel, update_word_);
    update_held_ = true;
  }
  [[gnu::always_inline]] void read_from(Channel* open, int number,
                                        Word& variable) {
    if (open != nullptr) {
      read_word_on(channels_, *open, variable);
    } else {
      read_word(channels_, number, variable);
    }
  }
  // Where the merge loop goes on after merge_at_hand: at the read of one
  // of lines 130, 160, 200 and 230.
  enum class GoOn { read_130, read_160, read_200, read_230 };
  // The merge loop from line 130's read on, for as long as each word to be
  // read is a plain line in memory already: its words are read, compared,
  // written, counted and lettered as the lines do, with no record transfer
  // for reading. Gives the read where the loop goes on with a word that is
  // not at hand.
  [[gnu::noinline]] GoOn merge_at_hand(const LoopChannels& open);
  // What merge_at_hand has written but not yet handed on: dictionary lines
  // that go into the output record as they stand, and the letters of the
  // words written, one a word, which also count them. The lines go in
  // before any other write, the letters and count when a write fails, and
  // both at the end.
  struct Pending {
    const std::uint8_t* lines = nullptr;  // with their CR LF
    std::size_t lines_size = 0;
    std::size_t letters = 0;  // in pending_letters_
  };
  // The pending lines into the output record, where they fit.
  [[gnu::always_inline]] void move_lines(Channel& output, Pending& pending) {
    if (pending.lines_size > 0) {
      printer_.print_lines(output, pending.lines, pending.lines_size);
      pending.lines_size = 0;
    }
  }
  [[gnu::always_inline]] void settle(Pending& pending) {
    count(pending.letters);
    printer_.select_console();
    console_.put_plain({pending_letters_.data(), pending.letters});
    pending.letters = 0;
  }
  [[gnu::always_inline]] void add_letter(char letter, Pending& pending) {
    pending_letters_[pending.letters++] = letter;
    if (pending.letters == pending_letters_.size()) {
      settle(pending);
    }
  }
  // A write that writes a record out on the way, at `line`. Should that
  // fail, the words before have their letters and count first.
  template <typename Write>
  [[gnu::always_inline]] void write_across(std::uint16_t line, Pending& pending,
                                           Write write) {
    at(line);
    try {
      write();
    } catch (...) {
      settle(pending);
      throw;
    }
  }
  // For merge_at_hand: the next update word at hand into update_word_, or
  // false when it is not at hand.
  [[gnu::always_inline]] bool read_update_at_hand(PlainLinesAtHand& update) {
    std::string_view text;
    if (!update.next(text)) {
      return false;
    }
    update_word_.assign_with_room(
        reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    return true;
  }
  // The order of the update word and a dictionary word, as compare gives it.
  [[gnu::always_inline]] int update_versus(std::string_view word) const {
    return compare_texts(update_word_.data(), update_word_.size(), word.data(),
                         word.size());
  }
  // The write of the update word for merge_at_hand, at `line`.
  [[gnu::always_inline]] void write_update_word(Channel& output,
                                                Pending& pending,
                                                std::uint16_t line) {
    move_lines(output, pending);
    const std::string_view text = update_word_.view();
    if (output.buffer_fill + text.size() + 2 > kRecordSize) {
      write_across(line, pending,
                   [&] { printer_.print_line_with_room(output, text); });
    } else {
      printer_.print_line_with_room(output, text);
    }
  }
  // The write of a dictionary word that merge_at_hand has read, whose CR LF
  // follows it in memory, at `line`: a line that fits in the record waits
  // to be moved with the lines after it.
  [[gnu::always_inline]] void write_dictionary_line(Channel& output,
                                                    std::string_view word,
                                                    Pending& pending,
                                                    std::uint16_t line) {
    const auto* const bytes =
        reinterpret_cast<const std::uint8_t*>(word.data());
    const std::size_t size = word.size() + 2;
    if (output.buffer_fill + pending.lines_size + size > kRecordSize) {
      move_lines(output, pending);
      write_across(line, pending,
                   [&] { printer_.print_lines(output, bytes, size); });
    } else {
      if (pending.lines_size == 0) {
        pending.lines = bytes;
      }
      // The words read one after the other lie one after the other.
      assert(pending.lines + pending.lines_size == bytes);
      pending.lines_size += size;
    }
  }
  // A look at the words at hand that finds none is followed by a few passes
  // that do not look: where the words are not plain lines (blanks, commas,
  // quotes, line ends of LF alone), looking would cost more than it saves.
  bool looks_skipped() {
    if (skipped_looks_ == 0) {
      return false;
    }
    --skipped_looks_;
    return true;
  }
  void skip_looks() { skipped_looks_ = kLooksToSkip; }
  // The copy of the rest of one input, round its three lines, for as long
  // as the next word is a plain line in memory already: the lines are
  // written as they stand and counted, with no record transfer for
  // reading; the last of them is left in the input's variable.
  void copy_rest_at_hand(const RestOfInput& rest, const LoopChannels& open,
                         Word& variable);
  // The merge loop, lines 100 to 240, from `line` on. It is left only by
  // a failure, which is trapped as one of the line under way.
  [[noreturn]] void merge_from(std::uint16_t line);
  // The copy of the rest of one input in the completion, from `line` on,
  // until the end of that input leads to the line after the copy.
  Next copy_rest_from(const RestOfInput& rest, std::uint16_t line);
  // Marks the line whose statements are under way.
  void at(std::uint16_t line) { program_.now_running(line_start_[line]); }

  Next report_failure() {
    return program_.report_and_end(
        program_.last_error_code(),
        failing_point_in(program_.failing_statement()));
  }
  void commit_new_dictionary();
  void put_dictionary_back();

  host::BreakKey break_key_;
  Channels channels_;
  Console console_;
  Printer printer_;
  Program program_;
  std::array<std::size_t, kLastLine + 1> line_start_{};

  Word dict_word_;
  Word update_word_;
  std::array<char, 64> pending_letters_;  // of merge_at_hand
  static constexpr std::uint8_t kLooksToSkip = 16;
  std::uint8_t skipped_looks_ = 0;  // passes left that skip the look
  static constexpr std::uint32_t kCountLimit = 1u << 24;
  std::uint32_t counted_ = 0;  // word_count as a whole number
  Single last_source_{};

  bool update_held_ = false;          // a word of channel 2 has been read
  bool dictionary_moved_ = false;     // line 30 renamed "dictiona"
  bool new_dictionary_made_ = false;  // line 70 was reached
  bool committed_ = false;            // the new dictionary is "dictiona"
  bool update_deleted_ = false;
};

void MergeRun::build() {
  // Preparation.
  on(10, [this] {
    program_.arm_error_handler(line_start_[260]);
    return Next::following();
  });
  on(20, [this] {
    // The scratch file goes only when the dictionary is plainly elsewhere:
    // with no regular "dictiona" it may be the only copy of the dictionary
    // (left by a run that stopped after line 30), and it is merged from. A
    // scratch file that is the dictionary or the update under a second name
    // stays too. Everything rests on this one look at each name.
    const auto dictionary = look_at_file(channels_, kDictionaryName);
    const auto scratch = look_at_file(channels_, kScratchName);
    if (!scratch) {
      raise_error(kFileNotFound);
    }
    if (!dictionary || !dictionary->regular ||
        scratch->same_file(*dictionary)) {
      return Next::following();
    }
    if (const auto update = look_at_file(channels_, kUpdateName);
        update && scratch->same_file(*update)) {
      return Next::following();
    }
    delete_looked_at_file(channels_, kScratchName);
    return Next::following();
  });
  on(30, [this] {
    rename_file(channels_, kDictionaryName, kScratchName);
    dictionary_moved_ = true;
    return Next::following();
  });

  // Opening.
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
    new_dictionary_made_ = true;
    channels_.open_channel(kNewDictionaryChannel, kNewDictionaryName,
                           Mode::output);
    return Next::following();
  });

  // Merge. No failure here is resumed, so the statements of a line run as
  // one step: a failure in any of them is one of that line, and the rest of
  // the line does not run.
  on(80, [this] {
    single_copy(kSingleOne, last_source_);
    read_dictionary(LoopChannels{});
    single_copy(kSingleTwo, last_source_);
    read_update(LoopChannels{});
    return Next::following();
  });
  for (const std::uint16_t line : kMergeLines) {
    on(line, [this, line]() -> Next { merge_from(line); });
  }

  // The preparation's error handler.
  on(260, [this] {
    printer_.select_console();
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
    // of an older scratch file.
    if (program_.last_error_line_number() == 30 &&
        file_exists(channels_, kDictionaryName)) {
      return report_failure();
    }
    return Next::following();
  });
  on(260, [this] { return program_.resume_next(); });

  // Completion: entered while the end of an input is being handled, so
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
    if (single_compare(last_source_, kSingleTwo) == 0) {
      return go(380);
    }
    return update_held_ ? go(310) : go(300);
  });
  for (const std::uint16_t line :
       {kUpdateRest.end_test, kUpdateRest.write, kUpdateRest.read}) {
    on(line, [this, line] { return copy_rest_from(kUpdateRest, line); });
  }
  // Lines 330 and 400: the new dictionary is closed, written out and
  // takes the dictionary's name.
  const auto finish_new_dictionary = [this] {
    channels_.close_all_and_reset();
    commit_new_dictionary();
    return Next::following();
  };
  on(330, finish_new_dictionary);
  on(340, [this] {
    printer_.select_console();
    printer_.print_item(Item::of_text("the dictionary now consists of"),
                        Separator::none);
    printer_.print_item(Item::of_single(word_count()), Separator::none);
    printer_.print_item(Item::of_text("words"), Separator::end);
    return Next::following();
  });
  on(350, [this] {
    delete_file(channels_, kUpdateName);
    update_deleted_ = true;
    return program_.end_run();
  });
  for (const std::uint16_t line :
       {kDictionaryRest.end_test, kDictionaryRest.write,
        kDictionaryRest.read}) {
    on(line, [this, line] { return copy_rest_from(kDictionaryRest, line); });
  }
  on(400, finish_new_dictionary);
  on(410, [this] { return go(340); });

  for (std::uint16_t line = 0; line <= kLastLine; ++line) {
    line_start_[line] = program_.line_table().size();
  }
  for (std::size_t i = program_.line_table().size(); i-- > 0;) {
    line_start_[program_.line_table().line(i)] = i;
  }
}

void MergeRun::merge_from(std::uint16_t line) {
  // Each label is a line of the loop and each jump of a line a goto. Only
  // the lines that write or read can fail; they are marked as they start.
  const LoopChannels open = loop_channels();
  switch (line) {
    case 120:
      goto line_120;
    case 130:
      goto line_130;
    case 140:
      goto line_140;
    case 150:
      goto line_150;
    case 160:
      goto line_160;
    case 190:
      goto line_190;
    case 200:
      goto line_200;
    case 210:
      goto line_210;
    case 220:
      goto line_220;
    case 230:
      goto line_230;
    default:  // 100, and 170 and 240, which go to it
      assert(line == 100 || line == 170 || line == 240);
      break;
  }
line_100:
  if (compare(update_word_, dict_word_) < 0) {
    goto line_190;
  }
line_120:
  at(120);
  write(open, dict_word_);
  count();
line_130:
  at(130);
  single_copy(kSingleOne, last_source_);
  print("D");
  switch (merge_at_hand(open)) {
    case GoOn::read_160:
      goto line_160_read;
    case GoOn::read_200:
      goto line_200_read;
    case GoOn::read_230:
      goto line_230;
    case GoOn::read_130:
      break;
  }
  at(130);
  read_dictionary(open);
line_140:
  if (compare(update_word_, dict_word_) > 0) {
    goto line_120;
  }
line_150:
  at(150);
  write(open, update_word_);
  count();
line_160:
  at(160);
  single_copy(kSingleTwo, last_source_);
  print("m");
line_160_read:
  at(160);
  read_update(open);
  goto line_100;  // line 170
line_190:
  at(190);
  write(open, update_word_);
  count();
line_200:
  at(200);
  single_copy(kSingleTwo, last_source_);
line_200_read:
  at(200);
  read_update(open);
  print("M");
line_210:
  if (compare(dict_word_, update_word_) > 0) {
    goto line_190;
  }
line_220:
  at(220);
  single_copy(kSingleOne, last_source_);
  print("d");
  write(open, dict_word_);
  count();
line_230:
  at(230);
  read_dictionary(open);
  goto line_100;  // line 240
}

MergeRun::GoOn MergeRun::merge_at_hand(const LoopChannels& open) {
  if (looks_skipped()) {
    return GoOn::read_130;
  }
  if (open.dictionary == nullptr || open.update == nullptr ||
      open.output == nullptr) {
    return GoOn::read_130;
  }
  const std::span<const std::uint8_t> dictionary_at_hand =
      channels_.input_at_hand(*open.dictionary);
  PlainLinesAtHand dictionary(dictionary_at_hand);
  std::string_view word;  // the dictionary word, read here
  if (!dictionary.next(word)) {
    skip_looks();
    return GoOn::read_130;
  }
  const std::span<const std::uint8_t> update_at_hand =
      channels_.input_at_hand(*open.update);
  PlainLinesAtHand update(update_at_hand);
  Channel& output = *open.output;
  Pending pending;
  GoOn go_on;
  // Each label is a line of the loop, entered with the line 130 word read;
  // the reads and writes of the lines in between are marked with their
  // numbers.
line_140:
  if (update_versus(word) <= 0) {
    goto line_150;
  }
line_120:
  write_dictionary_line(output, word, pending, 120);
  add_letter('D', pending);
  if (!dictionary.next(word)) {  // 130
    go_on = GoOn::read_130;
    goto done;
  }
  goto line_140;
line_150:
  write_update_word(output, pending, 150);
  add_letter('m', pending);
  if (!read_update_at_hand(update)) {  // 160
    go_on = GoOn::read_160;
    goto done;
  }
line_100:
  if (update_versus(word) >= 0) {
    goto line_120;
  }
line_190:
  write_update_word(output, pending, 190);
  if (!read_update_at_hand(update)) {  // 200
    // The word 190 wrote gets its letter from 200 but is counted here.
    count();
    go_on = GoOn::read_200;
    goto done;
  }
  add_letter('M', pending);
  if (update_versus(word) < 0) {  // 210
    goto line_190;
  }
  // 220 prints its letter before the write. Should the write fail, its
  // word is counted with the letter; a failure here ends the run, so that
  // count is never shown.
  add_letter('d', pending);
  write_dictionary_line(output, word, pending, 220);
  if (!dictionary.next(word)) {  // 230
    go_on = GoOn::read_230;
    goto done;
  }
  goto line_100;

done:
  move_lines(output, pending);
  settle(pending);
  // The last line under way set last_source: 130 and 220 to the
  // dictionary, 160 and 200 to the update.
  const bool from_update = go_on == GoOn::read_160 || go_on == GoOn::read_200;
  single_copy(from_update ? kSingleTwo : kSingleOne, last_source_);
  if (from_update) {
    dict_word_.assign(word);
  }
  channels_.take_at_hand(*open.dictionary, dictionary_at_hand,
                         dictionary.taken());
  channels_.take_at_hand(*open.update, update_at_hand, update.taken());
  return go_on;
}

Next MergeRun::copy_rest_from(const RestOfInput& rest, std::uint16_t line) {
  const LoopChannels open = loop_channels();
  Word& word = rest.channel == kDictionaryChannel ? dict_word_ : update_word_;
  if (line == rest.write) {
    goto write_line;
  }
  if (line == rest.read) {
    goto read_line;
  }
  assert(line == rest.end_test);
  for (;;) {
    copy_rest_at_hand(rest, open, word);
    at(rest.end_test);
    if (end_of_file(channels_, rest.channel) == -1) {
      return go(rest.after);
    }
  read_line:
    at(rest.read);
    if (rest.channel == kDictionaryChannel) {
      read_dictionary(open);
    } else {
      read_update(open);
    }
  write_line:
    at(rest.write);
    write(open, word);
    count();
  }
}

void MergeRun::copy_rest_at_hand(const RestOfInput& rest,
                                 const LoopChannels& open, Word& variable) {
  Channel* const input =
      rest.channel == kDictionaryChannel ? open.dictionary : open.update;
  if (input == nullptr || open.output == nullptr) {
    return;
  }
  if (looks_skipped()) {
    return;
  }
  const std::span<const std::uint8_t> at_hand = channels_.input_at_hand(*input);
  PlainLinesAtHand lines(at_hand);
  std::string_view last;
  std::size_t taken = 0;
  for (std::string_view text; lines.next(text); ++taken) {
    last = text;
  }
  if (taken == 0) {
    skip_looks();
    return;
  }
  // The end test finds no end before a plain line, and each line's write is
  // its bytes and CR LF: the writes of all of them are their bytes as they
  // stand. A record written out on the way may fail, as the write of the
  // line it ends in would.
  at(rest.write);
  printer_.print_lines(*open.output, at_hand.data(), lines.taken());
  count(taken);
  variable.assign(last);
  if (rest.channel == kUpdateChannel) {
    update_held_ = true;
  }
  channels_.take_at_hand(*input, at_hand, lines.taken());
}

// The new dictionary, complete and written out, takes the dictionary's name
// in one step; the directory is then written out.
void MergeRun::commit_new_dictionary() {
  host::FileServices& files = channels_.files();
  const host::HostResult renamed =
      files.rename(kNewDictionaryName, kDictionaryName);
  if (renamed != host::HostResult::ok) {
    raise_change_failure(renamed);
  }
  committed_ = true;
  if (const host::HostResult r = files.write_out_directory();
      r != host::HostResult::ok) {
    raise_disk_failure(r);
  }
}

// After a failed run: the half-written new dictionary goes, and the
// dictionary returns under its own name, unless the update file is already
// gone (then the new dictionary is the only complete one).
void MergeRun::put_dictionary_back() {
  host::FileServices& files = channels_.files();
  if (new_dictionary_made_ && !committed_) {
    files.remove(kNewDictionaryName);
  }
  if ((dictionary_moved_ || committed_) && !update_deleted_) {
    if (files.rename(kScratchName, kDictionaryName) == host::HostResult::ok) {
      files.write_out_directory();
    }
  }
}

}  // namespace

int run_merge(host::FileServices& files, host::Terminal& terminal) {
  if (files.lock_directory() == host::DirectoryLock::held_elsewhere) {
    return kEndOtherRun;
  }
  MergeRun run(files, terminal);
  return run.execute();
}

}  // namespace dictmerge
