// Every fixture under tests/data/docs/<Type>/: <case>.json read as <Type>
// gives exactly the line in <case>.out.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/docs/check.h"
#include "tests/support/fixtures.h"

namespace zelm::docs {
namespace {

TEST(Fixtures, EveryCaseGivesItsLine) {
  test::expect_every_fixture(std::filesystem::path(ZELM_SOURCE_DIR) / "tests/data/docs",
                             check_document);
}

TEST(Fixtures, UnknownTypeIsRefused) { EXPECT_FALSE(check_document("NoSuchDoc", "{}")); }

}  // namespace
}  // namespace zelm::docs
