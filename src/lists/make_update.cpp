#include "lists/make_update.h"

#include <memory>
#include <string_view>
#include <vector>

#include "check/findings.h"
#include "check/merge_source.h"
#include "errors/diagnostic.h"
#include "errors/exit_status.h"
#include "errors/failure.h"
#include "errors/messages.h"
#include "files/channels.h"
#include "files/directory_lock.h"
#include "files/line_sink.h"
#include "files/names.h"
#include "files/word.h"
#include "files/word_source.h"
#include "lists/list_reader.h"
#include "lists/word_list.h"

namespace dictmerge {

namespace {

constexpr int kDictionaryChannel = 1;
constexpr int kOldUpdateChannel = 2;
constexpr int kNewUpdateChannel = 3;
constexpr int kUnopenedChannel = 4;
constexpr std::size_t kReadPiece = std::size_t{1} << 20;

std::string counted(std::uint64_t n, std::string_view one,
                    std::string_view more) {
  return with_commas(n) + " " + std::string(n == 1 ? one : more);
}

// Reads the words of the open input channel by the run's reader and gives
// each to `take`; the end of the data, or blanks that end it ("Input past
// end"), end the words. Gives 0, or the code of a failure to read.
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
  return code == kInputPastEnd ? 0 : code;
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
      failure_ = code == kInputPastEnd ? 0 : code;
    }
  }

  Word variable_;
  LineSink unused_;
  WordSource source_;
  bool more_ = false;
  ErrorCode failure_ = 0;
};

// What is said where the words of the lists, up to those of `name`, do not
// fit in memory.
std::string too_many_words_line(std::string_view name) {
  return diagnostic_line(
      {.action = "sort",
       .file = name,
       .reason = "the lists hold more words than fit in memory (4 GiB)"});
}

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

}  // namespace

