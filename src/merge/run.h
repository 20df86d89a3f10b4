#pragma once

#include "host/file_services.h"
#include "host/terminal.h"

namespace dictmerge {

inline constexpr char kDictionaryName[] = "dictiona";
inline constexpr char kUpdateName[] = "update";
inline constexpr char kScratchName[] = "qwertyui";
// The new dictionary is written under this name and becomes "dictiona" only
// once it is complete and on the storage device.
inline constexpr char kNewDictionaryName[] = "dictiona.new";

// The end status of a run that found another run working in the directory.
inline constexpr int kEndOtherRun = 5;

// Folds "update" into "dictiona" in the current directory of `files`, keeping
// the previous dictionary as "qwertyui", with the console on `terminal`.
// First takes the directory's lock: when another run holds it, gives
// kEndOtherRun at once, with no file call and nothing on the console.
// Otherwise gives the end status: 0 after a normal end, 3 after an error
// report, 4 after an internal error of the line table. A run that ends with
// an error report leaves the dictionary and the update file as they were.
int run_merge(host::FileServices& files, host::Terminal& terminal);

}  // namespace dictmerge
