#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dictmerge {

// The lines that the program writes to standard error, each built here so
// that every command speaks in one shape:
//
//   dictmerge: cannot <action> "<file>"[ to "<to>"][ (line N)]: <reason>
//   dictmerge: <what to do>
//
// The reason is the system's words for the failed call, or the program's
// own where no call failed.

// What failed: `action` on `file` (and `to`), at the run's `line` (0 for
// none; for a word file, its line), and why. A file is named as the host names
// it; the current directory is ".".
struct Diagnostic {
  std::string_view action;
  std::string_view file;
  std::string_view to = {};
  std::uint64_t line = 0;
  std::string_view reason = {};
};

// The diagnostic as one line, with its line end. Bytes of a name that a
// terminal would act on (control bytes, DEL) are shown as \xHH, so that a
// name always stays on its line.
std::string diagnostic_line(const Diagnostic& diagnostic);

// "dictmerge: <text>" and a line end: what to do after a diagnostic, or a
// word about the directory that is no failure of a file.
std::string hint_line(std::string_view text);

// The line for output that could not be written, with the system's reason.
std::string write_error_line(std::string_view reason);

// A name between double quotes as diagnostic_line shows it.
std::string quoted_name(std::string_view name);

// The command that makes an empty dictionary, in the words of this
// platform's shell.
#ifdef _WIN32
inline constexpr char kEmptyDictionaryCommand[] = "type nul > dictiona";
#else
inline constexpr char kEmptyDictionaryCommand[] = "touch dictiona";
#endif

}  // namespace dictmerge
