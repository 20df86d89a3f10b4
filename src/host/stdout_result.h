#pragma once

#include <string>
#include <string_view>

namespace dictmerge::host {

// Standard output of a command whose output is its result, written as it
// comes. After a write fails nothing more is written, so that no reader
// takes what is left for the whole; close() tells whether all of it went.
class StdoutResult {
 public:
  // Writes all of `bytes`; false when this write or one before failed.
  bool write(std::string_view bytes);
  // Closes standard output. Gives the system's words for the first write
  // that failed, or for a failure that the close tells; empty when all was
  // written.
  std::string close();

 private:
  std::string failure_;
};

}  // namespace dictmerge::host
