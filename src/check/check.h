#pragma once

#include <cstdint>
#include <string>

#include "errors/exit_status.h"
#include "host/file_services.h"

namespace dictmerge {

// What a check of the files of the next run gives: the report for standard
// output, the reasons a file could not be read for standard error, and the
// exit status.
struct CheckResult {
  // What was found in one file.
  struct File {
    bool readable = false;    // opened, and read to its end
    std::uint64_t words = 0;  // the words reading gives, as a run counts
    std::uint64_t line_findings = 0;  // every finding but the order's
  };

  // 0: both files in order, every line reads as its own text (notes alone
  // do not count); 1: anything else was found; 3: a file cannot be read;
  // kNothingToMerge: there is no "update", and the dictionary gave
  // nothing of the above; kEndOtherRun: a run holds the directory, and
  // nothing was read. Where several apply, 3 goes before 1, and 1 before
  // kNothingToMerge.
  int status = 0;
  std::string out;
  // The lines of `out` that are findings, and nothing else: what a quiet
  // check shows.
  std::string findings;
  std::string err;
  File dictionary;
  File update;
  std::uint64_t in_both = 0;  // pairs of equal words, as the merge meets them
};

// The parts the check may read at once, and the least size of a dictionary
// worth them; one lane by default.
struct CheckLanes {
  unsigned lanes = 1;
  std::uint64_t least_bytes = 0;
};

// The lanes for this machine: one for each core the process may use, up to
// a small number, over dictionaries of a few MiB.
CheckLanes check_lanes_of_host();

// Reads the files that the next run would merge, "dictiona" (or "qwertyui"
// where the run would merge from it) and "update", by the run's reading, and
// reports what would spoil the merge: words out of order, lines that do not
// read as their own text, bytes after the end mark; and as notes, words that
// repeat in one file and words in both. Where there is no "update", says
// so as a note, and where there is no dictionary, how to start one. Shares
// the directory's lock with other checks, never with a run. Opens the files
// for reading only and changes nothing in the directory. Clean files of some
// size are read in lanes; the report is the same whatever the lanes.
CheckResult check_files(host::FileServices& files,
                        const CheckLanes& lanes = {});

}  // namespace dictmerge
