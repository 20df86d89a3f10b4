#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "check/findings.h"

namespace dictmerge {

// Follows the bytes of a word file line by line, as a text editor counts
// lines (each LF ends one), and finds the lines that reading does not give
// back as their own text: it is told every byte that reading takes, in
// order, and adds a finding for each such line to `findings`. Only the
// words themselves come from reading; this names the cause.
class LineScan {
 public:
  explicit LineScan(Findings& findings) : findings_(findings) {}

  // The next n bytes that reading took. Stops after the end mark, which ends
  // the data; gives the number of bytes it took.
  std::size_t feed(const std::uint8_t* bytes, std::size_t n);

  // n whole lines that read as their own text, each 1 to 254 bytes above
  // the blanks and separators, then CR LF; only at the start of a line.
  void add_plain_lines(std::uint64_t n) { line_ += n; }

  // The end of the data: ends the last line. `padded` when the data ended
  // with a file whose last record is short: reading takes the NUL bytes
  // that complete the record as if they were the file's.
  void finish(bool padded);

  // The line of the next byte, from 1.
  std::uint64_t line() const { return line_; }
  bool at_line_start() const { return length_ == 0 && !pending_cr_; }
  bool ended_by_mark() const { return ended_by_mark_; }
  std::uint64_t end_mark_line() const { return end_mark_line_; }

 private:
  void take(std::uint8_t byte);
  // Ends the line under way: with an LF (after a CR when `cr_lf`), or at
  // the end of the data (`lf` false; `padded` as for finish).
  void end_line(bool lf, bool cr_lf, bool padded);

  static constexpr std::size_t kShownBytes = 60;

  Findings& findings_;
  std::uint64_t line_ = 1;
  bool ended_by_mark_ = false;
  std::uint64_t end_mark_line_ = 0;

  // The line under way.
  std::uint64_t length_ = 0;  // its bytes so far, a CR waiting aside
  std::string shown_;         // its first kShownBytes bytes
  bool pending_cr_ = false;   // a CR was the last byte: an LF may follow
  bool started_ = false;      // a byte other than a blank has come
  bool leading_blank_ = false;
  bool tab_ = false;
  bool quoted_ = false;  // the first byte other than a blank is a quote
  bool quote_closed_ = false;
  bool lone_cr_ = false;
  bool comma_ = false;
  bool nul_ = false;
  bool too_long_ = false;
  std::uint8_t last_ = 0;
  std::size_t field_run_ = 0;  // bytes collected since the field began
};

}  // namespace dictmerge
