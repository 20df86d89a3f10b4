#include "lists/undo.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "check/findings.h"
#include "errors/diagnostic.h"
#include "errors/exit_status.h"
#include "errors/failure.h"
#include "errors/messages.h"
#include "files/channels.h"
#include "files/directory_lock.h"
#include "files/line_sink.h"
#include "files/merge_source.h"
#include "files/names.h"
#include "files/word.h"
#include "files/word_source.h"
#include "host/file_services.h"
#include "lists/commands.h"

namespace dictmerge {

namespace {

using host::HostResult;

constexpr int kNewerChannel = 1;
constexpr int kOlderChannel = 2;
constexpr int kUpdateChannel = 3;
constexpr char kUpdateLeft[] =
    "\"update\" holds only words that \"dictiona\" holds: delete it before "
    "the next run";

// One input of the undo's loops: the word last read between the loops, a
// copy of the word before where a record load moves it, and why its words
// ended.
struct OrderedInput {
  explicit OrderedInput(int number) : channel(number) {}
  int channel;
  Word variable;
  std::array<char, Word::kMaxLength> previous{};
  std::uint64_t count = 0;
  bool more = true;
  ErrorCode failure = 0;  // of a read; 0 at the end of its words
  std::string disorder;
};

[[gnu::noinline]] void note_disorder(OrderedInput& input, std::string_view word,
                                     std::string_view before) {
  input.disorder = "\"" + std::string(word) +
                   "\" is out of order: it comes after \"" +
                   std::string(before) + "\"";
  input.more = false;
}

// Reads the next word of `input` through `source` and tests that it is not
// smaller than the one before; false, the input ended, when it is. Names
// `input` in `reading` before a read that may raise: the raise ends it.
[[gnu::always_inline]] inline bool next_in_order(WordSource& source,
                                                 OrderedInput& input,
                                                 LineSink& sink,
                                                 OrderedInput*& reading) {
  std::string_view before = source.word();
  if (!source.read_in_place()) [[unlikely]] {
    std::memcpy(input.previous.data(), before.data(), before.size());
    before = {input.previous.data(), before.size()};
    reading = &input;
    source.read(sink);
  }
  ++input.count;
  const std::string_view word = source.word();
  if (compare_texts(before.data(), before.size(), word.data(), word.size()) > 0)
      [[unlikely]] {
    note_disorder(input, word, before);
    return false;
  }
  return true;
}

// Runs `loop(reading)`, whose raise in a read of the input named in
// `reading` ends that input; any other (a write's, with `reading` null)
// is raised again.
template <typename Loop>
void ending_inputs(Loop loop) {
  OrderedInput* reading = nullptr;
  const ErrorCode code = failure_of([&] { loop(reading); });
  if (code == 0) {
    return;
  }
  if (reading == nullptr) {
    raise_error(code);
  }
  reading->more = false;
  reading->failure = code == kInputPastEnd ? 0 : code;
}

// Writes to output channel `to` the words of `newer` that `older` does not
// hold, each as often as it stands there more, and reads both to the end
// of their words, a read failure or a word out of order; gives how many
// were written. One loop over both while both go on, as a run merges, with
// the words served in place; then the rest of the one that goes on. Raises
// the failures of writing.
std::uint64_t write_difference(Channels& channels, OrderedInput& newer,
                               OrderedInput& older, int to) {
  std::uint64_t written = 0;
  ending_inputs([&](OrderedInput*& reading) {
    LineSink sink(channels, to);
    WordSource n(channels, newer.channel, newer.variable);
    WordSource o(channels, older.channel, older.variable);
    const auto write_mark = [&reading] { reading = nullptr; };
    if (!next_in_order(n, newer, sink, reading) ||
        !next_in_order(o, older, sink, reading)) {
      return;
    }
    for (;;) {
      const std::string_view a = o.word();
      const std::string_view b = n.word();
      const int order = compare_texts(a.data(), a.size(), b.data(), b.size());
      if (order < 0) {
        if (!next_in_order(o, older, sink, reading)) {
          return;
        }
        continue;
      }
      if (order > 0) {
        sink.write_line(b, n.in_place(), write_mark);
        ++written;
      }
      // A word of both is taken from the newer one first: where the older
      // one then ends, the newer one's word is one still to write.
      if (!next_in_order(n, newer, sink, reading) ||
          (order == 0 && !next_in_order(o, older, sink, reading))) {
        return;
      }
    }
  });
  if (newer.more) {
    ending_inputs([&](OrderedInput*& reading) {
      LineSink sink(channels, to);
      WordSource n(channels, newer.channel, newer.variable);
      const auto write_mark = [&reading] { reading = nullptr; };
      do {
        sink.write_line(n.word(), n.in_place(), write_mark);
        ++written;
      } while (next_in_order(n, newer, sink, reading));
    });
  }
  if (older.more) {
    ending_inputs([&](OrderedInput*& reading) {
      LineSink sink(channels, to);
      WordSource o(channels, older.channel, older.variable);
      while (next_in_order(o, older, sink, reading)) {
      }
    });
  }
  return written;
}

class Undo {
 public:
  explicit Undo(host::FileServices& files) : files_(files), channels_(files) {}

