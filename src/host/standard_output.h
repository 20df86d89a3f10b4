#pragma once

#include <string_view>

namespace dictmerge::host {

// Whether standard output is a terminal that shows escape sequences. A
// Windows console is switched to show them here; one that cannot be is
// taken for no terminal.
bool standard_output_is_terminal();

// Writes all of `bytes` to standard output, retrying interruptions and short
// writes. When standard output is closed or broken the rest is dropped: the
// console has no way to report a failure.
void write_standard_output(std::string_view bytes);

}  // namespace dictmerge::host
