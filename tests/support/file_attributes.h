#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ostream>
#include <string>

namespace dictmerge::testing_support {

// What `cp -p` keeps of a file besides its bytes and extended attributes.
struct FileAttributes {
  mode_t mode = 0;  // permission, set-id and sticky bits
  uid_t uid = 0;
  gid_t gid = 0;
  bool operator==(const FileAttributes&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const FileAttributes& a) {
  return out << std::oct << a.mode << std::dec << " " << a.uid << ":" << a.gid;
}

// The attributes of the file at `path`, following a symbolic link; a test
// failure, and all zero, when there is no such file.
inline FileAttributes attributes_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    ADD_FAILURE() << "cannot stat " << path;
    return {};
  }
  return {static_cast<mode_t>(st.st_mode & 07777), st.st_uid, st.st_gid};
}

}  // namespace dictmerge::testing_support
