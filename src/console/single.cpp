#include "console/single.h"

namespace dictmerge {

Single accumulator;

}  // namespace dictmerge
