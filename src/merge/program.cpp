/*
 * Runs numbered statements in a loop and turns a failure thrown inside one into a jump to the
 * armed handler or a report that ends the run. The loop notes the statement under way in running_,
 * trap records it as the failing one, and resume_next continues from there. Every ending goes
 * through finish, which sets ended_ and so stops the loop.
 */
#include "merge/program.h"

#include <cassert>
#include <new>
#include <utility>

#include "errors/messages.h"

namespace dictmerge {

// With three rows, point 2 gives row 1, and a point past the end, such as 9, is cut to 3 and gives
// row 2. Nothing lies before point 0.
std::optional<std::uint16_t> LineTable::line_of(
    std::size_t failing_point) const {
  if (failing_point == 0 || lines_.empty()) {
    return std::nullopt;
  }
  const std::size_t last_before = std::min(failing_point, lines_.size()) - 1;
  return lines_[last_before];
}

// Point i + 1 is also the index of the statement after i, so it is returned as it stands; a
// failure in the last statement has none.
std::optional<std::size_t> LineTable::statement_after(
    std::size_t failing_point) const {
  if (failing_point >= lines_.size()) {
    return std::nullopt;
  }
  return failing_point;
}

std::size_t Program::add(std::uint16_t line, std::function<Next()> run) {
  // Both vectors grow together, so one index serves for the line and the statement.
  assert(line_table_.size() == 0 ||
         line >= line_table_.line(line_table_.size() - 1));
  line_table_.add(line);
  statements_.push_back(std::move(run));
  return statements_.size() - 1;
}

int Program::execute() {
  console_.terminal().begin();
  break_key_.ignore();
  const std::size_t count = statements_.size();
  // Pointer and count are taken once: adding a statement during the run could move the rows.
  const std::function<Next()>* const table = statements_.data();
  std::size_t next = 0;
  while (!ended_) {
    // Running off the end inside the handler is an error, reported on the last line. Otherwise it
    // is the normal end, and a failure there is reported without asking the handler.
    if (next >= count) {
      if (handling_) {
        report_and_end(kNoResume, count);
      } else {
        try {
          end_run();
        } catch (const Failure& failure) {
          report_and_end(failure.code(), count);
        }
      }
      continue;
    }
    try {
      // Statement after statement until the run ends, passes its last
      // statement or a statement fails.
      for (;;) {
        // Set before the call, so that now_running can move it on while the statement works.
        running_ = next;
        assert(table[next] && "a row of the line table is no statement");
        const Next after = table[next]();
        if (after.is_end()) {
          assert(ended_);
          break;
        }
        next = after.is_following() ? next + 1 : after.target();
        if (next >= count) {
          break;
        }
      }
    } catch (const Failure& failure) {
      next = trap(failure.code(), running_);
    } catch (const std::bad_alloc&) {
      // Memory that cannot be had is the failure of the line under way.
      next = trap(kOutOfMemory, running_);
    }
  }
  return end_status_;
}

// Algorithm of a failure: report when no handler is armed or an error is
// already being handled, else note it and jump to the handler.
std::size_t Program::trap(ErrorCode code, std::size_t statement) {
  if (handling_ || !handler_) {
    report_and_end(code, failing_point_in(statement));
    // The index is not used, since the report has set ended_.
    return 0;
  }
  last_error_code_ = code;
  failing_statement_ = statement;
  last_error_line_ = line_table_.line(statement);
  handling_ = true;
  return *handler_;
}

const Single& Program::last_error_line() {
  single_from_unsigned(last_error_line_);
  return accumulator;
}

Next Program::resume_next() {
  if (!handling_) {
    raise_error(kResumeWithoutError);
  }
  handling_ = false;
  channels_.forget_failure();  // passed over: it ends nothing
  const auto after =
      line_table_.statement_after(failing_point_in(failing_statement_));
  if (!after) {
    internal_error();
    return Next::end();
  }
  return Next::jump(*after);
}

Next Program::end_run() {
  // If closing raises, finish is not reached and the run is still open for the failure to be dealt
  // with.
  console_.line_end();
  channels_.close_all_channels();
  finish(kEndNormal);
  return Next::end();
}

Next Program::report_and_end(ErrorCode code, std::size_t failing_point) {
  report_follows();
  console_.line_end();
  console_.put_text(message_text(code));
  console_.put_text(" in line ");
  const auto line = line_table_.line_of(failing_point);
  if (!line) {
    internal_error();
    return Next::end();
  }
  console_.put_unsigned(*line);
  console_.line_end();
  console_.line_end();
  report_ = Report{code, *line, channels_.failure_note()};
  channels_.close_all_at_end();
  finish(kEndReported);
  return Next::end();
}

void Program::report_follows() {
  console_.flush();
  console_.terminal().report_follows();
}

void Program::internal_error() {
  report_follows();
  console_.put_text("Internal Error - No Line Number");
  console_.line_end();
  console_.line_end();
  channels_.close_all_at_end();
  finish(kEndNoLineNumber);
}

void Program::finish(int status) {
  end_status_ = status;
  ended_ = true;
  if (end_hook_) {
    end_hook_(status);
  }
  break_key_.restore();
  // Sent after the hook has run and before the terminal is finished.
  console_.flush();
  console_.terminal().finish();
}

}  // namespace dictmerge