  ToolResult undo() {
    if (!lock_for_changes(
            files_, [this](std::string_view line) { result_.err += line; })) {
      result_.status = kEndOtherRun;
      result_.err += other_run_line();
      return std::move(result_);
    }
    // An undo that stopped between its renames is finished first.
    settle_swap(channels_);
    if (ready() && open() && write_update() && swap()) {
      result_.out =
          "dictiona: back to " + counted(older_words_, "word", "words") +
          "; update: " + counted(again_, "word", "words") + " to merge again\n";
    }
    return std::move(result_);
  }

 private:
  bool refuse(int status, std::string_view file, std::string_view reason,
              std::string_view hint) {
    result_.status = status;
    result_.err +=
        diagnostic_line({.action = "undo", .file = file, .reason = reason});
    if (!hint.empty()) {
      result_.err += hint_line(hint);
    }
    channels_.close_all_at_end();
    return false;
  }

  // What stands in the way of the undo, said before anything changes.
  bool ready() {
    host::FileLook look;
    if (files_.look_entry(kSetAsideName, look) != HostResult::not_found) {
      return refuse(kEndReported, kSetAsideName,
                    "a stopped run or undo left it",
                    "a run settles it (dictmerge); nothing was changed");
    }
    if (!nothing_under(channels_, kUpdateName)) {
      return refuse(kEndReported, kDictionaryName,
                    "an update is waiting in \"update\"",
                    "merge it first (dictmerge); nothing was changed");
    }
    return true;
  }

  bool open() {
    for (const auto& input : {std::pair{kNewerChannel, kDictionaryName},
                              std::pair{kOlderChannel, kScratchName}}) {
      const int number = input.first;
      const char* const name = input.second;
      if (const ErrorCode code = failure_of(
              [&] { channels_.open_channel(number, name, Mode::input); });
          code != 0) {
        const bool absent = nothing_under(channels_, name);
        result_.err += cannot_read_line(channels_, name, name, code, false,
                                        channels_.failure_note());
        result_.status = kEndReported;
        if (absent) {
          result_.err += hint_line(
              number == kOlderChannel
                  ? "there is no previous dictionary to go back to; nothing "
                    "was changed"
                  : "there is no dictionary to undo; nothing was changed");
        }
        channels_.close_all_at_end();
        return false;
      }
    }
    return true;
  }

  // "update.new", written, with the newer dictionary's attributes and
  // under the name "update", written out with the directory. Raises where
  // a step fails.
  void place_update() {
    const Channel* const model = channels_.find_channel(kNewerChannel);
    const Channel* const made = channels_.find_channel(kUpdateChannel);
    if (const HostResult r = files_.copy_attributes(model->file, made->file);
        r != HostResult::ok) {
      channels_.raise_host_failure(r, FileStep::write_out,
                                   "copy the attributes to", kNewUpdateName);
    }
    channels_.close_all_and_reset();
    if (const HostResult r =
            files_.rename_no_replace(kNewUpdateName, kUpdateName);
        r != HostResult::ok) {
      channels_.raise_host_failure(r, FileStep::change_name, "rename",
                                   kNewUpdateName, kUpdateName);
    }
    update_placed_ = true;
    if (const HostResult r = files_.write_out_directory();
        r != HostResult::ok) {
      channels_.raise_host_failure(r, FileStep::other, "write out", ".");
    }
  }

