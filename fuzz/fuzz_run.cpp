// A whole run over arbitrary files, optionally with one fault or one stop at
// a chosen file-service call: whatever happens, no word of the dictionary or
// of the update is lost.
//
// Input: a flags byte (bit 0 "dictiona", bit 1 "update", bit 2 "qwertyui",
// bit 3 a stale "dictiona.new" are there), an event byte (0 none, 1-7 a
// fault kind, 8 a kill, 9 a power cut; taken modulo 10), a call-number byte,
// then the contents of "dictiona", "update" and "qwertyui" separated by the
// bytes "|~|". Every input is also run with records held at hand, which
// must make no difference. The check of the same files changes nothing,
// counts the words that reading gives, and finds nothing only where the
// run merges the lines as they stand.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/check.h"
#include "fuzz_support.h"
#include "host/file_services.h"
#include "merge/run.h"
#include "support/captured_terminal.h"
#include "support/faults.h"
#include "support/memory_file_services.h"
#include "support/report.h"

namespace dictmerge::fuzz {
namespace {

using host::FaultKind;
using host::MemoryFileServices;
using Directory = std::map<std::string, std::string>;

constexpr std::string_view kSeparator = "|~|";
constexpr std::uint8_t kEndMarkByte = 0x1A;
constexpr std::size_t kRecordSize = host::kRecordSize;

using testing_support::is_run_line;
using testing_support::kFaultKinds;
using testing_support::reported_line;

struct Outcome {
  int status = -1;
  std::string console;
  Directory directory;
};

Directory directory_of(const MemoryFileServices& files) {
  Directory directory;
  for (const std::string& name : files.names()) {
    directory[name] = *files.get(name);
  }
  return directory;
}

void lay_out(MemoryFileServices& files, const Directory& directory) {
  for (const auto& [name, bytes] : directory) {
    files.put(name, bytes);
  }
}

Outcome run(MemoryFileServices& files) {
  host::CapturedTerminal terminal;
  Outcome outcome;
  outcome.status = run_merge(files, terminal);
  check(terminal.begins == 1 && terminal.finishes == 1,
        "the console was not begun and finished once");
  outcome.console = terminal.text;
  outcome.directory = directory_of(files);
  return outcome;
}

// A run with no fault; the host holds up to `at_hand` records of each input
// in memory for the run to take words from.
Outcome clean_run(const Directory& before, std::size_t at_hand = 0) {
  MemoryFileServices files;
  lay_out(files, before);
  files.hold_records_at_hand(at_hand);
  return run(files);
}

std::optional<std::string> file(const Directory& directory,
                                const std::string& name) {
  const auto it = directory.find(name);
  if (it == directory.end()) {
    return std::nullopt;
  }
  return it->second;
}

// The dictionary the run merges from: "dictiona", or a scratch file that is
// the only copy of it.
std::optional<std::string> dictionary_source(const Directory& before) {
  if (auto dictionary = file(before, kDictionaryName)) {
    return dictionary;
  }
  return file(before, kScratchName);
}

bool is_sorted_words(const std::vector<std::string>& words) {
  // std::string compares its bytes as unsigned char, as Words are ordered.
  return std::is_sorted(words.begin(), words.end());
}

// The lines of the new dictionary before its end mark, when every line end
// is unambiguous (no word holds CR LF itself).
std::vector<std::string> split_lines(std::string_view content) {
  std::vector<std::string> lines;
  while (!content.empty()) {
    const std::size_t end = content.find("\r\n");
    check(end != std::string_view::npos, "a line without CR LF");
    lines.emplace_back(content.substr(0, end));
    content.remove_prefix(end + 2);
  }
  return lines;
}

// A run that ended well: the new dictionary holds exactly the words that
// reading yields from both inputs, the previous one is kept as the scratch
// file, and the update is gone.
void check_completed(const Directory& before, const Outcome& after) {
  const std::optional<std::string> source = dictionary_source(before);
  const std::optional<std::string> update = file(before, kUpdateName);
  check(source && update, "a run without both inputs ended well");
  const WordList dictionary_words = read_all_words(*source);
  const WordList update_words = read_all_words(*update);

  check(after.directory.size() == 2 &&
            file(after.directory, kScratchName) == source,
        "the previous dictionary is not kept, alone, as the scratch file");
  const std::optional<std::string> merged =
      file(after.directory, kDictionaryName);
  check(merged.has_value(), "no dictionary after a good run");
  check(!merged->empty() && merged->size() % kRecordSize == 0,
        "the new dictionary is not whole records");
  const std::size_t mark = merged->find(static_cast<char>(kEndMarkByte));
  check(mark != std::string::npos &&
            mark / kRecordSize == merged->size() / kRecordSize - 1,
        "the end mark is missing or not in the last record");

  std::vector<std::string> expected = dictionary_words.words;
  expected.insert(expected.end(), update_words.words.begin(),
                  update_words.words.end());
  std::size_t expected_length = 0;
  bool plain_line_ends = true;
  for (const std::string& word : expected) {
    expected_length += word.size() + 2;
    plain_line_ends = plain_line_ends && word.find("\r\n") == std::string::npos;
  }
  const std::string_view content(merged->data(), mark);
  check(content.size() == expected_length,
        "the new dictionary does not hold the words of both inputs");
  if (plain_line_ends) {
    std::vector<std::string> lines = split_lines(content);
    std::vector<std::string> sorted_expected = expected;
    std::sort(sorted_expected.begin(), sorted_expected.end());
    if (is_sorted_words(dictionary_words.words) &&
        is_sorted_words(update_words.words)) {
      check(lines == sorted_expected, "sorted inputs merged out of order");
    }
    std::sort(lines.begin(), lines.end());
    check(lines == sorted_expected,
          "the new dictionary's words differ from those of the inputs");
  }

  std::string flat;
  for (char c : after.console) {
    if (c != '\n') {
      flat.push_back(c);
    }
  }
  const std::string closing = "the dictionary now consists of " +
                              std::to_string(expected.size()) + " words";
  check(expected.size() >= 1000000 ||
            (flat.size() >= closing.size() &&
             flat.compare(flat.size() - closing.size(), closing.size(),
                          closing) == 0),
        "the closing line does not give the number of words");
}

// A run that ended with an error report: the report ends the console, and
// the dictionary and the update are as they were. A dictionary that was
// there only as the scratch file may stay there or come back as "dictiona".
// When a fault strikes the putting back after another failure, the
// dictionary may be left as the scratch file, and the new one may stay.
void check_reported(const Directory& before, const Outcome& after,
                    bool faulted = false) {
  const int line = reported_line(after.console);
  check(is_run_line(line), "no error report with a run line");
  // A stale "dictiona.new" from before may stay when the run failed before
  // it made its own, and the run's own when a fault strikes its deletion.
  const auto new_dictionary = file(after.directory, kNewDictionaryName);
  check(faulted || !new_dictionary ||
            new_dictionary == file(before, kNewDictionaryName),
        "a failed run left its new dictionary");
  if (const auto update = file(before, kUpdateName)) {
    check(file(after.directory, kUpdateName) == update,
          "a failed run changed the update");
  }
  if (const auto dictionary = file(before, kDictionaryName)) {
    const auto now = file(after.directory, kDictionaryName);
    check(now == dictionary ||
              (faulted && !now &&
               file(after.directory, kScratchName) == dictionary),
          "a failed run changed the dictionary");
  } else if (const auto scratch = file(before, kScratchName)) {
    const auto now = file(after.directory, kDictionaryName);
    check(now == scratch ||
              (!now && file(after.directory, kScratchName) == scratch),
          "a failed run lost the dictionary kept as the scratch file");
  }
}

void check_outcome(const Directory& before, const Outcome& after,
                   bool faulted = false) {
  check(after.status == 0 || after.status == 3, "status neither 0 nor 3");
  if (after.status == 0) {
    check_completed(before, after);
  } else {
    check_reported(before, after, faulted);
  }
}

// A clean run on what an event left, `left`, must end as the clean run on
// the original files did, and keep what it started from as any run does.
void check_recovery(const Directory& left, const Outcome& reference,
                    const Outcome& after) {
  check_outcome(left, after);
  check(after.status == reference.status,
        "the run after an event ended otherwise than a clean run");
  if (reference.status == 0) {
    check(after.directory == reference.directory,
          "the run after an event left other files than a clean run");
  }
}

// The check of the files before the run, with and without records at hand.
void check_the_check(const Directory& before, const Outcome& reference) {
  std::optional<CheckResult> first;
  for (const std::size_t at_hand : {0u, 1000u}) {
    MemoryFileServices files;
    lay_out(files, before);
    files.hold_records_at_hand(at_hand);
    CheckResult result = check_files(files);
    check(directory_of(files) == before, "the check changed the directory");
    if (first) {
      check(result.out == first->out && result.status == first->status,
            "a check with records at hand differs from one without");
    }
    first = std::move(result);
  }
  const CheckResult& result = *first;
  const std::optional<std::string> source = dictionary_source(before);
  const std::optional<std::string> update = file(before, kUpdateName);
  if (source && result.dictionary.readable) {
    check(result.dictionary.words == read_all_words(*source).words.size(),
          "the check counts other dictionary words than reading gives");
  }
  if (update && result.update.readable) {
    check(result.update.words == read_all_words(*update).words.size(),
          "the check counts other update words than reading gives");
  }
  if (result.status == 0) {
    check(reference.status == 0, "a run failed on files the check passed");
    std::vector<std::string> lines = split_lines(
        file(reference.directory, kDictionaryName)
            ->substr(0, file(reference.directory, kDictionaryName)
                            ->find(static_cast<char>(kEndMarkByte))));
    check(is_sorted_words(lines), "files the check passed merged out of order");
  }
}

struct Input {
  Directory before;
  int event = 0;
  std::size_t call = 0;
};

std::optional<Input> parse(const std::uint8_t* data, std::size_t size) {
  if (size < 3) {
    return std::nullopt;
  }
  Input input;
  const std::uint8_t flags = data[0];
  input.event = data[1] % 10;
  input.call = static_cast<std::size_t>(data[2]) + 1;
  std::string_view rest(reinterpret_cast<const char*>(data + 3), size - 3);
  std::vector<std::string> parts;
  while (parts.size() < 2) {
    const std::size_t at = rest.find(kSeparator);
    if (at == std::string_view::npos) {
      break;
    }
    parts.emplace_back(rest.substr(0, at));
    rest.remove_prefix(at + kSeparator.size());
  }
  parts.emplace_back(rest);
  parts.resize(3);
  const char* const names[] = {kDictionaryName, kUpdateName, kScratchName};
  for (int i = 0; i < 3; ++i) {
    if (flags & (1 << i)) {
      input.before[names[i]] = parts[static_cast<std::size_t>(i)];
    }
  }
  if (flags & 8) {
    input.before[kNewDictionaryName] = "stale";
  }
  return input;
}

void run_with_fault(const Input& input, const Outcome& reference) {
  MemoryFileServices files;
  lay_out(files, input.before);
  files.fail_call(input.call,
                  kFaultKinds[static_cast<std::size_t>(input.event - 1)]);
  const Outcome faulted = run(files);
  // Only when the run fails without the fault can the fault strike the
  // putting back.
  check_outcome(input.before, faulted, reference.status == 3);
  if (faulted.status == 0) {
    check(reference.status == 0 && faulted.directory == reference.directory,
          "a fault changed the result of a good run");
    return;
  }
  files.clear_faults();
  check_recovery(faulted.directory, reference, run(files));
}

// What a stopped run leaves: the dictionary and the update as they were (the
// dictionary perhaps only as the scratch file), or the new dictionary under
// "dictiona" with the update still there or deleted.
void check_stopped(const Directory& before, const Outcome& reference,
                   const Directory& left) {
  const auto update = file(before, kUpdateName);
  if (reference.status == 0 && file(left, kDictionaryName) ==
                                   file(reference.directory, kDictionaryName)) {
    check(!file(left, kUpdateName) || file(left, kUpdateName) == update,
          "a stopped run changed the update");
    return;
  }
  check(dictionary_source(left) == dictionary_source(before),
        "a stopped run lost the dictionary");
  check(file(left, kUpdateName) == update, "a stopped run lost the update");
}

void run_with_stop(const Input& input, const Outcome& reference,
                   bool power_cut) {
  MemoryFileServices files;
  lay_out(files, input.before);
  files.stop_at(input.call);
  try {
    const Outcome whole = run(files);
    check(whole.status == reference.status &&
              whole.directory == reference.directory,
          "a run that was not stopped differs from a clean run");
    return;
  } catch (const host::Stopped&) {
  }
  if (power_cut) {
    files.power_cut();
  } else {
    files.forget_open_files();
  }
  files.clear_faults();
  const Directory left = directory_of(files);
  check_stopped(input.before, reference, left);
  // The new dictionary had taken the name but the update was not yet
  // deleted: the next run merges the update a second time.
  const bool update_again = reference.status == 0 &&
                            file(left, kDictionaryName) ==
                                file(reference.directory, kDictionaryName) &&
                            file(left, kUpdateName).has_value();
  // Stopped after the update was deleted, with only the set-aside previous
  // scratch file still to remove: the merge was done, so the next run finds
  // nothing to merge and tidies the set-aside file away.
  const bool merge_done = reference.status == 0 &&
                          file(left, kDictionaryName) ==
                              file(reference.directory, kDictionaryName) &&
                          !file(left, kUpdateName).has_value();
  const Outcome after = run(files);
  if (merge_done) {
    check(after.status == 3 && reported_line(after.console) == 60,
          "the run after a done merge did not find the update gone");
    check(after.directory == reference.directory,
          "the run after a done merge left other files than a clean run");
    return;
  }
  if (update_again) {
    // The new dictionary read back may yield other words than were written
    // (blanks, quotes, commas), so only the rules of any run apply.
    check_outcome(left, after);
    const int line = reported_line(after.console);
    check(after.status == 0 || line == 320 || line == 390,
          "merging the update again failed");
    return;
  }
  check_recovery(left, reference, after);
}

}  // namespace
}  // namespace dictmerge::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace dictmerge::fuzz;
  const std::optional<Input> input = parse(data, size);
  if (!input) {
    return 0;
  }
  const Outcome reference = clean_run(input->before);
  check_outcome(input->before, reference);
  for (const std::size_t at_hand : {1u, 1000u}) {
    const Outcome taken = clean_run(input->before, at_hand);
    check(taken.status == reference.status &&
              taken.console == reference.console &&
              taken.directory == reference.directory,
          "a run with records at hand differs from one without");
  }
  check_the_check(input->before, reference);
  if (reference.status == 3 && dictionary_source(input->before).has_value() &&
      file(input->before, dictmerge::kUpdateName).has_value()) {
    // With both inputs there, only blanks after the last line of the input
    // being copied stop a clean run.
    const int line = reported_line(reference.console);
    check(line == 320 || line == 390, "a clean run failed on good files");
  }
  if (input->event >= 1 && input->event <= 7) {
    run_with_fault(*input, reference);
  } else if (input->event >= 8) {
    run_with_stop(*input, reference, input->event == 9);
  }
  return 0;
}
