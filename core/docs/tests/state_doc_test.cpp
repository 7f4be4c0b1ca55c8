// state.json's two written forms and its storage.
#include <gtest/gtest.h>

#include <string>

#include "core/docs/state_doc.h"
#include "platform/file.h"
#include "tests/support/child.h"

namespace zelm::docs {
namespace {

// Builds the sample shared by the tests below. One profile has a murv_id and the other has none,
// so both the string and the null form get written.
StateDoc two_profiles() {
  StateDoc d;
  d.version = 12;
  d.profiles["work"] = ProfileState{true, 1700000000, "dev-a", std::string("murv-1")};
  d.profiles["Games"] = ProfileState{false, 1700000500, "dev-b", std::nullopt};
  return d;
}

TEST(StateDocForms, DefaultPretty) {
  EXPECT_EQ(state_doc_pretty(StateDoc{}), "{\n  \"schema\": 1,\n  \"version\": 0,\n  \"profiles\": {}\n}");
}

// The profiles were inserted as "work" then "Games", yet the expected text lists "Games" first:
// output follows key order, not insertion order.
TEST(StateDocForms, PrettyAsStored) {
  EXPECT_EQ(state_doc_pretty(two_profiles()), R"({
  "schema": 1,
  "version": 12,
  "profiles": {
    "Games": {
      "active": false,
      "changed_at": 1700000500,
      "changed_by": "dev-b",
      "murv_id": null
    },
    "work": {
      "active": true,
      "changed_at": 1700000000,
      "changed_by": "dev-a",
      "murv_id": "murv-1"
    }
  }
})");
}

// Pins the exact bytes of the compact form, without spaces or a final newline; a missing murv_id
// is written as null, not left out.
TEST(StateDocForms, CompactOneProfileIsOneLine) {
  StateDoc d;
  d.version = 3;
  d.profiles["p"] = ProfileState{true, 5, "d", std::nullopt};
  EXPECT_EQ(serialize_state_doc(d),
            R"({"schema":1,"version":3,"profiles":{"p":{"active":true,"changed_at":5,"changed_by":"d","murv_id":null}}})");
}

// The parser must accept either form and give back an equal document, so neither form loses a
// field.
TEST(StateDocForms, BothFormsReadBack) {
  const StateDoc d = two_profiles();
  for (const std::string& text : {state_doc_pretty(d), serialize_state_doc(d)}) {
    auto back = parse_state_doc(text);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, d);
  }
}

TEST(StateDocStore, SaveWritesThePrettyForm) {
  test::TempDir dir;
  const StateDoc d = two_profiles();
  ASSERT_TRUE(save_state_doc(dir.path(), d));
  auto bytes = os::read_file(dir / "state.json");
  // Two checks in one: the outer value is empty when reading failed, the inner one when the file
  // does not exist.
  ASSERT_TRUE(bytes && *bytes);
  EXPECT_EQ(**bytes, state_doc_pretty(d));
}

}  // namespace
}  // namespace zelm::docs
