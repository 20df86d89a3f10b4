// dictmerge: folds the sorted word list "update" into the sorted dictionary
// "dictiona" of the current directory, keeping the previous dictionary as
// "qwertyui".

#include <cstdio>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "check/check.h"
#include "console/quiet_terminal.h"
#include "errors/diagnostic.h"
#include "errors/exit_status.h"
#include "host/file_services.h"
#include "host/process_start.h"
#include "host/stdout_terminal.h"
#include "lists/commands.h"
#include "lists/undo.h"
#include "merge/run.h"

namespace {

// One literal for the whole help text: adjacent pieces join with nothing between them, so a line
// ends only where a piece has its own \n. The limits and defaults told here are repeated by hand
// from the code, such as 64M and 1M from kDefaultSortMemory and kLeastSortMemory, and have to be
// changed together with them.
constexpr char kUsage[] =
    "Usage: dictmerge [-C DIR] [-q]\n"
    "       dictmerge [-C DIR] [-q] --check\n"
    "       dictmerge [-C DIR] [-q] --make-update [--memory SIZE] [FILE...]\n"
    "       dictmerge [-C DIR] [-q] --remove [--memory SIZE] [FILE...]\n"
    "       dictmerge [-C DIR] [-q] --list [FILE]\n"
    "       dictmerge [-C DIR] [-q] --undo\n"
    "\n"
    "Folds the sorted word list \"update\" into the sorted dictionary "
    "\"dictiona\"\n"
    "in the current directory. The previous dictionary is kept as "
    "\"qwertyui\",\n"
    "and \"update\" is deleted once the new dictionary is complete. One "
    "progress\n"
    "letter is printed per word written, then the number of words.\n"
    "\n"
    "Word files hold one word per line, lines ended by CR LF, in 128-byte\n"
    "records closed by the byte 0x1A.\n"
    "\n"
#ifdef _WIN32
    "The new dictionary keeps the hidden, system and not-indexed attributes\n"
    "of the old one; its permissions are those its folder gives new files.\n"
#else
    "The new dictionary keeps the permissions, owner, group and extended\n"
    "attributes of the old one, as far as the user may set them.\n"
#endif
    "\n"
    "Exit status: 0 done, 3 an error was reported (\"dictiona\", \"update\" "
    "and\n"
    "\"qwertyui\" are left as they were), 4 internal error, 2 bad usage,\n"
    "5 another run or a check was working in this directory (nothing was\n"
    "changed). A console that cannot be written is said on standard error\n"
    "at the end; it changes neither the files nor the status.\n"
    "\n"
    "With --check, nothing is changed: the files the next run would merge\n"
    "are read as it reads them, and what would spoil the merge is reported\n"
    "as \"file:line: message\": words out of order, lines that do not read as\n"
    "their own text (LF line ends, a lone CR, a comma, a leading quote, more\n"
    "than 254 bytes, NUL bytes, blanks, bytes after the end mark). Exit\n"
    "status: 0 nothing found, 1 something found, 3 a file cannot be read or\n"
    "standard output cannot be written, 5 a run was working in this\n"
    "directory (nothing was checked), 6 there is no \"update\" (nothing to\n"
    "merge) and nothing else was found. Where more than one applies, 3 goes\n"
    "before 1, and 1 before 6.\n"
    "\n"
#ifdef _WIN32
    "To start a dictionary, create an empty \"dictiona\" (type nul >\n"
    "dictiona) and put the words in \"update\".\n"
#else
    "To start a dictionary, create an empty \"dictiona\" (touch dictiona)\n"
    "and put the words in \"update\".\n"
#endif
    "\n"
    "Standard error says what failed, on which file and why, in one shape:\n"
    "  dictmerge: cannot ACTION \"FILE\"[ to \"FILE\"][ (line N)]: REASON\n"
    "with the system's words for the reason, then at most one line on what\n"
    "to do. A name in the way (\"qwertyui.old\" that is no file this program\n"
    "set aside, or an \"update\" that is another name of the dictionary) is\n"
    "named before anything changes; removing it lets runs go on. Anyone who\n"
    "may open the directory can hold its lock and keep runs out (status 5);\n"
    "nothing is lost.\n"
    "\n"
    "With --make-update, \"update\" is made from word lists in text files\n"
    "(standard input for \"-\" or no FILE): one word per line, LF or CR LF\n"
    "line ends, empty lines passed over, an end mark 0x1A ends a file. The\n"
    "words, and those of an \"update\" already there, are sorted and kept\n"
    "once; words the dictionary holds are dropped. The sort takes at most\n"
    "SIZE bytes of memory (K, M or G; 64M by default, at least 1M); past\n"
    "that it writes sorted runs to temporary files \"dictiona.tmp.N\" in the\n"
    "current directory, which are removed at the end. A line that\n"
    "cannot be a word is reported as --check reports it, and nothing is\n"
    "written. Exit status: 0 written, 1 a line cannot be a word, 3 a file\n"
    "cannot be read or the summary cannot be written to standard output\n"
    "(\"update\" is written all the same), 5 another run is working in this\n"
    "directory.\n"
    "\n"
    "With --remove, the words of the lists (read as --make-update reads them)\n"
    "are taken out of the dictionary, every copy, and out of a waiting\n"
    "\"update\". The new dictionary is written as a run writes it, and the "
    "one\n"
    "before becomes \"qwertyui\"; where no listed word is in either file,\n"
    "nothing is written. Exit status: 0 done, 1 a line cannot be a word\n"
    "(nothing was changed), 3 a file cannot be read or written (\"dictiona\",\n"
    "\"update\" and \"qwertyui\" are left as they were), 5 another run is\n"
    "working in this directory.\n"
    "\n"
    "With --list, the words of the dictionary (or of the word file FILE) are\n"
    "written to standard output as the run reads them, one per line ended by\n"
    "LF. Exit status: 0 done, 3 the file cannot be read or standard output\n"
    "cannot be written.\n"
    "\n"
    "With --undo, the dictionary goes back to the one before the last merge\n"
    "or removal: \"dictiona\" and \"qwertyui\" change names, and \"update\"\n"
    "holds the words to merge again. It needs both files in order and no\n"
    "\"update\"; otherwise nothing is changed. Exit status: 0 done, 1 a file\n"
    "is out of order, 3 a file is missing or cannot be read, an update is\n"
    "waiting or a step failed, 5 another run is working in this directory.\n"
    "\n"
    "With --help or --version, the text is written to standard output. Exit\n"
    "status: 0 done, 3 standard output cannot be written.\n"
    "\n"
    "With -C DIR, everything happens in DIR as if the program were started\n"
    "there, its lock included; a DIR that cannot be opened is said, with\n"
    "status 3. With -q, a run prints nothing but the report of a failure,\n"
    "--check only its findings, --make-update no summary. \"--\" ends the\n"
    "options, and \"--memory=SIZE\" and \"--directory=DIR\" are taken too.\n"
    "\n"
    "Options:\n"
    "  -C, --directory DIR\n"
    "                 work in DIR, as if started there\n"
    "  -q, --quiet    print only the result: no progress, no summary\n"
    "  -c, --check    check the files of the next run; change nothing\n"
    "  --make-update [--memory SIZE] [FILE...]\n"
    "                 make \"update\" from lists of words\n"
    "  --remove [--memory SIZE] [FILE...]\n"
    "                 take the words of the lists out of the dictionary\n"
    "  --list [FILE]  write the words of the dictionary or FILE, one a line\n"
    "  --undo         go back to the dictionary before the last merge\n"
    "  -h, --help     show this text\n"
    "  --version      show the version\n";

// The GNU form of --version: the version, the commit where the build knows
// it, the copyright and the licence.
std::string version_text() {
  // The std::string comes first so that each + joins text; two plain literals cannot be added.
  // DICTMERGE_VERSION and DICTMERGE_COMMIT are macros that have to expand to strings.
  std::string text = std::string("dictmerge ") + DICTMERGE_VERSION + "\n";
  // An empty commit drops the whole line, rather than printing one with a gap in it.
  if (const std::string_view commit = DICTMERGE_COMMIT; !commit.empty()) {
    text += "Built from commit " + std::string(commit) + ".\n";
  }
  return text +
         "Copyright (C) 2026-2027 the dictmerge authors.\n"
         "License MIT: <https://opensource.org/licenses/MIT>.\n"
         "This is free software: you are free to change and redistribute it.\n"
         "There is NO WARRANTY, to the extent permitted by law.\n";
}

// Names the argument that is wrong, and the rule it breaks: what takes how
// many arguments.
int usage_error(const char* argument, const char* taker,
                const char* takes = "none") {
  // For "--list a b" this prints: unexpected argument 'b' (--list takes one file at most; ...).
  // With the default for takes, "--undo x" prints: unexpected argument 'x' (--undo takes none;
  // ...).
  std::fprintf(stderr,
               "dictmerge: unexpected argument '%s' (%s takes %s; try "
               "'dictmerge --help')\n",
               argument, taker, takes);
  // Handed back as the exit status, so that a caller can report and leave in one return statement.
  return dictmerge::kUsageError;
}

// Says that `option` needs a value, and what it is.
int missing_value(std::string_view option, const char* what) {
  // A string_view need not end in NUL, so its length goes along as the precision, which printf
  // wants as an int.
  std::fprintf(stderr,
               "dictmerge: option '%.*s' takes %s (try 'dictmerge --help')\n",
               static_cast<int>(option.size()), option.data(), what);
  return dictmerge::kUsageError;
}

// What a command that cannot have the memory it needs was about to do, for
// its report.
dictmerge::Diagnostic out_of_memory(std::span<char* const> args) {
  // The starting values describe a plain run, the case with no arguments. The branches below
  // replace the action and the file for a named command, and the reason stays the same for all of
  // them. A plain run thus reads: cannot merge into "dictiona": not enough memory.
  dictmerge::Diagnostic said{.action = "merge into",
                             .file = "dictiona",
                             .reason = "not enough memory"};
  // An empty arg stands for a plain run: it matches no command name and also fails the last test,
  // so the starting values stand.
  const std::string_view arg = args.empty() ? "" : args[0];
  if (arg == "--check" || arg == "-c") {
    // A check reads more than one file, so the report names the directory instead of picking one
    // of them.
    said.action = "check";
    said.file = ".";
  } else if (arg == "--list") {
    said.action = "list";
    said.file = args.size() > 1 ? args[1] : "dictiona";
  } else if (arg == "--make-update") {
    said.action = "make";
    said.file = "update";
  } else if (arg == "--undo") {
    said.action = "undo";
    said.file = "dictiona";
  } else if (arg == "--remove") {
    said.action = "remove words from";
    said.file = "dictiona";
  } else if (!arg.empty()) {
    // The remaining arguments, among them --help, --version and unknown ones, have no file of
    // their own to name.
    said.action = "start in";
    said.file = ".";
  }
  return said;
}

// The command `args` names (none: a run), quiet or not, in the current
// directory.
int command(std::span<char* const> args, bool quiet) {
  // No arguments means a merge, which is the code after this block. Each path inside the block
  // returns, so a named command never falls through into a merge.
  if (!args.empty()) {
    const char* arg = args[0];
    // These take files: the list files, or the one word file to list.
    if (std::strcmp(arg, "--make-update") == 0) {
      // The span starts after the command's name and is empty when nothing follows it. Options
      // such as --memory are passed on unread, so the command has to sort them from the files
      // itself.
      return dictmerge::make_update_command(
          std::span<const char* const>(args.data() + 1, args.size() - 1),
          quiet);
    }
    if (std::strcmp(arg, "--remove") == 0) {
      return dictmerge::remove_command(
          std::span<const char* const>(args.data() + 1, args.size() - 1),
          quiet);
    }
    if (std::strcmp(arg, "--list") == 0) {
      std::size_t at = 1;
      // This lets a file have a name that looks like an option: "--list -- -x" moves at to 2 and
      // lists the file "-x".
      if (at < args.size() && std::strcmp(args[at], "--") == 0) {
        ++at;  // what follows is the file, whatever it looks like
      }
      // One argument may stand at index at. With "--list a b" the size is 3 and at is 1, so 3 > 2
      // and 'b' is named as the extra one; with "--list a" the test is 2 > 2 and the file is
      // taken.
      if (args.size() > at + 1) {
        return usage_error(args[at + 1], arg, "one file at most");
      }
      // A null pointer tells the command that no file was named, which the usage text gives the
      // meaning of the dictionary.
      return dictmerge::list_command(at < args.size() ? args[at] : nullptr);
    }
    if (std::strcmp(arg, "--undo") == 0) {
      // The size counts the command's own name, so more than 1 means that something follows it.
      return args.size() > 1 ? usage_error(args[1], arg)
                             : dictmerge::undo_command(quiet);
    }
    const bool help =
        std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0;
    const bool check =
        std::strcmp(arg, "--check") == 0 || std::strcmp(arg, "-c") == 0;
    const bool version = std::strcmp(arg, "--version") == 0;
    if (!help && !check && !version) {
      // Here "it" stands for the program: "dictmerge foo" prints that 'foo' is unexpected and that
      // it takes none.
      return usage_error(arg, "it");
    }
    // Each option stands alone: the first argument after it is the wrong one.
    if (args.size() > 1) {
      // This also turns away -q and -C after the command: they are read only in front of it, so
      // "--check -q" is a usage error while "-q --check" is quiet.
      return usage_error(args[1], arg);
    }
    // Help, check and version gather their whole output here first, so that all three end through
    // the one call of finish_command.
    dictmerge::ToolResult result;
    if (help) {
      result.out = kUsage;
    } else if (check) {
      const auto files = dictmerge::host::make_system_file_services();
      // The services in files are passed by reference and have to outlive the check, so they are
      // held in a local of this branch.
      dictmerge::CheckResult checked =
          dictmerge::check_files(*files, dictmerge::check_lanes_of_host());
      // Quiet swaps the full output for the findings alone; the status and the error text are the
      // same either way. Both strings are lvalues of one type, so the conditional picks one
      // without a copy and the move empties only that one. Nothing reads checked afterwards.
      result = {checked.status,
                std::move(quiet ? checked.findings : checked.out),
                std::move(checked.err)};
    } else {
      result.out = version_text();
    }
    // The text and the status go in together because a failed write can change the exit status, as
    // the usage text says for standard output.
    return dictmerge::finish_command(std::move(result));
  }

  // Only a plain run comes this far. The file services and both terminals are locals that outlive
  // run_merge, which works through references to them.
  const auto files = dictmerge::host::make_system_file_services();
  dictmerge::host::StdoutTerminal stdout_terminal;
  dictmerge::QuietTerminal quiet_terminal(stdout_terminal);
  // The two terminals have different types, so one side is cast to the common base for the
  // conditional to give a single reference. Quiet wraps the real terminal rather than replacing
  // it, so the wrapper is declared second and destroyed first.
  dictmerge::host::Terminal& terminal =
      quiet ? static_cast<dictmerge::host::Terminal&>(quiet_terminal)
            : stdout_terminal;
  const int status = dictmerge::run_merge(
      *files, terminal,
      [](std::string_view line) {
        // The line is a view with its own length, so it is written by that length and not as a C
        // string. Standard error keeps it apart from the progress on standard output, and quiet
        // does not silence it.
        std::fwrite(line.data(), 1, line.size(), stderr);
      },
      dictmerge::lanes_of_host());
  // This status gets its message here, after the merge has returned, and it is still the exit
  // status.
  if (status == dictmerge::kEndOtherRun) {
    std::fputs(dictmerge::other_run_line().c_str(), stderr);
  }
  // The run's result is its files: a console that could not be written is
  // said, once, and changes nothing else.
  stdout_terminal.finish();
  // Asked of the real terminal and not of the one chosen above, so a quiet run is covered as well,
  // and only after finish, so that a failure there counts too.
  if (!stdout_terminal.write_failure().empty()) {
    std::fputs(
        dictmerge::write_error_line(stdout_terminal.write_failure()).c_str(),
        stderr);
  }
  return status;
}

}  // namespace

