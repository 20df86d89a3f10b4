#include "host/paths.h"

namespace dictmerge::host {

std::FILE* open_path(const std::string& path) {
  return std::fopen(path.c_str(), "rb");
}

}  // namespace dictmerge::host
