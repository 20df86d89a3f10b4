#pragma once

#include "errors/exit_status.h"
#include "files/directory_lock.h"
#include "files/names.h"
#include "host/file_services.h"
#include "host/terminal.h"

namespace dictmerge {

// Folds "update" into "dictiona" in the current directory of `files`, keeping
// the previous dictionary as "qwertyui", with the console on `terminal`.
// First takes the directory's lock: when another run or a check holds it,
// gives kEndOtherRun at once, with no file call and nothing on the console;
// when the directory cannot be locked, says so and goes on. Otherwise gives
// the end status: 0 after a normal end, 3 after an error report, 4 after an
// internal error of the line table. A run that ends with an error report
// leaves "dictiona", "update" and "qwertyui" as they were.
int run_merge(host::FileServices& files, host::Terminal& terminal,
              const Say& say = {});

}  // namespace dictmerge
