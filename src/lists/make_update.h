#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "errors/failure.h"
#include "host/file_services.h"
#include "lists/word_runs.h"

namespace dictmerge {

// The name the new update is written under until it is complete and on the
// storage device; it then takes the name "update" in one step.
inline constexpr char kNewUpdateName[] = "update.new";

// What one of the list tools gives: text for standard output, text for
// standard error, and the exit status.
struct ToolResult {
  int status = 0;
  std::string out;
  std::string err;
};

// One list of words to read: its name in reports, and where its bytes come
// from. `read` fills up to `room` bytes at `into` and gives how many it
// filled, 0 at the end of the list, or -1 when the list cannot be read
// (further), with the system's words for why in `reason`.
struct ListSource {
  std::string name;
  std::function<std::ptrdiff_t(std::uint8_t* into, std::size_t room,
                               std::string& reason)>
      read;
  // The list could not be opened: its first read gives why.
  bool unopened = false;
};

// Reads the lists into `words` as --make-update reads them, each through a
// ListReader; the lines that cannot be words are reported in `err` as the
// check reports them. Gives kEndNormal; kFoundSomething for such lines;
// kEndReported for a list that cannot be read (said in `err`) or a run file
// that cannot be written (its code in `spill_failure`, which stops the
// reading); kEndOtherRun, said in `err`, where the words spilled and another
// run holds the lock. `reading` is given the name of each list before it.
int read_word_lists(WordRuns& words, std::span<const ListSource> lists,
                    std::string& err, ErrorCode& spill_failure,
                    const std::function<void(const std::string&)>& reading);

// Makes "update" in the current directory of `files` from the lists and
// the words of an "update" that is there already: each word once, in the
// run's order, without the words that the dictionary the next run merges
// from holds. The words are sorted in `memory` bytes at most (WordRuns),
// past which they spill to run files (run_files.h), removed at the end;
// the first spill takes the lock. An allocation that fails is reported
// ("cannot sort ...: not enough memory"), status 3, nothing changed. A line of
// a list that could not be a word is reported as the check reports it
// ("name:line: message" on standard error), and then nothing is written:
// status 1. A list or file that cannot be read gives status 3, another run in
// the directory status 5; in both nothing is changed. The new update is written
// as a word file under kNewUpdateName, written out to the storage device and
// renamed onto "update", under the directory's lock; the summary goes to
// standard output and the status is 0.
ToolResult make_update(host::FileServices& files,
                       std::span<const ListSource> lists,
                       std::size_t memory = kDefaultSortMemory);

// The words of a word file as the run's reader reads them, one per line
// ended by LF, handed to `write` in pieces; from the dictionary that the
// next run merges from when `host_name` is empty. Reads one record ahead:
// memory does not grow with the file. Status 0, or 3 when the file cannot
// be read (standard error says why) or `write` gives false (which then
// stops the reading; the writer says why); reports name the file `shown`
// where that is given.
ToolResult list_words(host::FileServices& files, std::string_view host_name,
                      const std::function<bool(std::string_view)>& write,
                      std::string_view shown = {});

}  // namespace dictmerge
