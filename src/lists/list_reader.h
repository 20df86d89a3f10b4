#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "check/findings.h"
#include "check/line_scan.h"
#include "lists/word_runs.h"

namespace dictmerge {

// Reads one list of words as text: lines ended by LF or CR LF, in any mix,
// the last one with or without its end; an end mark (0x1A) ends the list,
// so that a word file reads as one too. Empty lines are passed over. Every
// other line is a word when, written as a line of a word file, it reads as
// its own text; whether it does is for the check's LineScan to say, which
// keeps a finding for each line that does not. Words go into `words`, with
// what adding them raises or throws.
class ListReader {
 public:
  ListReader(WordRuns& words, Findings& findings)
      : words_(words), findings_(findings), scan_(findings) {}

  // The next n bytes of the list. Once the end mark has come, takes no more.
  void feed(const std::uint8_t* bytes, std::size_t n);
  // The end of the list: ends its last line.
  void finish();

  // The end mark has come: what follows it is not read.
  bool ended() const { return ended_; }

 private:
  // A whole line, without its LF.
  void take_line(const std::uint8_t* p, std::size_t n);
  // Bytes of a line too long to be a word, straight to the scan.
  void scan_long(const std::uint8_t* p, std::size_t n);
  void end_long_line();

  // A line is held over from one piece to the next up to this size; a
  // longer one is no word, and its bytes go to the scan as they come.
  static constexpr std::size_t kHeldMost = 4096;

  WordRuns& words_;
  Findings& findings_;
  LineScan scan_;
  std::string held_;  // the start of a line whose LF has not come
  bool long_line_ = false;
  std::uint8_t last_long_byte_ = 0;
  bool ended_ = false;
};

}  // namespace dictmerge
