// The generic value: records read from it follow the same rules, with the
// same texts, as records read from bytes.
#include <gtest/gtest.h>

#include <string>

#include "core/json/record.h"
#include "core/json/tests/test_records.h"

namespace zelm::json {
namespace {

using testing::Gap;
using testing::Outer;

// Takes the long route: bytes to a generic value, then value to a T. Success and failure are
// folded into one string, so a single comparison covers the outcome, the written record and the
// full error text. A syntax error ends the run before any record rule applies.
template <class T>
std::string via_value(std::string_view input) {
  auto v = parse_value(input);
  if (!v) return "error " + v.error().text();
  auto r = from_value<T>(*v);
  if (!r) return "error " + r.error().text();
  return "ok " + to_compact(*r);
}

// The direct route, in the same string format as via_value so that the two can be compared.
template <class T>
std::string via_bytes(std::string_view input) {
  auto r = parse<T>(input);
  if (!r) return "error " + r.error().text();
  return "ok " + to_compact(*r);
}

// The expected side is the byte reader's own answer, so this proves agreement only; a change that
// shifts both routes alike still passes.
TEST(ValueRecords, SameOutcomeAsBytes) {
  const char* inputs[] = {
      "{}", "[]", R"({"schema":1,"schema":2})", R"({"list":[{"note":"x"}]})",
      R"({"schema":4294967296})", R"({"schema":1.5})", R"({"neg":-9223372036854775809})",
      R"({"flag":null})", R"({"list":{}})", R"({"by_id":[]})", R"({"color":"Red"})",
      R"({"color":{"blue":null}})", R"({"color":5})", R"({"color":{"blue":1}})",
      R"({"by_id":{"b":{"id":"1"},"a":{"id":"2"},"b":{"id":"3"}}})", R"({"x":{"y":[1,2]},"big":3})",
      "[7,8,-9,true]", R"([1,0,0,false,null,false,[],{},"red",null,1])", R"("x")",
      "{\n  \"list\": [\n    {\"note\": null}\n  ]\n}",
  };
  for (const char* in : inputs) EXPECT_EQ(via_value<Outer>(in), via_bytes<Outer>(in)) << in;
  for (const char* in : {R"(["x"])", "[]", R"({"label":"x"})", R"(["x",null,5])"}) {
    EXPECT_EQ(via_value<Gap>(in), via_bytes<Gap>(in)) << in;
  }
}

// The second "t" must stay a third key at index 2; collapsing repeats would leave two.
TEST(ValueRecords, KeepsMembersInOrderWithRepeats) {
  auto v = parse_value(R"({"t":"bye","b":[1,2.5,"s",true,null],"t":{}})");
  ASSERT_TRUE(v);
  ASSERT_EQ(v->keys.size(), 3u);
  EXPECT_EQ(v->keys[2].text, "t");
  std::string out;
  Writer w(out, Style::Compact);
  write_generic(w, *v);
  EXPECT_EQ(out, R"({"t":"bye","b":[1,2.5,"s",true,null],"t":{}})");
}

// The object takes columns 1 to 7 and the space column 8, so the stray x is reported at column 9.
TEST(ValueRecords, SyntaxErrorsAreTheReadersOwn) {
  auto v = parse_value("{\"a\":1} x");
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().text(), "trailing characters at line 1 column 9");
  auto e = parse_value("");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().text(), "EOF while parsing a value at line 1 column 0");
}

}  // namespace
}  // namespace zelm::json
