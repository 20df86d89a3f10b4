#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "files/channels.h"

namespace dictmerge {

// The files of a run, in the current directory.
inline constexpr char kDictionaryName[] = "dictiona";
inline constexpr char kUpdateName[] = "update";
inline constexpr char kScratchName[] = "qwertyui";
// The new dictionary is written under this name and becomes "dictiona" only
// once it is complete and on the storage device.
inline constexpr char kNewDictionaryName[] = "dictiona.new";
// The scratch file of the previous run is set aside under this name while a
// run works, so that a failed run can give it back; a run that completes
// deletes it.
inline constexpr char kSetAsideName[] = "qwertyui.old";
// Where the file system cannot exchange two names in one step, an undo
// moves "dictiona" to this name, "qwertyui" to "dictiona", then this one to
// "qwertyui".
inline constexpr char kSwapName[] = "qwertyui.new";

// What a command says to do where there is no update to merge, and where
// there is no dictionary at all (then `then`).
inline constexpr char kNothingToMergeHint[] =
    "there is nothing to merge: put the new words in \"update\"";
std::string no_dictionary_hint(std::string_view then);

// Deletes the file. Raises 64 (malformed name), 53 (no such file), 55 (a
// channel has it open; the file stays) and 70-72.
void delete_file(Channels& channels, std::string_view name);

// Gives the file `old_name` the name `new_name`, never replacing a file of
// that name. Raises 64 (either name malformed), 53 (no file of the old
// name), 58 "File already exists" (a file of the new name exists, the old
// name itself included, or one came meanwhile) and 70-72.
void rename_file(Channels& channels, std::string_view old_name,
                 std::string_view new_name);

// True when nothing at all stands under the host name: no file, and no
// directory, FIFO or link either, which are there but cannot be read. A
// look that fails is something there. Never raises.
bool nothing_under(Channels& channels, std::string_view host_name);

// Looks at the file of that (valid) name: what it is, or nothing when there
// is none. A disk failure raises 70-72.
std::optional<host::FileLook> look_at_file(Channels& channels,
                                           std::string_view name);

// Gives the file of that (valid) name that a look has just found the name
// `aside`, with no second test that could see another file and never
// replacing a file named `aside`. Raises 53 when it is gone after all, 55
// when a channel has it open, 58 when `aside` is taken, and 70-72.
void set_aside_looked_at_file(Channels& channels, std::string_view name,
                              std::string_view aside);

// A name of the run's that holds something a run must not take for its
// own: what stands there, in words that end "...; removing it lets runs go
// on".
struct NameInTheWay {
  std::string name;  // the host name of the entry
  std::string what;  // "it is a directory, not the file this program ..."
  // The update is another name of a dictionary: a run would merge it with
  // itself, so none may start.
  bool stops_run = false;
};

// What stands under the run's names, looked at once with no link followed
// but a symbolic link. Never raises: a failed look is nothing there.
class RunNames {
 public:
  explicit RunNames(Channels& channels);

  // The first name in the way of a run: a set-aside name that holds
  // anything but a regular file of the program's own (a directory, FIFO,
  // link, a file that another user holds in a sticky directory, or another
  // name of "dictiona" or "update"); an update that is another name of
  // "dictiona" or "qwertyui"; a "qwertyui" that is a link to "dictiona".
  // The pairs that settle_doubled settles are not in the way.
  std::optional<NameInTheWay> in_the_way() const;

  // Where a link and an unlink that stand in for one rename were cut short,
  // two of the program's names are one file: "dictiona" and "qwertyui", or
  // "qwertyui" and "qwertyui.old". The second name of each such pair of
  // regular entries goes, so the first keeps the file; a name that cannot
  // go stays. Then what a stopped undo left is settled (settle_swap).
  void settle_doubled(Channels& channels) const;

  // What stands under one name: the entry itself and, through a link, the
  // file it names.
  struct Standing {
    bool there = false;       // an entry of the name, of any kind
    host::FileLook entry;     // the entry, a link not followed
    bool file_there = false;  // a file reached through the name
    host::FileLook file;      // that file

    bool same_file(const Standing& other) const {
      return file_there && other.file_there && file.same_file(other.file);
    }
    bool regular_entry() const { return there && entry.regular; }
  };

 private:
  Standing dictionary_;
  Standing update_;
  Standing scratch_;
  Standing aside_;
};

// Finishes the renames of an undo that stopped with a regular file of its
// own under "qwertyui.new": where it is a second name of "dictiona" or
// "qwertyui" it goes; else, with "dictiona" and "qwertyui" one file, the
// second name goes; then, with no "qwertyui", the file takes that name, and
// with no "dictiona", "qwertyui" takes that name and the file "qwertyui".
// Anything else under the name stays. Each step is written out to the
// directory; a step that fails ends the settling. Never raises.
void settle_swap(Channels& channels);

// What an entry that is no regular file is, in words: "a directory".
std::string_view kind_in_words(const host::FileLook& entry);

// The line that a run or a check gives for a name in the way.
std::string name_in_the_way_text(const NameInTheWay& in_the_way);

}  // namespace dictmerge
