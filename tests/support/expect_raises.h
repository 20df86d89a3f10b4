#pragma once

#include <gtest/gtest.h>

#include "errors/failure.h"

namespace dictmerge::testing_support {

// Runs `body` and checks that it raises exactly `code`.
template <typename Body>
void expect_raises(ErrorCode code, Body&& body) {
  try {
    body();
    ADD_FAILURE() << "expected error " << code << ", nothing was raised";
  } catch (const Failure& failure) {
    EXPECT_EQ(code, failure.code());
  }
}

}  // namespace dictmerge::testing_support
