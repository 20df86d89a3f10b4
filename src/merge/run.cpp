#include "merge/run.h"

#include <array>
#include <cstdint>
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

  // write w: the word and a line end on the new dictionary.
  void write(const Word& word) {
    select_output(channels_, printer_, kNewDictionaryChannel);
    printer_.print_line(*printer_.selected_channel(), word.view());
  }
  // count: word_count plus one.
  void count() {
    single_add(word_count_, kSingleOne);
    single_copy(accumulator, word_count_);
  }
  // print x: a text on the console with no separator.
  void print(std::string_view text) {
    printer_.select_console();
    printer_.print_item(Item::of_text(text), Separator::none);
  }
  void read_dictionary() {
    read_word(channels_, kDictionaryChannel, dict_word_);
  }
  void read_update() {
    read_word(channels_, kUpdateChannel, update_word_);
    update_held_ = true;
  }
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
  Single word_count_{};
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
    // With no dictionary, a scratch file may be the only copy of it (left by
    // a run that stopped after line 30): it is kept and merged from.
    if (!file_exists(channels_, kDictionaryName) &&
        file_exists(channels_, kScratchName)) {
      return Next::following();
    }
    delete_file(channels_, kScratchName);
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
  // one entry of the statement table: a failure in any of them is one of
  // that line, and the rest of the line does not run.
  on(80, [this] {
    single_copy(kSingleOne, last_source_);
    read_dictionary();
    single_copy(kSingleTwo, last_source_);
    read_update();
    return Next::following();
  });
  on(100, [this] {
    return compare(update_word_, dict_word_) < 0 ? go(190) : Next::following();
  });
  on(120, [this] {
    write(dict_word_);
    count();
    return Next::following();
  });
  on(130, [this] {
    single_copy(kSingleOne, last_source_);
    print("D");
    read_dictionary();
    return Next::following();
  });
  on(140, [this] {
    return compare(update_word_, dict_word_) > 0 ? go(120) : Next::following();
  });
  on(150, [this] {
    write(update_word_);
    count();
    return Next::following();
  });
  on(160, [this] {
    single_copy(kSingleTwo, last_source_);
    print("m");
    read_update();
    return Next::following();
  });
  on(170, [this] { return go(100); });
  on(190, [this] {
    write(update_word_);
    count();
    return Next::following();
  });
  on(200, [this] {
    single_copy(kSingleTwo, last_source_);
    read_update();
    print("M");
    return Next::following();
  });
  on(210, [this] {
    return compare(dict_word_, update_word_) > 0 ? go(190) : Next::following();
  });
  on(220, [this] {
    single_copy(kSingleOne, last_source_);
    print("d");
    write(dict_word_);
    count();
    return Next::following();
  });
  on(230, [this] {
    read_dictionary();
    return Next::following();
  });
  on(240, [this] { return go(100); });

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
  on(300, [this] {
    return end_of_file(channels_, kUpdateChannel) == -1 ? go(330) : go(320);
  });
  on(310, [this] {
    write(update_word_);
    count();
    return go(300);
  });
  on(320, [this] {
    read_update();
    return go(310);
  });
  on(330, [this] {
    channels_.close_all_and_reset();
    commit_new_dictionary();
    return Next::following();
  });
  on(340, [this] {
    printer_.select_console();
    printer_.print_item(Item::of_text("the dictionary now consists of"),
                        Separator::none);
    printer_.print_item(Item::of_single(word_count_), Separator::none);
    printer_.print_item(Item::of_text("words"), Separator::end);
    return Next::following();
  });
  on(350, [this] {
    delete_file(channels_, kUpdateName);
    update_deleted_ = true;
    return program_.end_run();
  });
  on(370, [this] {
    return end_of_file(channels_, kDictionaryChannel) == -1 ? go(400) : go(390);
  });
  on(380, [this] {
    write(dict_word_);
    count();
    return go(370);
  });
  on(390, [this] {
    read_dictionary();
    return go(380);
  });
  on(400, [this] {
    channels_.close_all_and_reset();
    commit_new_dictionary();
    return Next::following();
  });
  on(410, [this] { return go(340); });

  for (std::uint16_t line = 0; line <= kLastLine; ++line) {
    line_start_[line] = program_.line_table().size();
  }
  for (std::size_t i = program_.line_table().size(); i-- > 0;) {
    line_start_[program_.line_table().line(i)] = i;
  }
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
  MergeRun run(files, terminal);
  return run.execute();
}

}  // namespace dictmerge
