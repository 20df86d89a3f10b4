#include "lists/make_update.h"

#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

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
#include "lists/list_reader.h"
#include "lists/run_files.h"
#include "lists/word_list.h"
#include "lists/word_runs.h"

namespace dictmerge {

namespace {

constexpr int kDictionaryChannel = 1;
constexpr int kOldUpdateChannel = 2;
constexpr int kNewUpdateChannel = 3;
// No channel is opened under this number; it serves the LineSink that the calls of WordSource ask
// for.
constexpr int kUnopenedChannel = 4;
constexpr std::size_t kReadPiece = std::size_t{1} << 20;

// Reads the words of the open input channel by the run's reader and gives
// each to `take` until the end of the data. Gives 0; 62 "Input past end"
// when nothing but blanks follows the last line, which a run that copies
// the file's rest fails on; or the code of a failure to read.
template <typename Take>
ErrorCode read_words(Channels& channels, int number, Take take) {
  Word variable;
  LineSink unused(channels, kUnopenedChannel);
  const ErrorCode code = failure_of([&] {
    WordSource source(channels, number, variable);
    while (!source.at_end(unused)) {
      source.read(unused);
      if (!take(source.word())) {
        return;
      }
    }
  });
  return code;
}

// The dictionary, read on against the sorted words of the new update.
class DictionaryStream {
 public:
  DictionaryStream(Channels& channels, int number)
      : unused_(channels, kUnopenedChannel),
        source_(channels, number, variable_) {
    advance();
  }

  // True when the dictionary holds `text`; the words before it are passed.
  // The texts asked about come in the run's order.
  bool holds(std::string_view text) {
    // Works only while both sides are in the same order, as a word once passed is gone. With ant,
    // bee and cow in the dictionary, asking for bat passes ant, stops at bee and gives false;
    // asking for bee next finds it still current.
    while (more_) {
      const std::string_view word = source_.word();
      const int order =
          compare_texts(word.data(), word.size(), text.data(), text.size());
      if (order >= 0) {
        return order == 0;
      }
      advance();
    }
    return false;
  }
  // After a failed read holds() gives false, just as at the end of the dictionary, so its answers
  // count only once this has been found to be 0.
  ErrorCode failure() const { return failure_; }

 private:
  void advance() {
    const ErrorCode code = failure_of([&] {
      more_ = !source_.at_end(unused_);
      if (more_) {
        source_.read(unused_);
      }
    });
    if (code != 0) {
      more_ = false;
      // Blanks that end the data are an ordinary end here, as in read_words.
      failure_ = code == kInputPastEnd ? 0 : code;
    }
  }

  // source_ is given variable_ when it is built, so variable_ has to be declared before it.
  Word variable_;
  LineSink unused_;
  WordSource source_;
  bool more_ = false;
  ErrorCode failure_ = 0;
};

// The failure of a write, with what was being done and why.
std::string write_failure(const Channels& channels, ErrorCode code) {
  const auto& note = channels.failure_note();
  const std::string said = hint_line("\"update\" is as it was");
  if (!note) {
    return diagnostic_line({.action = "write",
                            .file = kNewUpdateName,
                            .reason = message_text(code)}) +
           said;
  }
  return diagnostic_line({.action = note->action,
                          .file = note->file,
                          .to = note->to,
                          .reason = note->reason.empty() ? message_text(code)
                                                         : note->reason}) +
         said;
}

// The words of a sort that stayed in memory, as WordRuns::Merge gives the
// words of one that did not.
class MemoryWords {
 public:
  explicit MemoryWords(const WordList& list) : list_(list) {}
  bool next() { return ++next_ <= list_.size(); }
  std::string_view word() const { return list_.word(next_ - 1); }
  std::uint8_t flags() const {
    return static_cast<std::uint8_t>(
        (list_.is_listed(next_ - 1) ? kListedWord : 0) |
        (list_.is_kept(next_ - 1) ? kKeptWord : 0));
  }
  std::uint64_t listed_runs() const {
    return list_.is_listed(next_ - 1) ? 1 : 0;
  }

