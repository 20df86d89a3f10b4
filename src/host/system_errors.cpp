/*
 * Remembers one failure per thread, either a system code or a refusal text, and gives its words
 * when the result asked about fits it.
 */
#include "host/system_errors.h"

namespace dictmerge::host {

namespace {

thread_local SystemError last_error = 0;
thread_local const char* last_refusal = nullptr;

}  // namespace

void note_error(SystemError error) {
  last_error = error;
  last_refusal = nullptr;
}

HostResult refused_as_missing(const char* reason) {
  last_error = 0;
  // Only the pointer is kept, so the text must outlive later lookups, as a literal does.
  last_refusal = reason;
  return HostResult::not_found;
}

std::string reason_of_noted(HostResult result, ErrorTable table,
                            std::string (*words)(SystemError)) {
  if (last_refusal != nullptr) {
    return result == HostResult::not_found ? last_refusal : "";
  }
  const SystemError error = last_error;
  if (error == 0) {
    return {};
  }
  // The step was not noted, so each is tried: ERROR_DISK_FULL on Windows gives disk_full only at
  // write_record.
  for (const SystemStep step :
       {SystemStep::open_existing, SystemStep::create_empty,
        SystemStep::read_record, SystemStep::write_record, SystemStep::other}) {
    if (table(error, step) == result) {
      return words(error);
    }
  }
  return {};
}

}  // namespace dictmerge::host
