#include "lists/remove_words.h"

#include <cstdint>
#include <memory>
#include <new>
#include <string>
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
#include "files/prefix_key.h"
#include "files/word.h"
#include "files/word_source.h"
#include "lists/run_files.h"
#include "merge/replacement.h"

namespace dictmerge {

namespace {

constexpr int kDictionaryChannel = 1;
constexpr int kUpdateChannel = 2;
constexpr int kNewDictionaryChannel = 3;
constexpr int kNewUpdateChannel = 4;
constexpr int kUnopenedChannel = 5;

[[gnu::always_inline]] inline int compare_words(std::string_view a,
                                                std::string_view b) {
  return compare_texts(a.data(), a.size(), b.data(), b.size());
}

// The distinct listed words in the run's order, asked about one word at a
// time. Words asked in order take the list once; a word before the listed
// word last passed takes it from there again, so that a file out of order
// loses every copy of a listed word too. Raises the failures of reading a
// run file.
class ListedWords {
 public:
  explicit ListedWords(WordRuns& runs) : runs_(runs) { start(); }

  // Most words lie between the listed word passed last and the next one,
  // and differ from both in their first 8 bytes: their keys tell, without a
  // call.
  [[gnu::always_inline]] bool holds(std::string_view word) {
    const std::uint64_t key = prefix_key(word);
    if ((key > previous_key_) & (key < current_key_)) [[likely]] {
      return false;
    }
    return holds_from_list(word);
  }
  // How many distinct listed words have been held.
  std::uint64_t found() const { return found_count_; }
  // Closes the run files, which are read no more.
  void close() {
    if (merge_) {
      merge_->close();
    }
  }
  // How many there are, the list taken to its end.
  std::uint64_t count() {
    while (more_) {
      advance();
    }
    return ordinal_;
  }

 private:
  [[gnu::noinline]] bool holds_from_list(std::string_view word) {
    if (passed_ && compare_words(word, previous_) <= 0) {
      start_at(word);
    }
    while (more_) {
      const int order = compare_words(current_, word);
      if (order >= 0) {
        if (order != 0) {
          return false;
        }
        if (ordinal_ >= found_.size()) {
          found_.resize(ordinal_ + 1);
        }
        found_count_ += found_[ordinal_] ? 0 : 1;
        found_[ordinal_] = true;
        return true;
      }
      advance();
    }
    return false;
  }
  bool in_memory() const { return runs_.run_count() == 0; }
  // current_ and previous_ for the listed word `ordinal_`.
  void look_at_ordinal() {
    if (!in_memory()) {
      current_ = more_ ? merge_->word() : std::string_view();
      previous_ = kept_previous_;
    } else {
      const WordList& list = runs_.memory();
      current_ = more_ ? list.word(ordinal_) : std::string_view();
      previous_ = passed_ ? list.word(ordinal_ - 1) : std::string_view();
    }
    // With no word on a side, every key but the outermost is inside.
    current_key_ = more_ ? prefix_key(current_) : ~std::uint64_t{0};
    previous_key_ = passed_ ? prefix_key(previous_) : 0;
  }
  void advance() {
    passed_ = true;
    ++ordinal_;
    if (in_memory()) {
      more_ = ordinal_ < runs_.memory().size();
    } else {
      kept_previous_.assign(merge_->word());
      more_ = merge_->next();
    }
    look_at_ordinal();
  }
  void start() {
    ordinal_ = 0;
    passed_ = false;
    if (in_memory()) {
      more_ = runs_.memory().size() != 0;
    } else {
      close();
      merge_.reset();
      merge_ = std::make_unique<WordRuns::Merge>(runs_);
      more_ = merge_->next();
    }
    look_at_ordinal();
  }
  // From the first listed word not before `word` on.
  void start_at(std::string_view word) {
    if (!in_memory()) {
      start();
      return;
    }
    const WordList& list = runs_.memory();
    std::size_t low = 0;
    std::size_t high = list.size();
    while (low < high) {
      const std::size_t middle = low + (high - low) / 2;
      if (compare_words(list.word(middle), word) < 0) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    ordinal_ = low;
    passed_ = low != 0;
    more_ = low < list.size();
    look_at_ordinal();
  }

  WordRuns& runs_;
  std::unique_ptr<WordRuns::Merge> merge_;
  std::size_t ordinal_ = 0;  // of the current listed word
  bool more_ = false;
  bool passed_ = false;  // a listed word lies before the current one
  // The current listed word (where there is one) and the one before it.
  std::string_view current_;
  std::string_view previous_;
  std::uint64_t current_key_ = 0;
  std::uint64_t previous_key_ = 0;
  std::string kept_previous_;  // the word before, where the words are in runs
  std::vector<bool> found_;
  std::uint64_t found_count_ = 0;
};

// Reads the next word of `source`; false at the end of its data. A line in
// place is a word to come: only the other reads look for the end.
[[gnu::always_inline]] inline bool next_word(WordSource& source,
                                             LineSink& sink) {
  if (source.read_in_place()) [[likely]] {
    return true;
  }
  if (source.at_end(sink)) {
    return false;
  }
  source.read(sink);
  return true;
}

// True when the open input channel holds a listed word; reads up to the
// first one. Raises the failures of reading, 62 among them.
bool holds_a_listed_word(Channels& channels, int number, ListedWords& listed) {
  Word variable;
  LineSink unused(channels, kUnopenedChannel);
  WordSource source(channels, number, variable);
  while (next_word(source, unused)) {
    if (listed.holds(source.word())) {
      return true;
    }
  }
  return false;
}

// Writes the words of input channel `from` but the listed ones to output
// channel `to`, as a run writes them; gives how many were left out.
std::uint64_t copy_unlisted(Channels& channels, int from, int to,
                            ListedWords& listed) {
  std::uint64_t left_out = 0;
  Word variable;
  LineSink sink(channels, to);
  WordSource source(channels, from, variable);
  while (next_word(source, sink)) {
    if (listed.holds(source.word())) {
      ++left_out;
      continue;
    }
    sink.write_line(source.word(), source.in_place());
  }
  return left_out;
}

// What became of the words of one file.
struct Removal {
  bool holds = false;  // a listed word is in the file
  std::uint64_t removed = 0;
  std::uint64_t found = 0;  // distinct listed words that it held