 private:
  const WordList& list_;
  std::size_t next_ = 0;
};

// What became of the words, for the summary.
struct Tally {
  std::uint64_t fresh = 0;
  std::uint64_t kept = 0;
  std::uint64_t in_dictionary = 0;       // listed words only
  std::uint64_t listed_and_kept = 0;     // listed words the update held
  std::uint64_t kept_in_dictionary = 0;  // the update's words dropped
  std::uint64_t repeats = 0;
};

// Writes the sorted words that the dictionary does not hold to the sink.
template <typename Words>
void write_words(Words& words, DictionaryStream& dictionary, LineSink& sink,
                 Tally& tally) {
  while (words.next()) {
    const std::string_view word = words.word();
    const std::uint8_t flags = words.flags();
    const bool kept = (flags & kKeptWord) != 0;
    if ((flags & kListedWord) != 0) {
      tally.repeats += words.listed_runs() - 1;
      if (kept) {
        ++tally.listed_and_kept;
      }
    }
    if (dictionary.holds(word)) {
      ++(kept ? tally.kept_in_dictionary : tally.in_dictionary);
      continue;
    }
    ++(kept ? tally.kept : tally.fresh);
    sink.write_line(word, false);
  }
}

// The steps of one --make-update, each a function; a step that fails puts
// its report into the result and gives false.
class UpdateMaker {
 public:
  UpdateMaker(host::FileServices& files, std::span<const ListSource> lists,
              std::size_t memory)
      : files_(files),
        lists_(lists),
        channels_(files),
        runs_(channels_, memory, [this] { return take_lock(); }) {}

  ToolResult make() {
    try {
      if (read_lists() && lock() && open_dictionary() && read_old_update() &&
          write_update()) {
        write_out_directory();
        result_.out = summary();
      }
    } catch (const std::bad_alloc&) {
      not_enough_memory();
    }
    runs_.remove_runs();
    return std::move(result_);
  }

 private:
  // What the command is doing, for the report of an allocation failure.
  struct Doing {
    const char* action;
    std::string file;
  };

  bool read_lists();
  // Takes the directory's lock, once, and removes the run files that a
  // stopped command left. False when another run holds the lock.
  bool take_lock();
  // take_lock, with the report of another run.
  bool lock();
  bool open_dictionary();
  bool read_old_update();
  bool write_update();
  void write_out_directory();
  std::string summary() const;
  void not_enough_memory();

  bool cannot_read(const std::string& name, ErrorCode code, bool opened) {
    result_.err += cannot_read_line(channels_, name, name, code, opened,
                                    channels_.failure_note());
    result_.status = kEndReported;
    channels_.close_all_at_end();
    return false;
  }
  bool cannot_write(ErrorCode code) {
    channels_.close_all_at_end();
    files_.remove(kNewUpdateName);
    result_.err += write_failure(channels_, code);
    result_.status = kEndReported;
    return false;
  }

