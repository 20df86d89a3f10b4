#include "merge/replacement.h"

#include "errors/diagnostic.h"
#include "errors/failure.h"
#include "files/host_errors.h"
#include "files/names.h"

namespace dictmerge {

bool settle_names(Channels& channels, DictionaryReplacement& replacement,
                  const Say& say) {
  // A name in the way is said before anything changes; one that would
  // make the update merge with itself keeps the command from starting.
  const RunNames names(channels);
  const auto in_the_way = names.in_the_way();
  if (in_the_way) {
    if (say) {
      say(diagnostic_line({.action = "use",
                           .file = in_the_way->name,
                           .reason = name_in_the_way_text(*in_the_way)}));
    }
    if (in_the_way->stops_run) {
      return false;
    }
  }
  names.settle_doubled(channels);
  if (!in_the_way || in_the_way->name != kSetAsideName) {
    replacement.settle_set_aside_file();
  }
  return true;
}

// A set-aside file that a stopped command left. With no scratch file it is
// the scratch file of before that command and goes back; with the
// dictionary only under "qwertyui" the stopped command had moved it, and
// this one carries on with it as its own; beside both it is the older
// backup. What cannot be settled stays where it is, and the set-aside of
// the scratch file then fails.
void DictionaryReplacement::settle_set_aside_file() {
  using host::HostResult;
  host::FileServices& files = channels_.files();
  host::FileLook aside;
  if (files.look_entry(kSetAsideName, aside) != HostResult::ok ||
      !aside.regular) {
    return;
  }
  host::FileLook scratch;
  const HostResult scratch_look = files.look(kScratchName, scratch);
  if (scratch_look == HostResult::not_found) {
    if (files.rename_no_replace(kSetAsideName, kScratchName) ==
        HostResult::ok) {
      files.write_out_directory();
    }
    return;
  }
  host::FileLook dictionary;
  const HostResult dictionary_look = files.look(kDictionaryName, dictionary);
  if (scratch_look != HostResult::ok ||
      (dictionary_look != HostResult::ok &&
       dictionary_look != HostResult::not_found)) {
    return;
  }
  if (dictionary_look == HostResult::not_found || !dictionary.regular) {
    set_aside_ = true;
    return;
  }
  files.remove_own(kSetAsideName);
}

void DictionaryReplacement::set_scratch_aside() {
  // The scratch file is set aside only when the dictionary is plainly
  // elsewhere: with no regular "dictiona" it may be the only copy of the
  // dictionary, and it is read from. A scratch file that is the dictionary
  // or the update under a second name stays too. Everything rests on this
  // one look at each name.
  const auto dictionary = look_at_file(channels_, kDictionaryName);
  const auto scratch = look_at_file(channels_, kScratchName);
  if (!scratch) {
    raise_error(kFileNotFound);
  }
  if (!dictionary || !dictionary->regular || scratch->same_file(*dictionary)) {
    return;
  }
  if (const auto update = look_at_file(channels_, kUpdateName);
      update && scratch->same_file(*update)) {
    return;
  }
  set_aside_looked_at_file(channels_, kScratchName, kSetAsideName);
  set_aside_ = true;
}

void DictionaryReplacement::move_dictionary() {
  rename_file(channels_, kDictionaryName, kScratchName);
  dictionary_moved_ = true;
}

bool DictionaryReplacement::take_scratch_as_dictionary() {
  // A look that fails is a dictionary that is there: only a regular file
  // counts, and the look itself never raises.
  host::FileLook dictionary;
  const host::HostResult seen =
      channels_.files().look(kDictionaryName, dictionary);
  if (seen != host::HostResult::not_found &&
      (seen != host::HostResult::ok || dictionary.regular)) {
    return false;
  }
  dictionary_only_scratch_ = true;
  return true;
}

void DictionaryReplacement::create_new_dictionary(int number) {
  channels_.open_channel(number, kNewDictionaryName, Mode::output);
  new_dictionary_made_ = true;
  if (const host::HostResult r = channels_.files().identify(
          channels_.find_channel(number)->file, new_dictionary_);
      r != host::HostResult::ok) {
    channels_.raise_host_failure(r, FileStep::create, "create",
                                 kNewDictionaryName);
  }
}

// The permissions, owner, group and extended attributes of the file the
// dictionary was read from.
void DictionaryReplacement::take_old_attributes(int old, int made) {
  const Channel* const old_file = channels_.find_channel(old);
  const Channel* const new_file = channels_.find_channel(made);
  if (old_file == nullptr || new_file == nullptr) {
    return;
  }
  if (const host::HostResult r =
          channels_.files().copy_attributes(old_file->file, new_file->file);
      r != host::HostResult::ok) {
    channels_.raise_host_failure(r, FileStep::write_out,
                                 "copy the attributes of", kScratchName,
                                 kNewDictionaryName);
  }
}

void DictionaryReplacement::commit_new_dictionary() {
  host::FileServices& files = channels_.files();
  host::FileLook now;
  if (const host::HostResult r = files.look_entry(kNewDictionaryName, now);
      r != host::HostResult::ok) {
    channels_.raise_host_failure(r, FileStep::change_name, "look at",
                                 kNewDictionaryName);
  }
  if (!now.same_file(new_dictionary_)) {
    channels_.raise_noted(
        error_code_of(host::HostResult::write_protected, FileStep::change_name),
        "rename", kNewDictionaryName, kDictionaryName,
        "it is no longer the file this run made");
  }
  const host::HostResult renamed =
      files.rename(kNewDictionaryName, kDictionaryName);
  if (renamed != host::HostResult::ok) {
    channels_.raise_host_failure(renamed, FileStep::change_name, "rename",
                                 kNewDictionaryName, kDictionaryName);
  }
  committed_ = true;
  if (const host::HostResult r = files.write_out_directory();
      r != host::HostResult::ok) {
    channels_.raise_host_failure(r, FileStep::other, "write out", ".");
  }
}

void DictionaryReplacement::remove_set_aside_file() {
  // Tried twice as a put-back is; should that fail, the next run deletes
  // it.
  if (set_aside_) {
    tried_twice([this] { return channels_.files().remove_own(kSetAsideName); });
  }
}

void DictionaryReplacement::discard_new_dictionary() {
  if (new_dictionary_made_ && !committed_) {
    channels_.files().remove(kNewDictionaryName);
  }
}

void DictionaryReplacement::withdraw_new_dictionary() {
  host::FileLook now;
  if (channels_.files().look_entry(kDictionaryName, now) ==
          host::HostResult::ok &&
      now.same_file(new_dictionary_)) {
    channels_.files().remove(kDictionaryName);
  }
}

void DictionaryReplacement::give_back_names(std::vector<std::string>& said) {
  using host::HostResult;
  host::FileServices& files = channels_.files();
  // A put-back that finds the name taken says so, and where the file
  // stays.
  const auto put_back = [&said, &files](const char* from, const char* to,
                                        std::string_view stays) {
    const HostResult r =
        tried_twice([&] { return files.rename_no_replace(from, to); });
    if (r == HostResult::ok) {
      files.write_out_directory();
    } else if (r == HostResult::name_taken) {
      said.push_back(diagnostic_line({.action = "rename",
                                      .file = from,
                                      .to = to,
                                      .reason = files.reason_of(r)}) +
                     hint_line(stays));
    }
  };
  if (dictionary_moved_ || committed_ || dictionary_only_scratch_) {
    put_back(kScratchName, kDictionaryName,
             "the dictionary stays under \"qwertyui\" until what stands "
             "under \"dictiona\" is removed");
  }
  if (set_aside_) {
    put_back(kSetAsideName, kScratchName,
             "the previous dictionary stays under \"qwertyui.old\"");
  }
}

}  // namespace dictmerge