  std::string summary(std::string_view file, std::uint64_t listed) const {
    return std::string(file) + ": " +
           counted(removed, "word removed", "words removed") + " (" +
           counted(listed - found, "listed word was", "listed words were") +
           " not in it)\n";
  }
};

// The steps of one --remove, each a function; a step that fails puts its
// report into the result and gives false.
class WordRemover {
 public:
  WordRemover(host::FileServices& files, std::span<const ListSource> lists,
              std::size_t memory)
      : files_(files),
        lists_(lists),
        channels_(files),
        runs_(channels_, memory, [this] { return take_lock(); }),
        replacement_(channels_) {}

  ToolResult remove() {
    try {
      if (read_lists() && lock() && settle() && look_for_words() &&
          write_new_update() && replace_dictionary() && publish_update()) {
        replacement_.remove_set_aside_file();
        result_.out = dictionary_.summary(kDictionaryName, listed_);
        if (update_.holds) {
          result_.out += update_.summary(kUpdateName, listed_);
        }
      }
    } catch (const std::bad_alloc&) {
      fail(0, "not enough memory");
    }
    runs_.remove_runs();
    return std::move(result_);
  }

 private:
  bool read_lists();
  bool take_lock();
  bool lock();
  bool settle();
  bool look_for_words();
  bool write_new_update();
  bool replace_dictionary();
  bool publish_update();
  // Puts every file back as it was and reports the failure `code` (or, for
  // no code, `reason` about what was under way).
  bool fail(ErrorCode code, std::string_view reason = {});

