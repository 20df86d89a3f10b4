#pragma once

#include <cstdio>
#include <string>

namespace dictmerge::host {

// What ends a directory in a path given on the command line.
#ifdef _WIN32
inline constexpr char kPathSeparators[] = "/\\";
#else
inline constexpr char kPathSeparators[] = "/";
#endif

// Opens the file at `path`, a path as the command line gives it, to read its
// bytes, as std::fopen(path, "rb") does where names are bytes. On Windows
// the path is UTF-8 and opens the file of exactly that name; a path that is
// not UTF-8, or holds a NUL, opens nothing and sets errno to EILSEQ. Gives
// nullptr, with errno set, when the file cannot be opened.
std::FILE* open_path(const std::string& path);

}  // namespace dictmerge::host