  host::FileServices& files_;
  std::span<const ListSource> lists_;
  Channels channels_;
  WordRuns runs_;
  ToolResult result_;
  Doing doing_{"sort", "the lists"};
  std::optional<bool> locked_;
  std::string dictionary_name_;
  bool old_update_ = true;
  bool new_update_made_ = false;
  bool renamed_ = false;
  Tally tally_;
};

bool UpdateMaker::read_lists() {
  ErrorCode spill_failure = 0;
  const int status = read_word_lists(runs_, lists_, result_.err, spill_failure,
                                     [this](const std::string& name) {
                                       doing_ = {"sort", name};
                                     });
  if (spill_failure != 0) {
    cannot_write(spill_failure);
    return false;
  }
  result_.status = status;
  return status == kEndNormal;
}

bool UpdateMaker::take_lock() {
  return take_lists_lock(files_, locked_, result_.err);
}

bool UpdateMaker::lock() {
  if (take_lock()) {
    return true;
  }
  result_.status = kEndOtherRun;
  result_.err += other_run_line();
  return false;
}

bool UpdateMaker::open_dictionary() {
  dictionary_name_ = dictionary_source(channels_);
  if (const ErrorCode code = failure_of([&] {
        channels_.open_channel(kDictionaryChannel, dictionary_name_,
                               Mode::input);
      });
      code != 0) {
    const bool absent = nothing_under(channels_, dictionary_name_);
    cannot_read(dictionary_name_, code, false);
    if (absent) {
      result_.err += no_dictionary_hint_line();
    }
    return false;
  }
  return true;
}

bool UpdateMaker::read_old_update() {
  const std::string name(kUpdateName);
  doing_ = {"sort", name};
  runs_.start_kept_words();
  // An update is there unless both the open and a look find nothing: its
  // words must not be lost to a false "no such file".
  if (const ErrorCode code = failure_of([&] {
        channels_.open_channel(kOldUpdateChannel, name, Mode::input);
      });
      code != 0) {
    if (code != kFileNotFound || !nothing_under(channels_, name)) {
      return cannot_read(name, code, false);
    }
    old_update_ = false;
  }
  if (old_update_) {
    // A run written on the way fails apart from the reading.
    ErrorCode spill_code = 0;
    if (const ErrorCode code =
            read_words(channels_, kOldUpdateChannel,
                       [&](std::string_view word) {
                         if (!word.empty()) {
                           spill_code = failure_of([&] { runs_.add(word); });
                         }
                         return spill_code == 0;
                       });
        spill_code != 0 || (code != 0 && code != kInputPastEnd)) {
      if (spill_code != 0) {
        return cannot_write(spill_code);
      }
      return cannot_read(name, code, true);
    }
  }
  runs_.finish();
  return true;
}

bool UpdateMaker::write_update() {
  doing_ = {"write", kNewUpdateName};
  const std::string old_name(kUpdateName);
  ErrorCode dictionary_failure = 0;
  const ErrorCode write_code = failure_of([&] {
    new_update_made_ = true;
    channels_.open_channel(kNewUpdateChannel, kNewUpdateName, Mode::output);
    {
      DictionaryStream dictionary(channels_, kDictionaryChannel);
      LineSink sink(channels_, kNewUpdateChannel);
      if (runs_.run_count() == 0) {
        MemoryWords words(runs_.memory());
        write_words(words, dictionary, sink, tally_);
      } else {
        WordRuns::Merge words(runs_);
        write_words(words, dictionary, sink, tally_);
        words.close();
      }
      dictionary_failure = dictionary.failure();
      if (dictionary_failure != 0) {
        return;
      }
    }
    tally_.repeats += runs_.repeats_in_runs();
    // The new update is a file of the directory like the one it replaces,
    // or else like the dictionary.
    const Channel* const model = channels_.find_channel(
        old_update_ ? kOldUpdateChannel : kDictionaryChannel);
    const Channel* const made = channels_.find_channel(kNewUpdateChannel);
    if (const host::HostResult r =
            files_.copy_attributes(model->file, made->file);
        r != host::HostResult::ok) {
      channels_.raise_host_failure(r, FileStep::write_out,
                                   "copy the attributes to", kNewUpdateName);
    }
    channels_.close_all_and_reset();
    // Where there was no update, none that came meanwhile is replaced.
    if (const host::HostResult r =
            old_update_ ? files_.rename(kNewUpdateName, old_name)
                        : files_.rename_no_replace(kNewUpdateName, old_name);
        r != host::HostResult::ok) {
      channels_.raise_host_failure(r, FileStep::change_name, "rename",
                                   kNewUpdateName, old_name);
    }
    renamed_ = true;
  });
  if (dictionary_failure != 0) {
    channels_.close_all_at_end();
    files_.remove(kNewUpdateName);
    return cannot_read(dictionary_name_, dictionary_failure, true);
  }
  if (write_code != 0) {
    return cannot_write(write_code);
  }
  return true;
}

void UpdateMaker::write_out_directory() {
  // The new name on the device too; the update is complete either way.
  if (const host::HostResult written_out = files_.write_out_directory();
      written_out != host::HostResult::ok) {
    result_.err += diagnostic_line({.action = "write out",
                                    .file = ".",
                                    .reason = files_.reason_of(written_out)}) +
                   hint_line("\"update\" is complete");
  }
}

std::string UpdateMaker::summary() const {
  std::string out = "update: " + counted(tally_.fresh, "new word", "new words");
  if (old_update_) {
    out += " and " + with_commas(tally_.kept) + " kept";
  }
  out +=
      " (" + with_commas(tally_.in_dictionary) + " already in the dictionary";
  if (old_update_) {
    out +=
        ", " + with_commas(tally_.listed_and_kept) + " already in the update";
    if (tally_.kept_in_dictionary != 0) {
      out += ", " + with_commas(tally_.kept_in_dictionary) +
             " of the update's words in the dictionary";
    }
  }
  out += ", " + with_commas(tally_.repeats) + " repeated in the list)\n";
  return out;
}

void UpdateMaker::not_enough_memory() {
  channels_.close_all_at_end();
  result_.out.clear();
  result_.status = kEndReported;
  if (renamed_) {
    result_.err += diagnostic_line({.action = doing_.action,
                                    .file = doing_.file,
                                    .reason = "not enough memory"}) +
                   hint_line("\"update\" is complete");
    return;
  }
  if (new_update_made_) {
    files_.remove(kNewUpdateName);
  }
  result_.err += diagnostic_line({.action = doing_.action,
                                  .file = doing_.file,
                                  .reason = "not enough memory"}) +
                 hint_line("\"update\" is as it was");
}

}  // namespace

int read_word_lists(WordRuns& words, std::span<const ListSource> lists,
                    std::string& err, ErrorCode& spill_failure,
                    const std::function<void(const std::string&)>& reading) {
  // The lists first, before the lock: a list on standard input may take
  // its time, and keeps no run waiting, unless the words spill to run
  // files, which are made under the lock.
  // Left unwritten: a short list touches only the pages that it fills.
  const auto piece = std::make_unique_for_overwrite<std::uint8_t[]>(kReadPiece);
  int status = kEndNormal;
  bool bad_lines = false;
  for (const ListSource& list : lists) {
    reading(list.name);
    Findings findings;
    ListReader reader(words, findings);
    std::string reason;
    std::ptrdiff_t got = 0;
    spill_failure = failure_of([&] {
      while (!reader.ended() && !words.refused() &&
             (got = list.read(piece.get(), kReadPiece, reason)) > 0) {
        reader.feed(piece.get(), static_cast<std::size_t>(got));
      }
      reader.finish();
    });
    if (spill_failure != 0) {
      return kEndReported;
    }
    if (words.refused()) {
      err += other_run_line();
      return kEndOtherRun;
    }
    err += findings.report(list.name);
    bad_lines = bad_lines || findings.total() > 0;
    if (got < 0) {
      err += diagnostic_line({.action = list.unopened ? "open" : "read",
                              .file = list.name,
                              .reason = reason});
      status = kEndReported;
    }
  }
  return status == kEndNormal && bad_lines ? kFoundSomething : status;
}

ToolResult make_update(host::FileServices& files,
                       std::span<const ListSource> lists, std::size_t memory) {
  return UpdateMaker(files, lists, memory).make();
}

ToolResult list_words(host::FileServices& files, std::string_view host_name,
                      const std::function<bool(std::string_view)>& write,
                      std::string_view shown) {
  ToolResult result;
  Channels channels(files);
  const std::string name(host_name.empty() ? dictionary_source(channels)
                                           : host_name);
  const std::string said(shown.empty() ? std::string_view(name) : shown);
  const auto cannot_read = [&](ErrorCode code, bool opened) {
    result.err += cannot_read_line(channels, name, said, code, opened,
                                   channels.failure_note());
    result.status = kEndReported;
  };
  if (const ErrorCode code =
          failure_of([&] { channels.open_input_as(kDictionaryChannel, name); });
      code != 0) {
    const bool absent = nothing_under(channels, name);
    cannot_read(code, false);
    if (absent && host_name.empty()) {
      result.err += no_dictionary_hint_line();
    }
    return result;
  }
  constexpr std::size_t kPiece = 1 << 16;
  std::string out;
  out.reserve(kPiece + Word::kMaxLength + 1);
  bool written = true;
  const ErrorCode code =
      read_words(channels, kDictionaryChannel, [&](std::string_view word) {
        out.append(word);
        out.push_back('\n');
        if (out.size() >= kPiece) {
          written = write(out);
          out.clear();
        }
        return written;
      });
  if (written && !out.empty()) {
    written = write(out);
  }
  channels.close_all_at_end();
  if (code == kInputPastEnd) {
    // Where a run copies this file's rest, it fails there too.
    result.err +=
        diagnostic_line({.action = "read",
                         .file = said,
                         .reason = "nothing but blanks follows its last line"});
    result.status = kEndReported;
  } else if (code != 0) {
    cannot_read(code, true);
  } else if (!written) {
    result.status = kEndReported;  // the writer says why
  }
  return result;
}

}  // namespace dictmerge
