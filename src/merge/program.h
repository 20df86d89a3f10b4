#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "console/console.h"
#include "console/single.h"
#include "errors/exit_status.h"
#include "errors/failure.h"
#include "files/channels.h"
#include "host/break_key.h"

namespace dictmerge {

// Where the run goes after a statement: on to the following statement, to a
// given one, or nowhere because the run has ended.
class Next {
 public:
  static Next following() { return Next(kFollowing); }
  static Next jump(std::size_t statement) { return Next(statement); }
  static Next end() { return Next(kEnd); }

  bool is_following() const { return target_ == kFollowing; }
  bool is_end() const { return target_ == kEnd; }
  std::size_t target() const { return target_; }

 private:
  static constexpr std::size_t kFollowing = static_cast<std::size_t>(-1);
  static constexpr std::size_t kEnd = static_cast<std::size_t>(-2);
  explicit Next(std::size_t target) : target_(target) {}

  std::size_t target_;
};

// Statement i of the run stands at position i, with the number of its line.
// A failing point inside statement i is position i + 1: after the statement's
// own position and not beyond the next one's.
class LineTable {
 public:
  void add(std::uint16_t line) { lines_.push_back(line); }
  std::size_t size() const { return lines_.size(); }
  std::uint16_t line(std::size_t statement) const { return lines_[statement]; }

  // The line of the last statement whose position lies before p.
  std::optional<std::uint16_t> line_of(std::size_t failing_point) const;
  // The first statement whose position is at or after p.
  std::optional<std::size_t> statement_after(std::size_t failing_point) const;

 private:
  std::vector<std::uint16_t> lines_;
};

inline std::size_t failing_point_in(std::size_t statement) {
  return statement + 1;
}

// The run as a sequence of numbered statements, and the error trap around
// them. execute() runs the statements from the first; a Failure raised inside
// a statement is caught in one place, the loop, which either jumps to the
// armed error handler or reports the failure and ends the run.
class Program {
 public:
  Program(Console& console, Channels& channels, host::BreakKey& break_key)
      : console_(console), channels_(channels), break_key_(break_key) {}

  // Adds a statement on `line` and gives its index. Statements of one line are
  // added in their order, lines in ascending order.
  std::size_t add(std::uint16_t line, std::function<Next()> run);
  // Adds a row of the line table on `line` that starts no statement: a line
  // that the work of a statement before it marks as under way, for the line
  // a failure names. No statement follows on to it or jumps to it.
  std::size_t add_row(std::uint16_t line) { return add(line, {}); }

  // Called once the run has ended, after its channels are closed, with the end
  // status, before the platform state is restored. Never raises.
  void set_end_hook(std::function<void(int status)> hook) {
    end_hook_ = std::move(hook);
  }

  // Runs the program and gives its end status.
  int execute();

  // For a statement that goes on with the work of the statements after it:
  // from now on a failure is trapped as one of `statement`.
  void now_running(std::size_t statement) { running_ = statement; }

  // The trap, for the statements.
  void arm_error_handler(std::size_t statement) { handler_ = statement; }
  ErrorCode last_error_code() const { return last_error_code_; }
  std::uint16_t last_error_line_number() const { return last_error_line_; }
  // The line number of the last trapped failure as a Single (accumulator).
  const Single& last_error_line();
  bool handling_error() const { return handling_; }
  // The statement of the last trapped failure.
  std::size_t failing_statement() const { return failing_statement_; }
  // Ends the handling and continues after the failing statement. Raises 20
  // "RESUME without error" when no error is being handled.
  Next resume_next();
  // The normal end: a line end, every channel closed, end status 0.
  Next end_run();
  // The error report of `code` at the failing point, then the end of the run
  // with end status 3.
  Next report_and_end(ErrorCode code, std::size_t failing_point);

  const LineTable& line_table() const { return line_table_; }

  // The code and line of the error report that ended the run, if one did,
  // and the note of the failure the files raised last, taken then.
  struct Report {
    ErrorCode code;
    std::uint16_t line;
    std::optional<FailureNote> note;
  };
  const std::optional<Report>& report() const { return report_; }

 private:
  // What the console has shown so far is sent; the terminal is told that
  // the report that ends the run follows.
  void report_follows();
  std::size_t trap(ErrorCode code, std::size_t statement);
  void finish(int status);
  void internal_error();

  Console& console_;
  Channels& channels_;
  host::BreakKey& break_key_;
  LineTable line_table_;
  std::vector<std::function<Next()>> statements_;
  std::function<void(int)> end_hook_;

  std::size_t running_ = 0;  // the statement whose work is under way
  std::optional<std::size_t> handler_;
  bool handling_ = false;
  ErrorCode last_error_code_ = 0;
  std::uint16_t last_error_line_ = 0;
  std::size_t failing_statement_ = 0;
  bool ended_ = false;
  int end_status_ = kEndNormal;
  std::optional<Report> report_;
};

}  // namespace dictmerge
