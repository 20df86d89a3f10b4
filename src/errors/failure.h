#pragma once

#include <exception>

namespace dictmerge {

// An error code from 0 to 255 naming a failure.
using ErrorCode = int;

inline constexpr ErrorCode kOverflow = 6;
inline constexpr ErrorCode kOutOfMemory = 7;
inline constexpr ErrorCode kNoResume = 19;
inline constexpr ErrorCode kResumeWithoutError = 20;
inline constexpr ErrorCode kBadFileNumber = 52;
inline constexpr ErrorCode kFileNotFound = 53;
inline constexpr ErrorCode kBadFileMode = 54;
inline constexpr ErrorCode kFileAlreadyOpen = 55;
inline constexpr ErrorCode kDeviceIoError = 57;
inline constexpr ErrorCode kFileAlreadyExists = 58;
inline constexpr ErrorCode kDiskFull = 61;
inline constexpr ErrorCode kInputPastEnd = 62;
inline constexpr ErrorCode kBadFileName = 64;
inline constexpr ErrorCode kTooManyFiles = 67;
inline constexpr ErrorCode kDiskWriteProtect = 70;
inline constexpr ErrorCode kDiskNotReady = 71;
inline constexpr ErrorCode kDiskMediaError = 72;

// An error code on its way from the failing operation to where it is
// caught: in a run, the statement loop; in the commands that are not a run
// (the check, the list commands), failure_of. Nothing else catches it.
class Failure final : public std::exception {
 public:
  explicit Failure(ErrorCode code) : code_(code) {}
  ErrorCode code() const { return code_; }
  const char* what() const noexcept override;

 private:
  ErrorCode code_;
};

// Stops the operation under way: throws Failure{code}.
[[noreturn]] void raise_error(ErrorCode code);

// Runs `step` and gives 0, or the code of the failure it raised: how the
// commands that are not a run stop at a failure where the run would end.
template <typename Step>
ErrorCode failure_of(Step step) {
  try {
    step();
  } catch (const Failure& failure) {
    return failure.code();
  }
  return 0;
}

}  // namespace dictmerge
