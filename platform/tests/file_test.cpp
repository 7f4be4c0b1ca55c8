#include <gtest/gtest.h>

#include "platform/file.h"
#include "tests/support/child.h"

namespace zelm::os {
namespace {
TEST(File, Placeholder) { SUCCEED(); }
}  // namespace
}  // namespace zelm::os
