#pragma once

namespace dictmerge::host {

// Readies the process for the program, before anything opens a file. For a
// merge run (`merge_run`), the interrupt key is ignored from this moment
// on, as it must not stop a run before the run itself can see to it, and a
// closed console or a file-size limit must not end the run halfway: writes
// to the console just fail, and a write past the limit reads as a full disk.
void start_process(bool merge_run);

}  // namespace dictmerge::host
