#pragma once

#include <string>

#include "lists/make_update.h"

namespace dictmerge {

// The list in the file at `path` (any path, opened by host::open_path), or
// standard input for "-", read through the C library. A file that cannot be
// opened reports so at its first read.
ListSource list_from_path(const std::string& path);

}  // namespace dictmerge
