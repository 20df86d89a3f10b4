#include "lists/commands.h"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/diagnostic.h"
#include "errors/exit_status.h"
#include "host/file_services.h"
#include "host/paths.h"
#include "host/stdout_result.h"
#include "lists/list_files.h"
#include "lists/make_update.h"
#include "lists/remove_words.h"

namespace dictmerge {

namespace {

// Writes the result's output after what `out` has taken already, then its
// error text; output that was not all written adds the write error line and
// gives status 3.
int finish(host::StdoutResult& out, ToolResult result) {
  out.write(result.out);
  if (const std::string failure = out.close(); !failure.empty()) {
    result.err += write_error_line(failure);
    result.status = kEndReported;
  }
  std::fputs(result.err.c_str(), stderr);
  return result.status;
}

}  // namespace

int finish_command(ToolResult result, bool quiet) {
  if (quiet) {
    result.out.clear();
  }
  host::StdoutResult out;
  return finish(out, std::move(result));
}

std::optional<std::size_t> memory_size(std::string_view text) {
  std::size_t unit = 1;
  if (!text.empty()) {
    switch (text.back()) {
      case 'K':
      case 'k':
        unit = std::size_t{1} << 10;
        break;
      case 'M':
      case 'm':
        unit = std::size_t{1} << 20;
        break;
      case 'G':
      case 'g':
        unit = std::size_t{1} << 30;
        break;
      default:
        break;
    }
    if (unit != 1) {
      text.remove_suffix(1);
    }
  }
  if (text.empty() || text.size() > 12 ||
      text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  std::size_t n = 0;
  for (const char c : text) {
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  if (n > (~std::size_t{0} >> 2) / unit || n * unit < kLeastSortMemory) {
    return std::nullopt;
  }
  return n * unit;
}

namespace {

// The lists of the arguments ("-", or none at all, for standard input;
// after "--" every argument is a file) and the bound of `--memory SIZE` or
// `--memory=SIZE`; false, having said so, for a bad SIZE.
bool lists_of(std::span<const char* const> paths,
              std::vector<ListSource>& lists, std::size_t& memory) {
  memory = kDefaultSortMemory;
  bool options = true;  // until "--"
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string_view arg = paths[i];
    if (options && arg == "--") {
      options = false;
      continue;
    }
    constexpr std::string_view kMemoryIs = "--memory=";
    if (options && (arg == "--memory" || arg.starts_with(kMemoryIs))) {
      const bool joined = arg.starts_with(kMemoryIs);
      const std::optional<std::size_t> size =
          joined                 ? memory_size(arg.substr(kMemoryIs.size()))
          : i + 1 < paths.size() ? memory_size(paths[i + 1])
                                 : std::nullopt;
      if (!size) {
        std::fprintf(stderr,
                     "dictmerge: bad size for --memory (a number of bytes, "
                     "with K, M or G, at least 1M; try 'dictmerge --help')\n");
        return false;
      }
      memory = *size;
      i += joined ? 0 : 1;
      continue;
    }
    lists.push_back(list_from_path(paths[i]));
  }
  if (lists.empty()) {
    lists.push_back(list_from_path("-"));
  }
  return true;
}

// A command over the lists of `paths` in the current directory, as
// `command` makes its result.
int lists_command(std::span<const char* const> paths, bool quiet,
                  ToolResult (*command)(host::FileServices&,
                                        std::span<const ListSource>,
                                        std::size_t)) {
  std::vector<ListSource> lists;
  std::size_t memory = 0;
  if (!lists_of(paths, lists, memory)) {
    return kUsageError;
  }
  const auto files = host::make_system_file_services();
  return finish_command(command(*files, lists, memory), quiet);
}

}  // namespace

int make_update_command(std::span<const char* const> paths, bool quiet) {
  return lists_command(paths, quiet, make_update);
}

int remove_command(std::span<const char* const> paths, bool quiet) {
  return lists_command(paths, quiet, remove_words);
}

int list_command(const char* path) {
  host::StdoutResult out;
  const auto write = [&out](std::string_view bytes) {
    return out.write(bytes);
  };
  if (path == nullptr) {
    const auto files = host::make_system_file_services();
    return finish(out, list_words(*files, {}, write));
  }
  // The file by its name in its own directory, as the host names files.
  const std::string given(path);
  const std::size_t slash = given.find_last_of(host::kPathSeparators);
  std::string directory = ".";
  if (slash != std::string::npos) {
    // The root keeps its separator, and so does a drive's.
    const bool root = slash == 0 || given[slash - 1] == ':';
    directory = given.substr(0, root ? slash + 1 : slash);
  }
  const std::string name =
      slash == std::string::npos ? given : given.substr(slash + 1);
  std::string failure;
  const auto files = host::make_system_file_services(directory, &failure);
  if (!failure.empty()) {
    ToolResult result;
    result.status = kEndReported;
    result.err = diagnostic_line(
        {.action = "open", .file = directory, .reason = failure});
    return finish(out, result);
  }
  return finish(out, list_words(*files, name, write, given));
}

}  // namespace dictmerge
