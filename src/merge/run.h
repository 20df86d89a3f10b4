#pragma once

#include <cstddef>
#include <cstdint>

#include "errors/exit_status.h"
#include "files/directory_lock.h"
#include "files/names.h"
#include "host/file_services.h"
#include "host/terminal.h"

namespace dictmerge {

// How a run may split its merge over the cores: into `lanes` lanes, where
// the dictionary and the update hold `least_bytes` or more together. One
// lane merges as one loop. The inputs are cut into parts of about
// `part_bytes`, at least one for each lane, which the lanes merge in order
// ahead of the run, a few at a time; the parts ahead share `letter_bytes`
// for the progress letters they keep. A part that fills its share stops,
// and the run goes on from there.
struct LaneOptions {
  unsigned lanes = 1;
  std::uint64_t least_bytes = 0;
  std::size_t letter_bytes = std::size_t{3} << 20;
  std::uint64_t part_bytes = std::uint64_t{4} << 20;
};

// The lanes for this machine: one for each core the process may use, up
// to a small number, over inputs of a few MiB.
LaneOptions lanes_of_host();

// Folds "update" into "dictiona" in the current directory of `files`, keeping
// the previous dictionary as "qwertyui", with the console on `terminal`.
// First takes the directory's lock: when another run or a check holds it,
// gives kEndOtherRun at once, with no file call and nothing on the console;
// when the directory cannot be locked, says so and goes on. Otherwise gives
// the end status: 0 after a normal end, 3 after an error report, 4 after an
// internal error of the line table. A run that ends with an error report
// leaves "dictiona", "update" and "qwertyui" as they were. Whatever the
// lanes, the console, the files and the status are those of one lane.
int run_merge(host::FileServices& files, host::Terminal& terminal,
              const Say& say = {}, const LaneOptions& lanes = {});

}  // namespace dictmerge
