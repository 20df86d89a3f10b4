#pragma once

#include <string>
#include <string_view>

namespace dictmerge::host {

// Whether standard output is a terminal that shows escape sequences. A
// Windows console is switched to show them here; one that cannot be is
// taken for no terminal.
bool standard_output_is_terminal();

// Writes all of `bytes` to standard output, retrying interruptions and short
// writes. Gives the system's words for why the rest could not be written (a
// closed pipe, a full device), or nothing when all of it was.
std::string write_standard_output(std::string_view bytes);

// Closes standard output, for a failure that the system tells only then;
// nothing more may be written to it. Gives the system's words for such a
// failure, or nothing.
std::string close_standard_output();

}  // namespace dictmerge::host
