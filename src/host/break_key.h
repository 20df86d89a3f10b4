#pragma once

#include <memory>

namespace dictmerge::host {

// The interrupt key during a run: ignored, so that it cannot stop a run
// halfway, and given back its earlier handling at the end. On POSIX it is
// SIGINT; on Windows Ctrl-C and Ctrl-Break, through a console handler.
class BreakKey {
 public:
  BreakKey();
  ~BreakKey();
  BreakKey(const BreakKey&) = delete;
  BreakKey& operator=(const BreakKey&) = delete;

  void ignore();
  void restore();

 private:
  // What ignore() replaced, to be given back.
  struct Saved;
  std::unique_ptr<Saved> saved_;
};

}  // namespace dictmerge::host
