/*
 * Gives the fuzz targets an aborting assertion and a reader that collects a file's words from
 * memory, guarding its own loop with that assertion.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>

#include "errors/failure.h"
#include "files/channels.h"
#include "files/reader.h"
#include "support/memory_file_services.h"

namespace dictmerge::fuzz {

void check(bool condition, std::string_view what) {
  if (!condition) {
    // A string_view need not end in NUL, so its length is passed as the precision.
    std::fprintf(stderr, "invariant broken: %.*s\n",
                 static_cast<int>(what.size()), what.data());
    std::abort();
  }
}

WordList read_all_words(const std::string& bytes) {
  host::MemoryFileServices files;
  files.put("words", bytes);
  Channels channels(files);
  channels.open_channel(1, "words", Mode::input);
  WordList list;
  // Every read that yields a word takes at least one byte of the records.
  const std::size_t bound = bytes.size() + kRecordSize + 2;
  Word word;
  while (end_of_file(channels, 1) == 0) {
    // NULs that complete a short last record can also read as words, hence the extra record in the
    // bound.
    check(list.words.size() < bound, "reading does not end");
    try {
      read_word(channels, 1, word);
    } catch (const Failure& failure) {
      check(failure.code() == kInputPastEnd, "a read raised other than 62");
      list.ends_cleanly = false;
      break;
    }
    // Copied, because the next read replaces the contents of the variable.
    list.words.emplace_back(word.view());
  }
  return list;
}

}  // namespace dictmerge::fuzz
