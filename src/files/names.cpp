/*
 * Deletes, renames and looks at files by name, and decides what leftovers of earlier runs mean.
 * The operations that take a caller's name parse it into a host name first, then go to the host's
 * file services, and raise what fails. RunNames works the other way: it takes one snapshot of four
 * fixed names at construction, where a failed look counts as nothing there, and both in_the_way
 * and settle_doubled judge by that snapshot. settle_swap looks afresh, because the removals just
 * before it may have changed the directory.
 */
#include "files/names.h"

#include <string>

#include "errors/diagnostic.h"
#include "errors/failure.h"
#include "files/host_errors.h"

namespace dictmerge {

namespace {

using host::HostResult;

// Looks at the name: what stands there, or nothing when the host knows no
// such file (nor a file of the empty name). Any other failure raises,
// because taking it for a missing file could delete or replace the only copy
// of a dictionary. The look opens the file for reading, so its failure is
// noted as that open's, whatever step the look came before.
std::optional<host::FileLook> look_up(Channels& channels,
                                      const std::string& host_name) {
  if (host_name.empty()) {
    return std::nullopt;
  }
  host::FileLook look;
  const HostResult result = channels.files().look(host_name, look);
  if (result == HostResult::not_found) {
    return std::nullopt;
  }
  if (result != HostResult::ok) {
    channels.raise_host_failure(result, FileStep::other, "open", host_name);
  }
  return look;
}

// Whether a regular file stands under the name: a FIFO, device or directory
// is no file to read, delete or rename.
bool exists_on_host(Channels& channels, const std::string& host_name) {
  const auto look = look_up(channels, host_name);
  return look && look->regular;
}

// Raises the failure of a delete or rename, if it failed.
void check_name_change(Channels& channels, HostResult result,
                       const char* action, std::string_view file,
                       std::string_view to = {}) {
  if (result != HostResult::ok) {
    channels.raise_host_failure(result, FileStep::change_name, action, file,
                                to);
  }
}

// The reason given when a look, not a delete or rename, found no regular file, so there is no
// failed host call to describe.
constexpr std::string_view kNoSuchFile = "No such file or directory";

}  // namespace

std::string no_dictionary_hint(std::string_view then) {
  return std::string(
             "there is no dictionary: to start one, create an empty "
             "\"dictiona\" (") +
         kEmptyDictionaryCommand + ")" + std::string(then);
}

// The file is looked for before the channels are asked, so a missing file raises kFileNotFound and
// kFileAlreadyOpen is left for one that stands there.
void delete_file(Channels& channels, std::string_view name) {
  const FileName parsed = parse_file_name(name, false);
  const std::string host_name = parsed.host_name();
  if (!exists_on_host(channels, host_name)) {
    channels.raise_noted(kFileNotFound, "delete", host_name, {}, kNoSuchFile);
  }
  if (channels.is_open(parsed)) {
    raise_error(kFileAlreadyOpen);
  }
  check_name_change(channels, channels.files().remove(host_name), "delete",
                    host_name);
}

void set_aside_looked_at_file(Channels& channels, std::string_view name,
                              std::string_view aside) {
  const FileName parsed = parse_file_name(name, false);
  const std::string host_name = parsed.host_name();
  const std::string aside_host = parse_file_name(aside, false).host_name();
  // With no look made here, the empty names that look_up would have turned into "no file" have to
  // be refused by hand.
  if (host_name.empty() || aside_host.empty()) {
    raise_error(kFileNotFound);
  }
  if (channels.is_open(parsed)) {
    raise_error(kFileAlreadyOpen);
  }
  check_name_change(channels,
                    channels.files().rename_no_replace(host_name, aside_host),
                    "rename", host_name, aside_host);
}

// Asks for the entry itself, so a symbolic link whose target is gone still counts as something.
bool nothing_under(Channels& channels, std::string_view host_name) {
  host::FileLook entry;
  return channels.files().look_entry(host_name, entry) == HostResult::not_found;
}

std::optional<host::FileLook> look_at_file(Channels& channels,
                                           std::string_view name) {
  const std::string host_name = parse_file_name(name, false).host_name();
  return look_up(channels, host_name);
}

void rename_file(Channels& channels, std::string_view old_name,
                 std::string_view new_name) {
  const std::string old_host = parse_file_name(old_name, false).host_name();
  if (!exists_on_host(channels, old_host)) {
    // The new name is shown as the caller gave it, since it is parsed only further down: with the
    // old file missing, a malformed new name goes unreported.
    channels.raise_noted(kFileNotFound, "rename", old_host, new_name,
                         kNoSuchFile);
  }
  // The new name is looked at only once the old file is there.
  const std::string new_host = parse_file_name(new_name, false).host_name();
  // Renaming a file to its own name ends here too, as the look finds the file itself.
  if (exists_on_host(channels, new_host)) {
    channels.raise_noted(kFileAlreadyExists, "rename", old_host, new_host,
                         describe(HostResult::name_taken));
  }
  if (new_host.empty()) {
    raise_error(kFileNotFound);  // the host cannot give a file no name
  }
  // A file that takes the new name after the look above makes this call fail instead of being
  // replaced.
  check_name_change(channels,
                    channels.files().rename_no_replace(old_host, new_host),
                    "rename", old_host, new_host);
}

namespace {

using Standing = RunNames::Standing;

// Only a symbolic link is followed: any other entry is its own file.
Standing standing_at(host::FileServices& files, std::string_view name) {
  Standing s;
  s.there = files.look_entry(name, s.entry) == HostResult::ok;
  if (s.there && s.entry.kind == host::EntryKind::link) {
    s.file_there = files.look(name, s.file) == HostResult::ok;
  } else {
    s.file_there = s.there;
    s.file = s.entry;
  }
  return s;
}

std::string another_name_of(const char* name) {
  return std::string("it is another name of \"") + name + "\"";
}

}  // namespace

RunNames::RunNames(Channels& channels)
    : dictionary_(standing_at(channels.files(), kDictionaryName)),
      update_(standing_at(channels.files(), kUpdateName)),
      scratch_(standing_at(channels.files(), kScratchName)),
      aside_(standing_at(channels.files(), kSetAsideName)) {}

std::optional<NameInTheWay> RunNames::in_the_way() const {
  constexpr std::string_view kNotSetAside =
      ", not the file this program set aside";
  // Tested first, as this is the one finding that sets stops_run. Files reached through links are
  // compared, so an "update" that is a symbolic link to "dictiona" is caught just like a second
  // hard link.
  if (update_.same_file(dictionary_) || update_.same_file(scratch_)) {
    return NameInTheWay{
        kUpdateName,
        another_name_of(update_.same_file(dictionary_) ? kDictionaryName
                                                       : kScratchName) +
            ", so a run would merge it with itself",
        true};
  }
  if (aside_.there) {
    std::string what;
    if (!aside_.entry.regular) {
      what = "it is " + std::string(kind_in_words(aside_.entry)) +
             std::string(kNotSetAside);
    } else if (aside_.entry.held_by_other) {
      what =
          "it is another user's file, which this program may neither "
          "rename nor remove";
    } else if (aside_.same_file(dictionary_) || aside_.same_file(update_)) {
      what = another_name_of(aside_.same_file(dictionary_) ? kDictionaryName
                                                           : kUpdateName) +
             std::string(kNotSetAside);
    }
    if (!what.empty()) {
      return NameInTheWay{kSetAsideName, what};
    }
  }
  // Two regular entries of one file are left to settle_doubled; only a pair with a link in it is
  // reported.
  if (scratch_.same_file(dictionary_) &&
      !(scratch_.regular_entry() && dictionary_.regular_entry())) {
    return NameInTheWay{kScratchName, another_name_of(kDictionaryName)};
  }
  return std::nullopt;
}

std::string_view kind_in_words(const host::FileLook& entry) {
  switch (entry.kind) {
    case host::EntryKind::directory:
      return "a directory";
    case host::EntryKind::fifo:
      return "a FIFO";
    case host::EntryKind::link:
      return "a symbolic link";
    case host::EntryKind::file:
    case host::EntryKind::other:
      break;
  }
  return "no regular file";
}

std::string name_in_the_way_text(const NameInTheWay& in_the_way) {
  return in_the_way.what + "; removing it lets runs go on";
}

void RunNames::settle_doubled(Channels& channels) const {
  host::FileServices& files = channels.files();
  const auto settle = [&files](const Standing& kept, const Standing& gone,
                               const char* name) {
    // The entries are compared, not the files behind them, so a symbolic link is never removed as
    // a second name.
    if (kept.regular_entry() && gone.regular_entry() &&
        !gone.entry.held_by_other && kept.entry.same_file(gone.entry) &&
        files.remove(name) == HostResult::ok) {
      files.write_out_directory();
    }
  };
  settle(dictionary_, scratch_, kScratchName);
  // A scratch file that has just gone keeps nothing.
  if (!(dictionary_.regular_entry() && scratch_.regular_entry() &&
        dictionary_.entry.same_file(scratch_.entry))) {
    settle(scratch_, aside_, kSetAsideName);
  }
  settle_swap(channels);
}

// An undo cut short after its first rename leaves no "dictiona", and after its second no
// "qwertyui"; the last two branches carry on from there. A rename cut between link and unlink
// leaves two names on one file, which the two tests before them clear first.
void settle_swap(Channels& channels) {
  host::FileServices& files = channels.files();
  const Standing swap = standing_at(files, kSwapName);
  if (!swap.regular_entry() || swap.entry.held_by_other) {
    return;
  }
  const auto step_done = [&files](HostResult r) {
    if (r != HostResult::ok) {
      return false;
    }
    // Written out before the next step starts, so that the renames reach the directory in order.
    files.write_out_directory();
    return true;
  };
  const auto second_name_of = [](const Standing& name, const Standing& of) {
    return name.regular_entry() && of.regular_entry() &&
           name.entry.same_file(of.entry);
  };
  const Standing dictionary = standing_at(files, kDictionaryName);
  Standing scratch = standing_at(files, kScratchName);
  if (second_name_of(swap, dictionary) || second_name_of(swap, scratch)) {
    step_done(files.remove(kSwapName));
    return;
  }
  if (second_name_of(scratch, dictionary) && !scratch.entry.held_by_other) {
    if (!step_done(files.remove(kScratchName))) {
      return;
    }
    // Marks the name as free for the test below without a second look.
    scratch = {};
  }
  if (!scratch.there) {
    step_done(files.rename_no_replace(kSwapName, kScratchName));
    return;
  }
  // The second rename needs "qwertyui" vacated by the first. When all three names hold different
  // files, nothing moves.
  if (!dictionary.there &&
      step_done(files.rename_no_replace(kScratchName, kDictionaryName))) {
    step_done(files.rename_no_replace(kSwapName, kScratchName));
  }
}

}  // namespace dictmerge
