#include <gtest/gtest.h>

#include "core/store/store.h"
#include "tests/support/child.h"

namespace zelm::store {
namespace {
TEST(Store, Placeholder) { SUCCEED(); }
}  // namespace
}  // namespace zelm::store
