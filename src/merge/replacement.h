#pragma once

#include <string>
#include <vector>

#include "files/channels.h"
#include "files/directory_lock.h"
#include "host/file_services.h"

namespace dictmerge {

// A change of names at the end of a command, made once more when it fails
// for any reason but a name that another file has taken: the last steps
// would otherwise leave a file under the wrong name.
template <typename Call>
host::HostResult tried_twice(Call call) {
  const host::HostResult result = call();
  return result == host::HostResult::ok ||
                 result == host::HostResult::name_taken
             ? result
             : call();
}

// Says the first of the run's names that is in the way, then settles what a
// stopped command left: two names of one file, a set-aside file. False,
// having changed nothing, when that name keeps any command from starting.
class DictionaryReplacement;
bool settle_names(Channels& channels, DictionaryReplacement& replacement,
                  const Say& say);

// The steps by which a command that writes a new dictionary puts it in the
// place of the old one: the backup of before ("qwertyui") set aside as
// "qwertyui.old", the dictionary renamed to "qwertyui" and read from there,
// the new one made as "dictiona.new" and published by rename, and the
// set-aside file deleted once all else is done; or, after a failure, each
// file given back its name. Each step raises what its host calls raise,
// noted on the channels.
class DictionaryReplacement {
 public:
  explicit DictionaryReplacement(Channels& channels) : channels_(channels) {}

  // Before anything else: a set-aside file that a stopped command left goes
  // back, is carried on with, or is deleted. Never raises.
  void settle_set_aside_file();
  // Sets "qwertyui" aside where the dictionary is plainly elsewhere. Raises
  // 53 when there is no "qwertyui", and what the set-aside raises.
  void set_scratch_aside();
  // Renames "dictiona" to "qwertyui". Raises what rename_file raises.
  void move_dictionary();
  // After move_dictionary failed: true, with the dictionary to be read from
  // "qwertyui", when nothing regular stands under "dictiona"; false when
  // the failure stands. Never raises.
  bool take_scratch_as_dictionary();
  // Opens "dictiona.new" on channel `number`, made anew, and notes which
  // file it is, so that only it is ever published.
  void create_new_dictionary(int number);
  // The new dictionary on `made` gets the attributes of the file on `old`.
  void take_old_attributes(int old, int made);
  // The new dictionary, closed and written out, takes the dictionary's name
  // in one step if "dictiona.new" is still the file made; the directory is
  // then written out.
  void commit_new_dictionary();
  // All is done: the set-aside file goes, where there is one. Never raises.
  void remove_set_aside_file();

  // After a failure, in this order: the half-written new dictionary goes;
  // a published one goes if it is still the file made; and the dictionary
  // and the set-aside file get their names back, never replacing a file.
  // A name taken is said in `said`. None of them raises.
  void discard_new_dictionary();
  void withdraw_new_dictionary();
  void give_back_names(std::vector<std::string>& said);

  bool committed() const { return committed_; }

 private:
  Channels& channels_;
  bool set_aside_ = false;         // "qwertyui.old" is this command's
  bool dictionary_moved_ = false;  // "dictiona" was renamed "qwertyui"
  // There was no "dictiona": the dictionary is read from "qwertyui", where a
  // stopped command left it.
  bool dictionary_only_scratch_ = false;
  bool new_dictionary_made_ = false;
  host::FileLook new_dictionary_;  // the file "dictiona.new" was made as
  bool committed_ = false;         // the new dictionary is "dictiona"
};

}  // namespace dictmerge
