#pragma once

#include <string>

namespace dictmerge::host {

// Gives the program its arguments in UTF-8, the bytes every name is opened
// by. On Windows, argc and argv are replaced by UTF-8 copies of the
// command line's own UTF-16 arguments, which last until the process ends,
// so that no name passes through the ANSI code page; elsewhere they stay as
// they are. Call it first, before anything reads an argument.
void take_arguments(int& argc, char**& argv);

// Makes `directory` the current one, so that the program works there as if
// it had been started there. Gives the system's words for why it cannot,
// or an empty text.
std::string enter_directory(const std::string& directory);

// Readies the process for the program, before anything opens a file. For a
// merge run (`merge_run`), the interrupt key is ignored from this moment
// on, as it must not stop a run before the run itself can see to it, and a
// closed console or a file-size limit must not end the run halfway: writes
// to the console just fail, and a write past the limit reads as a full disk.
void start_process(bool merge_run);

}  // namespace dictmerge::host
