#pragma once

#include <memory>

struct sigaction;

namespace dictmerge::host {

// The interrupt key (SIGINT) during a run: ignored, so that it cannot stop a
// run halfway, and given back its earlier disposition at the end.
class BreakKey {
 public:
  BreakKey();
  ~BreakKey();
  BreakKey(const BreakKey&) = delete;
  BreakKey& operator=(const BreakKey&) = delete;

  void ignore();
  void restore();

 private:
  std::unique_ptr<struct ::sigaction> saved_;
};

}  // namespace dictmerge::host
