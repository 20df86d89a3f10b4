/*
 * Runs small programs of numbered statements and checks where control goes when one of them fails.
 * Statements are added first and then run by execute in the order of adding, unless a failure
 * jumps to the armed handler or a resume jumps back. A failure that is not trapped ends the run
 * with a report naming its line. The tests judge a run by its end status, the text on the captured
 * terminal and the trace that the statements leave. The message and line tables behind the reports
 * are tested on their own, as is the interrupt key on POSIX.
 */
#include "merge/program.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#endif

#include <new>
#include <string>
#include <vector>

#include "console/console.h"
#include "errors/messages.h"
#include "files/channels.h"
#include "host/break_key.h"
#include "support/captured_terminal.h"
#include "support/memory_file_services.h"

namespace dictmerge {
namespace {

// A program under test with a captured console and an in-memory directory.
struct ProgramSetup {
  // Members are initialised from the top down, so the files, terminal and break key must stand
  // above the channels, console and program that are built on them.
  host::MemoryFileServices files;
  host::CapturedTerminal terminal;
  host::BreakKey break_key;
  Channels channels{files};
  Console console{terminal};
  Program program{console, channels, break_key};
  std::vector<std::string> trace;

  // A statement that notes its name and goes on.
  void step(std::uint16_t line, std::string name) {
    // The name is captured by value because the statement runs later, in execute, when the
    // parameter is gone. Capturing this means that the setup must stay where it is once a
    // statement is added.
    program.add(line, [this, name] {
      trace.push_back(name);
      return Next::following();
    });
  }
  void fail(std::uint16_t line, ErrorCode code) {
    // The return type is spelled out because a body without a return statement would make the
    // lambda return void.
    program.add(line, [code]() -> Next { raise_error(code); });
  }
  // A statement that arms the handler at statement `handler` and goes on.
  void arm(std::uint16_t line, std::size_t handler) {
    // The handler is an index in the order of adding, from 0, and not a line number: arm(10, 4)
    // means the fifth statement added.
    program.add(line, [this, handler] {
      program.arm_error_handler(handler);
      return Next::following();
    });
  }
};

TEST(Messages, EveryCodeAndTheFallback) {
  const struct {
    ErrorCode code;
    const char* text;
  } cases[] = {
      {6, "Overflow"},
      {7, "Out of memory"},
      {19, "No RESUME"},
      {20, "RESUME without error"},
      {52, "Bad file number"},
      {53, "File not found"},
      {54, "Bad file mode"},
      {55, "File already open"},
      {57, "Device I/O Error"},
      {58, "File already exists"},
      {61, "Disk full"},
      {62, "Input past end"},
      {64, "Bad file name"},
      {67, "Too many files"},
      {70, "Disk Write Protect"},
      {71, "Disk not Ready"},
      {72, "Disk Media Error"},
      {0, "Unprintable error"},
      {56, "Unprintable error"},
      {255, "Unprintable error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(c.text, message_text(c.code));
  }
}

TEST(LineTable, LookupsAroundTheStatements) {
  LineTable table;
  table.add(10);
  table.add(20);
  table.add(20);
  table.add(30);
  EXPECT_FALSE(table.line_of(0).has_value());  // before the first statement
  EXPECT_EQ(10, table.line_of(failing_point_in(0)));
  EXPECT_EQ(20, table.line_of(failing_point_in(2)));
  EXPECT_EQ(30, table.line_of(failing_point_in(3)));
  EXPECT_EQ(1u, table.statement_after(failing_point_in(0)));
  EXPECT_EQ(3u, table.statement_after(failing_point_in(2)));
  EXPECT_FALSE(table.statement_after(failing_point_in(3)).has_value());
}

TEST(Trap, UnarmedFailureIsReported) {
  ProgramSetup b;
  b.step(10, "a");
  b.fail(20, kDiskFull);
  b.step(30, "never");
  EXPECT_EQ(kEndReported, b.program.execute());
  EXPECT_EQ("\nDisk full in line 20\n\n", b.terminal.text);
  EXPECT_EQ(std::vector<std::string>{"a"}, b.trace);
  EXPECT_EQ(1, b.terminal.finishes);
}

// Memory that cannot be had is error 7 of the statement under way, trapped
// like any other failure.
TEST(Trap, MemoryThatCannotBeHadIsOutOfMemory) {
  ProgramSetup b;
  b.step(10, "a");
  // A plain C++ exception, not raise_error: it has to come out as code 7 with the line of the
  // statement that threw it.
  b.program.add(20, []() -> Next { throw std::bad_alloc(); });
  b.step(30, "never");
  EXPECT_EQ(kEndReported, b.program.execute());
  EXPECT_EQ("\nOut of memory in line 20\n\n", b.terminal.text);
  EXPECT_EQ(std::vector<std::string>{"a"}, b.trace);
}

TEST(Trap, ArmedFailureJumpsToTheHandlerWhichResumes) {
  ProgramSetup b;
  // The failure in statement 1 jumps to statement 4, which resumes at statement 2. Statement 3
  // must end the run there, or control would pass into the handler a second time.
  b.arm(10, 4);
  b.fail(20, kFileNotFound);
  b.step(30, "after");
  b.program.add(40, [&] { return b.program.end_run(); });
  b.program.add(50, [&] {
    b.trace.push_back("handler " + std::to_string(b.program.last_error_code()) +
                      " " + std::to_string(b.program.last_error_line_number()));
    EXPECT_TRUE(b.program.handling_error());
    return b.program.resume_next();
  });
  EXPECT_EQ(kEndNormal, b.program.execute());
  EXPECT_EQ((std::vector<std::string>{"handler 53 20", "after"}), b.trace);
  EXPECT_EQ("\n", b.terminal.text);  // nothing printed for a trapped failure
  EXPECT_FALSE(b.program.handling_error());
  // The code and line of the last error outlive the resume; just the handling state is cleared.
  EXPECT_EQ(53, b.program.last_error_code());
  EXPECT_EQ(20, b.program.last_error_line_number());
}

TEST(Trap, FailureWhileHandlingIsReportedEvenWithAHandler) {
  ProgramSetup b;
  b.arm(10, 2);
  b.fail(20, kInputPastEnd);
  b.program.add(280, [&] {
    b.trace.push_back("handler");
    // Arming while handling changes the handler but not the handling.
    b.program.arm_error_handler(0);
    return Next::following();
  });
  // The first error was never resumed, so this one is reported although statement 0 is armed. Were
  // it trapped, the program would start over instead of ending.
  b.fail(390, kInputPastEnd);
  EXPECT_EQ(kEndReported, b.program.execute());
  EXPECT_EQ(std::vector<std::string>{"handler"}, b.trace);
  EXPECT_EQ("\nInput past end in line 390\n\n", b.terminal.text);
}

TEST(Trap, ResumeWithoutErrorIsAnOrdinaryFailure) {
  {
    ProgramSetup unarmed;
    unarmed.program.add(10, [&] { return unarmed.program.resume_next(); });
    EXPECT_EQ(kEndReported, unarmed.program.execute());
    EXPECT_EQ("\nRESUME without error in line 10\n\n", unarmed.terminal.text);
  }
  {
    ProgramSetup armed;
    // Resuming with no error under way raises code 20 itself, which is trapped like others:
    // statement 1 fails and statement 2 sees the 20.
    armed.arm(10, 2);
    armed.program.add(20, [&] { return armed.program.resume_next(); });
    armed.program.add(30, [&] {
      armed.trace.push_back(std::to_string(armed.program.last_error_code()));
      return armed.program.end_run();
    });
    EXPECT_EQ(kEndNormal, armed.program.execute());
    EXPECT_EQ(std::vector<std::string>{"20"}, armed.trace);
  }
}

TEST(Trap, PassingTheLastStatement) {
  {
    ProgramSetup normal;
    normal.step(10, "a");
    EXPECT_EQ(kEndNormal, normal.program.execute());
    EXPECT_EQ("\n", normal.terminal.text);
  }
  {
    ProgramSetup handling;
    handling.arm(10, 2);
    handling.fail(20, kFileNotFound);
    handling.step(30, "handler");
    EXPECT_EQ(kEndReported, handling.program.execute());
    EXPECT_EQ("\nNo RESUME in line 30\n\n", handling.terminal.text);
  }
}

TEST(Trap, EndRunWhileHandlingIsANormalEnd) {
  ProgramSetup b;
  b.arm(10, 2);
  b.fail(20, kInputPastEnd);
  // Unlike running off the end, an explicit end needs no resume first.
  b.program.add(350, [&] { return b.program.end_run(); });
  EXPECT_EQ(kEndNormal, b.program.execute());
}

TEST(Trap, ResumeSkipsTheRestOfTheFailingStatement) {
  ProgramSetup b;
  b.arm(10, 3);
  b.program.add(20, [&]() -> Next {
    // Resuming goes on at the next statement, not at the next operation, so "rest of 20" must stay
    // out of the trace.
    raise_error(kFileNotFound);  // the first operation of the statement
    b.trace.push_back("rest of 20");
  });
  b.program.add(30, [&] {
    b.trace.push_back("30");
    return b.program.end_run();
  });
  b.program.add(260, [&] { return b.program.resume_next(); });
  EXPECT_EQ(kEndNormal, b.program.execute());
  EXPECT_EQ(std::vector<std::string>{"30"}, b.trace);
}

TEST(Trap, ResumeAfterTheLastStatementHasNoLineNumber) {
  // The last statement is also the handler: it fails once, is trapped into
  // itself, and resumes after itself, where no statement is.
  ProgramSetup b;
  b.arm(10, 1);
  b.program.add(20, [&] {
    // The code is 0 until something has failed, so the first pass raises the error and the second,
    // as handler, resumes.
    if (b.program.last_error_code() == 0) {
      raise_error(kFileNotFound);
    }
    return b.program.resume_next();
  });
  EXPECT_EQ(kEndNoLineNumber, b.program.execute());
  // This message comes without the empty row that a report puts first at column 0.
  EXPECT_EQ("Internal Error - No Line Number\n\n", b.terminal.text);
}

TEST(Report, CursorPositionDecidesTheEmptyRow) {
  const struct {
    const char* before;
    const char* expected;
  } cases[] = {
      {"", "\nDisk full in line 310\n\n"},  // at column 0: an empty row first
      {"finishing ...", "finishing ...\nDisk full in line 310\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    ProgramSetup b;
    b.program.add(300, [&] {
      // The text leaves the cursor at column 13, so the newline before the report merely ends that
      // row.
      b.console.put_text(c.before);
      return Next::following();
    });
    b.fail(310, kDiskFull);
    EXPECT_EQ(kEndReported, b.program.execute());
    EXPECT_EQ(c.expected, b.terminal.text);
  }
}

TEST(Report, UnknownCode) {
  ProgramSetup b;
  // Code 99 has no message of its own, so the fallback text is used, still with the line.
  b.fail(10, 99);
  EXPECT_EQ(kEndReported, b.program.execute());
  EXPECT_EQ("\nUnprintable error in line 10\n\n", b.terminal.text);
}

TEST(Report, ClosingFailureAtTheEndStillEndsOnce) {
  ProgramSetup b;
  b.program.add(10, [&] {
    b.channels.open_channel(1, "out", Mode::output);
    b.channels.open_channel(2, "other", Mode::output);
    return Next::following();
  });
  // Writes begin to fail after both channels are open, so that closing them meets the fault. The
  // report must still name the error raised here, and both channels must be gone from the list.
  b.program.add(20, [&] {
    b.files.fail_every(host::Service::write_record,
                       host::FaultKind::write_protected);
    raise_error(kDiskMediaError);
    return Next::following();
  });
  EXPECT_EQ(kEndReported, b.program.execute());
  EXPECT_EQ("\nDisk Media Error in line 20\n\n", b.terminal.text);
  EXPECT_TRUE(b.channels.list().empty());
  EXPECT_EQ(1, b.terminal.finishes);
}

#ifndef _WIN32
// The interrupt key as a signal: POSIX only.
volatile sig_atomic_t interrupts_seen = 0;
void note_interrupt(int) {
  // A handler may do little more than set such a flag. The sum is written out because ++ on a
  // volatile is deprecated in C++20.
  interrupts_seen = interrupts_seen + 1;
}

TEST(BreakKey, IgnoredDuringTheRunAndRestoredAfter) {
  struct sigaction mine {};
  mine.sa_handler = note_interrupt;
  sigemptyset(&mine.sa_mask);
  struct sigaction before {};
  // The test's own handler goes in before the run, so that there is a known one to come back to;
  // the earlier one is kept for the end of the test.
  ASSERT_EQ(0, sigaction(SIGINT, &mine, &before));
  interrupts_seen = 0;

  ProgramSetup b;
  b.program.add(10, [&] {
    // On POSIX raise returns after the signal is dealt with, so a count still at 0 shows that it
    // was ignored.
    raise(SIGINT);
    b.trace.push_back("went on");
    return Next::following();
  });
  EXPECT_EQ(kEndNormal, b.program.execute());
  EXPECT_EQ(std::vector<std::string>{"went on"}, b.trace);
  EXPECT_EQ(0, interrupts_seen);

  // The setup is still alive here, so it is the end of execute, not its destruction, that put the
  // handler back.
  raise(SIGINT);  // the handler found at the start is back
  EXPECT_EQ(1, interrupts_seen);
  // Puts back what was there before, so that later tests in the same process do not inherit this
  // handler.
  sigaction(SIGINT, &before, nullptr);
}
#endif

}  // namespace
}  // namespace dictmerge
