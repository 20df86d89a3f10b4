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
  void add_plain_lines(std::uint64_t n) { line_number_ += n; }

  // The end of the data: ends the last line. `padded` when the data ended
  // with a file whose last record is short: reading takes the NUL bytes
  // that complete the record as if they were the file's.
  void finish(bool padded);

  // The line of the next byte, from 1.
  std::uint64_t line() const { return line_number_; }
  bool at_line_start() const { return line_.length == 0 && !line_.pending_cr; }
  bool ended_by_mark() const { return ended_by_mark_; }
  std::uint64_t end_mark_line() const { return end_mark_line_; }

 private:
  void take(std::uint8_t byte);
  // Ends the line under way: with an LF (after a CR when `cr_lf`), or at
  // the end of the data (`lf` false; `padded` as for finish).
  void end_line(bool lf, bool cr_lf, bool padded);
  // The finding of the blanks of a line that has bytes and is not quoted,
  // if it has one; `at_data_end` when nothing ended the line but the end
  // of the data.
  void note_blanks(std::uint64_t line, bool at_data_end);
  // The line's first bytes as a finding shows them; "..." where the line
  // went on.
  std::string shown() const;

  static constexpr std::size_t kShownBytes = 60;

  Findings& findings_;
  std::uint64_t line_number_ = 1;  // the line of the next byte
  bool ended_by_mark_ = false;
  std::uint64_t end_mark_line_ = 0;

  // What is known of the line under way; all of it starts anew with each
  // line.
  struct Line {
    std::uint64_t length = 0;  // its bytes so far, a CR waiting aside
    bool pending_cr = false;   // a CR was the last byte: an LF may follow
    bool started = false;      // a byte other than a blank has come
    bool leading_blank = false;
    bool tab = false;
    bool quoted = false;  // the first byte other than a blank is a quote
    bool quote_closed = false;
    bool lone_cr = false;
    bool comma = false;
    bool nul = false;
    bool too_long = false;
    std::uint8_t last = 0;
    std::size_t field_run = 0;  // bytes collected since the field began
  };
  Line line_;
  std::string shown_;  // the first kShownBytes bytes of the line under way
};

}  // namespace dictmerge