// Reads the leading options, prepares the process, enters the directory and only then hands the
// remaining arguments to command. A bad option returns before the process is prepared or the
// directory changes, so it has no other effect than its message.
int main(int argc, char** argv) {
  // Comes before argc and argv are first read; the span below is built from what they hold after
  // this call.
  dictmerge::host::take_arguments(argc, argv);
  // The options that come before a command: where to work, and how much
  // to say. "--" ends them.
  const std::span<char* const> all(argv, static_cast<std::size_t>(argc));
  // Index 0 is the program's own name.
  std::size_t at = 1;
  const char* directory = nullptr;
  bool quiet = false;
  while (at < all.size()) {
    // The loop takes options for as long as it knows them. With "-q -C d --check", at goes from 1
    // to 2 to 4, and args then begins at --check.
    const std::string_view arg = all[at];
    if (arg == "--") {
      // Stepped over, so that it is not taken for a command. What follows is still read as one:
      // "-- --check" runs a check.
      ++at;
      break;
    }
    if (arg == "-q" || arg == "--quiet") {
      quiet = true;
      ++at;
    } else if (arg == "-C" || arg == "--directory") {
      // The bounds test has to come first, since the second test reads that argument. An empty
      // name is refused like a missing one. Any other text is taken as the directory, even one
      // that begins with a dash.
      if (at + 1 >= all.size() || *all[at + 1] == '\0') {
        return missing_value(arg, "a directory");
      }
      // Only the last directory given is kept: "-C a -C b" works in b as seen from the starting
      // directory, not in a/b.
      directory = all[at + 1];
      at += 2;
    } else if (arg.starts_with("--directory=")) {
      // Points past the 12 characters of the prefix into the argument itself, so the rest is still
      // a C string ended by NUL and needs no copy.
      directory = all[at] + std::string_view("--directory=").size();
      if (*directory == '\0') {
        return missing_value("--directory", "a directory");
      }
      ++at;
    } else {
      // The first argument that is no leading option begins the command. An unknown one stops here
      // too and is reported by command.
      break;
    }
  }
  const std::span<char* const> args = all.subspan(at);
  // Told whether this is a plain run, which is exactly when no command is left in args.
  dictmerge::host::start_process(args.empty());
  if (directory != nullptr) {
    // An empty reason means success. The directory is entered before any command runs, so relative
    // file names, those of list files included, are looked up from DIR.
    if (const std::string why = dictmerge::host::enter_directory(directory);
        !why.empty()) {
      std::fputs(dictmerge::diagnostic_line(
                     {.action = "open", .file = directory, .reason = why})
                     .c_str(),
                 stderr);
      return dictmerge::kEndReported;
    }
  }
  // Memory that cannot be had ends any command with its report, never
  // with the runtime's abort; a run stopped so leaves its files as a
  // killed run does, for the next run to settle.
  try {
    // This try also covers failures that only borrow the type: WordRuns raises std::bad_alloc when
    // it has reached its greatest number of runs, and unless a command handles it first, that is
    // reported as too little memory. Exceptions of other types are not caught here.
    return command(args, quiet);
  } catch (const std::bad_alloc&) {
    // The report is worked out from args again, because the exception does not say which command
    // was at work.
    std::fputs(dictmerge::diagnostic_line(out_of_memory(args)).c_str(), stderr);
    return dictmerge::kEndReported;
  }
}
