/*
 * Opens the stream at once and wraps it in a reader that gives a byte count, 0 at the end, or -1
 * with a reason.
 */
#include "lists/list_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "host/paths.h"

namespace dictmerge {

ListSource list_from_path(const std::string& path) {
  const bool standard_input = path == "-";
  struct Stream {
    std::FILE* file = nullptr;
    int open_error = 0;
    bool owned = false;
    ~Stream() {
      if (owned && file != nullptr) {
        std::fclose(file);
      }
    }
  };
  // Shared by every copy of the reader, position included; the last one to go closes the file, but
  // leaves stdin open.
  auto stream = std::make_shared<Stream>();
  if (standard_input) {
    stream->file = stdin;
  } else {
    errno = 0;
    stream->file = host::open_path(path);
    // Saved now, as other calls may change errno before the first read.
    stream->open_error = errno;
    stream->owned = true;
  }
  ListSource source;
  source.name = standard_input ? "(standard input)" : path;
  source.unopened = stream->file == nullptr;
  source.read = [stream](std::uint8_t* into, std::size_t room,
                         std::string& reason) -> std::ptrdiff_t {
    if (stream->file == nullptr) {
      reason =
          std::strerror(stream->open_error != 0 ? stream->open_error : ENOENT);
      return -1;
    }
    errno = 0;
    const std::size_t got = std::fread(into, 1, room, stream->file);
    // Bytes got before an error are returned first; the error flag stays set, so a later empty
    // read gives -1, not 0.
    if (got == 0 && std::ferror(stream->file)) {
      reason = std::strerror(errno != 0 ? errno : EIO);
      return -1;
    }
    return static_cast<std::ptrdiff_t>(got);
  };
  return source;
}

}  // namespace dictmerge
