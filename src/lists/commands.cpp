#include "lists/commands.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "errors/diagnostic.h"
#include "errors/exit_status.h"
#include "host/system_file_services.h"
#include "lists/list_files.h"
#include "lists/make_update.h"

namespace dictmerge {

namespace {

int finish(const ToolResult& result) {
  std::fputs(result.out.c_str(), stdout);
  std::fputs(result.err.c_str(), stderr);
  return result.status;
}

}  // namespace

int make_update_command(std::span<const char* const> paths) {
  std::vector<ListSource> lists;
  for (const char* path : paths) {
    lists.push_back(list_from_path(path));
  }
  if (lists.empty()) {
    lists.push_back(list_from_path("-"));
  }
  host::SystemFileServices files;
  return finish(make_update(files, lists));
}

int list_command(const char* path) {
  const auto write = [](std::string_view bytes) {
    return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
  };
  const auto flushed = [](ToolResult result) {
    if (std::fflush(stdout) != 0 && result.status == kEndNormal) {
      result.status = kEndReported;
      result.err +=
          "dictmerge: the words cannot be written to standard output\n";
    }
    return finish(result);
  };
  if (path == nullptr) {
    host::SystemFileServices files;
    return flushed(list_words(files, {}, write));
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
  host::SystemFileServices files(directory);
  if (!files.directory_failure().empty()) {
    ToolResult result;
    result.status = kEndReported;
    result.err = diagnostic_line({.action = "open",
                                  .file = directory,
                                  .reason = files.directory_failure()});
    return finish(result);
  }
  return flushed(list_words(files, name, write, given));
}

}  // namespace dictmerge