  // The words of the newer dictionary that the older one does not hold,
  // into "update.new", then under "update"; none, no update.
  bool write_update() {
    ErrorCode read_failure = 0;
    const char* unread_file = "";
    const char* disordered_file = "";
    std::string disorder;
    const ErrorCode write_code = failure_of([&] {
      update_made_ = true;
      channels_.open_channel(kUpdateChannel, kNewUpdateName, Mode::output);
      OrderedInput newer(kNewerChannel);
      OrderedInput older(kOlderChannel);
      again_ = write_difference(channels_, newer, older, kUpdateChannel);
      for (const auto& [words, name] : {std::pair{&newer, kDictionaryName},
                                        std::pair{&older, kScratchName}}) {
        if (read_failure == 0 && words->failure != 0) {
          read_failure = words->failure;
          unread_file = name;
        }
        if (disorder.empty() && !words->disorder.empty()) {
          disorder = words->disorder;
          disordered_file = name;
        }
      }
      older_words_ = older.count;
      if (read_failure != 0 || !disorder.empty() || again_ == 0) {
        return;
      }
      place_update();
    });
    if (write_code == 0 && read_failure == 0 && disorder.empty() &&
        again_ != 0) {
      return true;
    }
    channels_.close_all_at_end();
    take_update_back();
    if (read_failure != 0) {
      result_.err += cannot_read_line(channels_, unread_file, unread_file,
                                      read_failure, true, std::nullopt);
      result_.status = kEndReported;
      return false;
    }
    if (!disorder.empty()) {
      return refuse(kFoundSomething, disordered_file, disorder,
                    "a merge does not test the order of its inputs: see "
                    "dictmerge --check; nothing was changed");
    }
    if (write_code != 0) {
      return failed(write_code);
    }
    return true;  // nothing to merge again: no update
  }

  // The two names exchanged, in one step where the file system has it.
  bool swap() {
    bool done = false;
    HostResult r = files_.exchange(kDictionaryName, kScratchName, done);
    if (done) {
      if (r != HostResult::ok) {
        note(r, "rename", kDictionaryName, kScratchName);
        return failed_after(0);
      }
      files_.write_out_directory();
      return true;
    }
    constexpr const char* kSteps[][2] = {{kDictionaryName, kSwapName},
                                         {kScratchName, kDictionaryName},
                                         {kSwapName, kScratchName}};
    for (int step = 0; step < 3; ++step) {
      r = files_.rename_no_replace(kSteps[step][0], kSteps[step][1]);
      if (r != HostResult::ok) {
        note(r, "rename", kSteps[step][0], kSteps[step][1]);
        return failed_after(step);
      }
      files_.write_out_directory();
    }
    return true;
  }

  void note(HostResult r, const char* action, std::string_view file,
            std::string_view to) {
    result_.err += diagnostic_line({.action = action,
                                    .file = file,
                                    .to = to,
                                    .reason = files_.reason_of(r)});
  }

  // A rename of the swap failed after `done` of its steps: they are taken
  // back, last first, then the update. Where one cannot be, the rest stays
  // for the next run or undo to finish: the update is in place for it.
  bool failed_after(int done) {
    result_.status = kEndReported;
    constexpr const char* kBack[][2] = {{kSwapName, kDictionaryName},
                                        {kDictionaryName, kScratchName}};
    for (int step = done; step-- > 0;) {
      if (files_.rename_no_replace(kBack[step][0], kBack[step][1]) !=
          HostResult::ok) {
        result_.err += hint_line("the next run finishes the undo");
        return false;
      }
      files_.write_out_directory();
    }
    take_update_back();
    result_.err +=
        hint_line(update_placed_ ? kUpdateLeft : "nothing was changed");
    return false;
  }

  void take_update_back() {
    if (update_placed_ && files_.remove(kUpdateName) == HostResult::ok) {
      files_.write_out_directory();
      update_placed_ = false;
    } else if (update_made_ && !update_placed_) {
      files_.remove(kNewUpdateName);
    }
  }

  bool failed(ErrorCode code) {
    const auto& n = channels_.failure_note();
    result_.err += diagnostic_line(
        {.action = n ? n->action : "write",
         .file = n ? std::string_view(n->file) : kNewUpdateName,
         .to = n ? std::string_view(n->to) : std::string_view(),
         .reason = n && !n->reason.empty() ? std::string_view(n->reason)
                                           : message_text(code)});
    result_.err +=
        hint_line(update_placed_ ? kUpdateLeft : "nothing was changed");
    result_.status = kEndReported;
    return false;
  }

  host::FileServices& files_;
  Channels channels_;
  ToolResult result_;
  std::uint64_t older_words_ = 0;
  std::uint64_t again_ = 0;
  bool update_made_ = false;
  bool update_placed_ = false;
};

}  // namespace

ToolResult undo_files(host::FileServices& files) {
  return Undo(files).undo();
}

int undo_command(bool quiet) {
  const auto files = host::make_system_file_services();
  return finish_command(undo_files(*files), quiet);
}

}  // namespace dictmerge
