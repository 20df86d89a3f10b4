#pragma once

// The file services of the platform the program is built for.
#ifdef _WIN32
#include "host/win32_file_services.h"
#else
#include "host/posix_file_services.h"
#endif

namespace dictmerge::host {

// kPathSeparators: what ends a directory in a path given on the command
// line.
#ifdef _WIN32
using SystemFileServices = Win32FileServices;
inline constexpr char kPathSeparators[] = "/\\";
#else
using SystemFileServices = PosixFileServices;
inline constexpr char kPathSeparators[] = "/";
#endif

}  // namespace dictmerge::host
