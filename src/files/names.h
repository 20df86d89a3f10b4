#pragma once

#include <optional>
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

}  // namespace dictmerge
