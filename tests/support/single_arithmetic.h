#pragma once

#include "console/single.h"

// The arithmetic of Singles by the rules the count was specified with: the
// run keeps its count as a whole number and prints it through
// single_of_whole, and the tests hold that against these sums.
namespace dictmerge::testing_support {

inline constexpr Single kSingleOne = Single::from_bytes(0, 0, 0, 0x81);
inline constexpr Single kSingleTwo = Single::from_bytes(0, 0, 0, 0x82);

// a + b rounded to 24 bits (half to even), left in the accumulator.
// Raises 6 "Overflow" when the exponent would pass 255; a result too small
// for the exponent byte becomes zero.
void single_add(const Single& a, const Single& b);

// -1, 0 or 1 as a is less than, equal to or greater than b.
int single_compare(const Single& a, const Single& b);

// The destination takes the source's four bytes.
inline void single_copy(const Single& source, Single& destination) {
  destination.bytes = source.bytes;
}

}  // namespace dictmerge::testing_support
