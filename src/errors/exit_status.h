#pragma once

#include <array>

namespace dictmerge {

// The exit statuses of the program, the one place they are defined.

// A run completed; a check found nothing; a list was written or listed.
inline constexpr int kEndNormal = 0;
// A check found something; a line of a list cannot be a word.
inline constexpr int kFoundSomething = 1;
// Bad usage; no file was touched.
inline constexpr int kUsageError = 2;
// A run reported an error, and left the files as they were; a file cannot
// be read; standard output, the result of a command other than a run,
// cannot be written.
inline constexpr int kEndReported = 3;
// A run's failure had no line number.
inline constexpr int kEndNoLineNumber = 4;
// Another run (or, for a run, a check for longer than a few seconds) was
// working in the directory; nothing was changed.
inline constexpr int kEndOtherRun = 5;
// A check found no "update": there is nothing to merge.
inline constexpr int kNothingToMerge = 6;

// The statuses that each way of calling the program can end with, as
// --help gives them (kHelpStatuses for --help and --version); the man page
// and the README list the run's.
inline constexpr std::array kRunStatuses{
    kEndNormal, kEndReported, kEndNoLineNumber, kUsageError, kEndOtherRun};
inline constexpr std::array kCheckStatuses{
    kEndNormal, kFoundSomething, kEndReported, kEndOtherRun, kNothingToMerge};
inline constexpr std::array kMakeUpdateStatuses{kEndNormal, kFoundSomething,
                                                kEndReported, kEndOtherRun};
inline constexpr std::array kRemoveStatuses{kEndNormal, kFoundSomething,
                                            kEndReported, kEndOtherRun};
inline constexpr std::array kListStatuses{kEndNormal, kEndReported};
inline constexpr std::array kUndoStatuses{kEndNormal, kFoundSomething,
                                          kEndReported, kEndOtherRun};
inline constexpr std::array kHelpStatuses{kEndNormal, kEndReported};

}  // namespace dictmerge
