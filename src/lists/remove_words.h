#pragma once

#include <cstddef>
#include <span>

#include "host/file_services.h"
#include "lists/make_update.h"
#include "lists/word_runs.h"

namespace dictmerge {

// Takes the words of the lists out of the dictionary that the next run
// merges from, every copy of each, and out of a waiting "update", so that
// the next merge does not bring them back. The lists are read and sorted as
// make_update reads and sorts them, with the same refusals (status 1,
// nothing changed). Under the directory's lock, a dictionary that holds a
// listed word is replaced as a run replaces it: written as "dictiona.new",
// given the old file's attributes, written out and published under
// "dictiona", with the dictionary of before kept as "qwertyui". An update
// that holds one is written as "update.new" and renamed onto "update" once
// the dictionary is in place. Where neither holds a listed word nothing is
// written. The summary goes to standard output: status 0. A file that
// cannot be read or written gives status 3, with every file as it was,
// another run status 5, with nothing changed.
ToolResult remove_words(host::FileServices& files,
                        std::span<const ListSource> lists,
                        std::size_t memory = kDefaultSortMemory);

}  // namespace dictmerge