  host::FileServices& files_;
  std::span<const ListSource> lists_;
  Channels channels_;
  WordRuns runs_;
  DictionaryReplacement replacement_;
  ToolResult result_;
  std::optional<bool> locked_;
  std::string doing_ = "sort";  // for a report that has no note
  std::string doing_file_ = "the lists";
  std::string reading_;  // the file whose read gave 62
  std::uint64_t listed_ = 0;
  Removal dictionary_;
  Removal update_;
  bool new_update_made_ = false;
  bool update_published_ = false;
};

bool WordRemover::read_lists() {
  ErrorCode spill_failure = 0;
  result_.status =
      read_word_lists(runs_, lists_, result_.err, spill_failure,
                      [this](const std::string& name) { doing_file_ = name; });
  if (spill_failure != 0) {
    return fail(spill_failure);
  }
  if (result_.status != kEndNormal) {
    return false;
  }
  runs_.finish();
  return true;
}

bool WordRemover::take_lock() {
  return take_lists_lock(files_, locked_, result_.err);
}

bool WordRemover::lock() {
  if (take_lock()) {
    return true;
  }
  result_.status = kEndOtherRun;
  result_.err += other_run_line();
  return false;
}

bool WordRemover::settle() {
  if (settle_names(channels_, replacement_,
                   [this](std::string_view line) { result_.err += line; })) {
    return true;
  }
  result_.status = kEndReported;
  return false;
}

bool WordRemover::look_for_words() {
  doing_ = "remove words from";
  doing_file_ = kDictionaryName;
  const std::string dictionary(dictionary_source(channels_));
  const std::string update(kUpdateName);
  const auto cannot_read = [this](const std::string& name, ErrorCode code,
                                  bool opened) {
    result_.err +=
        code == kInputPastEnd
            ? diagnostic_line(
                  {.action = "read",
                   .file = name,
                   .reason = "nothing but blanks follows its last line"})
            : cannot_read_line(channels_, name, name, code, opened,
                               channels_.failure_note());
    result_.status = kEndReported;
    channels_.close_all_at_end();
    return false;
  };
  if (const ErrorCode code = failure_of([&] {
        channels_.open_channel(kDictionaryChannel, dictionary, Mode::input);
      });
      code != 0) {
    const bool absent = nothing_under(channels_, dictionary);
    cannot_read(dictionary, code, false);
    if (absent) {
      result_.err += no_dictionary_hint_line();
    }
    return false;
  }
  if (const ErrorCode code = failure_of([&] {
        ListedWords listed(runs_);
        listed_ = listed.count();
        listed.close();
        if (listed_ != 0) {
          ListedWords from_start(runs_);
          dictionary_.holds =
              holds_a_listed_word(channels_, kDictionaryChannel, from_start);
          from_start.close();
        }
      });
      code != 0) {
    return cannot_read(dictionary, code, true);
  }
  // An update is there unless both the open and a look find nothing.
  bool there = true;
  if (const ErrorCode code = failure_of(
          [&] { channels_.open_channel(kUpdateChannel, update, Mode::input); });
      code != 0) {
    if (code != kFileNotFound || !nothing_under(channels_, update)) {
      return cannot_read(update, code, false);
    }
    there = false;
  }
  if (there && listed_ != 0) {
    if (const ErrorCode code = failure_of([&] {
          ListedWords listed(runs_);
          update_.holds =
              holds_a_listed_word(channels_, kUpdateChannel, listed);
          listed.close();
        });
        code != 0) {
      return cannot_read(update, code, true);
    }
  }
  channels_.close_all_at_end();
  return true;
}

bool WordRemover::write_new_update() {
  if (!update_.holds) {
    return true;
  }
  reading_ = kUpdateName;
  const ErrorCode code = failure_of([&] {
    channels_.forget_failure();
    channels_.open_channel(kUpdateChannel, kUpdateName, Mode::input);
    new_update_made_ = true;
    channels_.open_channel(kNewUpdateChannel, kNewUpdateName, Mode::output);
    {
      ListedWords listed(runs_);
      update_.removed =
          copy_unlisted(channels_, kUpdateChannel, kNewUpdateChannel, listed);
      update_.found = listed.found();
      listed.close();
    }
    // The new update is a file of the directory like the one it replaces.
    if (const host::HostResult r = files_.copy_attributes(
            channels_.find_channel(kUpdateChannel)->file,
            channels_.find_channel(kNewUpdateChannel)->file);
        r != host::HostResult::ok) {
      channels_.raise_host_failure(r, FileStep::write_out,
                                   "copy the attributes to", kNewUpdateName);
    }
    channels_.close_all_and_reset();
  });
  return code == 0 || fail(code);
}

bool WordRemover::replace_dictionary() {
  if (!dictionary_.holds) {
    return true;
  }
  reading_ = kScratchName;
  channels_.forget_failure();
  if (const ErrorCode code =
          failure_of([&] { replacement_.set_scratch_aside(); });
      code != 0 && code != kFileNotFound) {
    return fail(code);
  }
  channels_.forget_failure();
  if (const ErrorCode code =
          failure_of([&] { replacement_.move_dictionary(); });
      code != 0 && !replacement_.take_scratch_as_dictionary()) {
    return fail(code);
  }
  const ErrorCode code = failure_of([&] {
    channels_.forget_failure();
    channels_.open_channel(kDictionaryChannel, kScratchName, Mode::input);
    replacement_.create_new_dictionary(kNewDictionaryChannel);
    {
      ListedWords listed(runs_);
      dictionary_.removed = copy_unlisted(channels_, kDictionaryChannel,
                                          kNewDictionaryChannel, listed);
      dictionary_.found = listed.found();
      listed.close();
    }
    replacement_.take_old_attributes(kDictionaryChannel, kNewDictionaryChannel);
    channels_.close_all_and_reset();
    replacement_.commit_new_dictionary();
  });
  return code == 0 || fail(code);
}

bool WordRemover::publish_update() {
  if (!update_.holds) {
    return true;
  }
  channels_.forget_failure();
  if (const ErrorCode code = failure_of([&] {
        if (const host::HostResult r =
                files_.rename(kNewUpdateName, kUpdateName);
            r != host::HostResult::ok) {
          channels_.raise_host_failure(r, FileStep::change_name, "rename",
                                       kNewUpdateName, kUpdateName);
        }
      });
      code != 0) {
    return fail(code);
  }
  update_published_ = true;
  // The words are out of both files either way; the new name may not be
  // on the device yet.
  if (const host::HostResult r = files_.write_out_directory();
      r != host::HostResult::ok) {
    result_.err += diagnostic_line({.action = "write out",
                                    .file = ".",
                                    .reason = files_.reason_of(r)}) +
                   hint_line("the words are removed");
    result_.status = kEndReported;
  }
  return true;
}

bool WordRemover::fail(ErrorCode code, std::string_view reason) {
  const std::optional<FailureNote> note = channels_.failure_note();
  channels_.close_all_at_end();
  if (new_update_made_ && !update_published_) {
    files_.remove(kNewUpdateName);
  }
  std::vector<std::string> said;
  replacement_.discard_new_dictionary();
  if (replacement_.committed()) {
    replacement_.withdraw_new_dictionary();
  }
  replacement_.give_back_names(said);
  if (code == 0) {
    result_.err += diagnostic_line(
        {.action = doing_, .file = doing_file_, .reason = reason});
  } else if (code == kInputPastEnd) {
    result_.err +=
        diagnostic_line({.action = "read",
                         .file = reading_,
                         .reason = "nothing but blanks follows its last line"});
  } else if (note && note->code == code) {
    result_.err += diagnostic_line(
        {.action = note->action,
         .file = note->file,
         .to = note->to,
         .reason = note->reason.empty() ? message_text(code) : note->reason});
  } else {
    result_.err += diagnostic_line(
        {.action = doing_, .file = doing_file_, .reason = message_text(code)});
  }
  if (said.empty()) {
    result_.err += hint_line("\"dictiona\" and \"update\" are as they were");
  }
  for (const std::string& line : said) {
    result_.err += line;
  }
  result_.out.clear();
  result_.status = kEndReported;
  return false;
}

}  // namespace

ToolResult remove_words(host::FileServices& files,
                        std::span<const ListSource> lists, std::size_t memory) {
  return WordRemover(files, lists, memory).remove();
}

}  // namespace dictmerge