ToolResult make_update(host::FileServices& files,
                       std::span<const ListSource> lists) {
  ToolResult result;
  auto words = std::make_unique<WordList>();

  // The lists first, before the lock: a list on standard input may take
  // its time, and keeps no run waiting.
  std::vector<std::uint8_t> piece(kReadPiece);
  bool bad_lines = false;
  std::string full_at;  // the list whose words did not all fit
  for (const ListSource& list : lists) {
    Findings findings;
    ListReader reader(*words, findings);
    std::string reason;
    std::ptrdiff_t got = 0;
    while (!reader.ended() &&
           (got = list.read(piece.data(), piece.size(), reason)) > 0) {
      reader.feed(piece.data(), static_cast<std::size_t>(got));
    }
    reader.finish();
    if (reader.full() && full_at.empty()) {
      full_at = list.name;
    }
    result.err += findings.report(list.name);
    bad_lines = bad_lines || findings.total() > 0;
    if (got < 0) {
      result.err += diagnostic_line({.action = list.unopened ? "open" : "read",
                                     .file = list.name,
                                     .reason = reason});
      result.status = kEndReported;
    }
  }
  if (!full_at.empty()) {
    result.err += too_many_words_line(full_at);
    result.status = kEndReported;
  }
  if (result.status == kEndNormal && bad_lines) {
    result.status = kFoundSomething;
  }
  if (result.status != 0) {
    return result;
  }

  if (!lock_for_changes(
          files, [&result](std::string_view line) { result.err += line; })) {
    result.status = kEndOtherRun;
    result.err += other_run_line();
    return result;
  }

  Channels channels(files);
  const std::string dictionary_name(dictionary_source(channels));
  const auto cannot_read = [&](const std::string& name, ErrorCode code,
                               bool opened) {
    result.err += cannot_read_line(channels, name, name, code, opened,
                                   channels.failure_note());
    result.status = kEndReported;
    channels.close_all_at_end();
    return result;
  };

  if (const ErrorCode code = failure_of([&] {
        channels.open_channel(kDictionaryChannel, dictionary_name, Mode::input);
      });
      code != 0) {
    const bool absent = nothing_under(channels, dictionary_name);
    cannot_read(dictionary_name, code, false);
    if (absent) {
      result.err += no_dictionary_hint_line();
    }
    return result;
  }

  // The update that is there already: its words are all kept.
  const std::string old_name(kUpdateName);
  words->start_kept_words();
  // An update is there unless both the open and a look find nothing: its
  // words must not be lost to a false "no such file".
  bool old_update = true;
  if (const ErrorCode code = failure_of([&] {
        channels.open_channel(kOldUpdateChannel, old_name, Mode::input);
      });
      code != 0) {
    if (code != kFileNotFound || !nothing_under(channels, old_name)) {
      return cannot_read(old_name, code, false);
    }
    old_update = false;
  }
  if (old_update) {
    bool old_full = false;
    if (const ErrorCode code = read_words(channels, kOldUpdateChannel,
                                          [&](std::string_view word) {
                                            old_full = !word.empty() &&
                                                       !words->add(word);
                                            return !old_full;
                                          });
        code != 0) {
      return cannot_read(old_name, code, true);
    }
    if (old_full) {
      result.err += too_many_words_line(old_name);
      result.status = kEndReported;
      channels.close_all_at_end();
      return result;
    }
  }
  const WordList::Counts counts = words->sort_unique();

  std::uint64_t fresh = 0;
  std::uint64_t kept = 0;
  std::uint64_t in_dictionary = 0;
  ErrorCode dictionary_failure = 0;
  const ErrorCode write_code = failure_of([&] {
    channels.open_channel(kNewUpdateChannel, kNewUpdateName, Mode::output);
    {
      DictionaryStream dictionary(channels, kDictionaryChannel);
      LineSink sink(channels, kNewUpdateChannel);
      for (std::size_t i = 0; i < words->size(); ++i) {
        const std::string_view word = words->word(i);
        if (words->is_kept(i)) {
          ++kept;
        } else if (dictionary.holds(word)) {
          ++in_dictionary;
          continue;
        } else {
          ++fresh;
        }
        sink.write_line(word, false);
      }
      dictionary_failure = dictionary.failure();
      if (dictionary_failure != 0) {
        return;
      }
    }
    // The new update is a file of the directory like the one it replaces,
    // or else like the dictionary.
    const Channel* const model = channels.find_channel(
        old_update ? kOldUpdateChannel : kDictionaryChannel);
    const Channel* const made = channels.find_channel(kNewUpdateChannel);
    if (const host::HostResult r =
            files.copy_attributes(model->file, made->file);
        r != host::HostResult::ok) {
      channels.raise_host_failure(r, FileStep::write_out,
                                  "copy the attributes to", kNewUpdateName);
    }
    channels.close_all_and_reset();
    // Where there was no update, none that came meanwhile is replaced.
    if (const host::HostResult r =
            old_update ? files.rename(kNewUpdateName, old_name)
                       : files.rename_no_replace(kNewUpdateName, old_name);
        r != host::HostResult::ok) {
      channels.raise_host_failure(r, FileStep::change_name, "rename",
                                  kNewUpdateName, old_name);
    }
  });
  if (dictionary_failure != 0 || write_code != 0) {
    channels.close_all_at_end();
    files.remove(kNewUpdateName);
    if (dictionary_failure != 0) {
      return cannot_read(dictionary_name, dictionary_failure, true);
    }
    result.err += write_failure(channels, write_code);
    result.status = kEndReported;
    return result;
  }
  // The new name on the device too; the update is complete either way.
  if (const host::HostResult written_out = files.write_out_directory();
      written_out != host::HostResult::ok) {
    result.err += diagnostic_line({.action = "write out",
                                   .file = ".",
                                   .reason = files.reason_of(written_out)}) +
                  hint_line("\"update\" is complete");
  }

  result.out = "update: " + counted(fresh, "new word", "new words");
  if (old_update) {
    result.out += " and " + with_commas(kept) + " kept";
  }
  result.out +=
      " (" + with_commas(in_dictionary) + " already in the dictionary";
  if (old_update) {
    result.out +=
        ", " + with_commas(counts.listed_and_kept) + " already in the update";
  }
  result.out += ", " + with_commas(counts.repeats) + " repeated in the list)\n";
  return result;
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
  if (code != 0) {
    cannot_read(code, true);
  } else if (!written) {
    result.status = kEndReported;  // the writer says why
  }
  return result;
}

}  // namespace dictmerge
