// The two written forms: escaping, layout, key order, omissions, and that
// each form reads back to the same record.
#include <gtest/gtest.h>

#include <string>

#include "core/json/record.h"
#include "core/json/tests/test_records.h"

namespace zelm::json {
namespace {

using testing::Color;
using testing::Inner;
using testing::Outer;

// `raw` is the text in memory and `written` its escaped form without the surrounding quotes, which
// the test adds. Both are std::string because a case may hold a zero byte.
struct EscapeCase {
  std::string raw;
  std::string written;
};

class Escaping : public ::testing::TestWithParam<EscapeCase> {};

// Checks both directions for each case: the writer's exact output, then that output read back as a
// string.
TEST_P(Escaping, ExactBytes) {
  std::string out;
  append_quoted(out, GetParam().raw);
  EXPECT_EQ(out, "\"" + GetParam().written + "\"");
  // And the reader gives back the same bytes.
  auto back = parse<std::string>(out);
  // Must be an ASSERT: the next line dereferences the result, which holds no string after a failed
  // read.
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, GetParam().raw);
}

// The cases sit on both sides of each limit: 0x1f is escaped while the space and 0x7f are not, and
// 0x0b has no short form although 0x0a and 0x0c do. The zero byte needs the count constructor,
// since a plain literal would end at it. The literal is split before the "e" because e is a hex
// digit and would be taken into \x9F.
INSTANTIATE_TEST_SUITE_P(
    Bytes, Escaping,
    ::testing::Values(EscapeCase{std::string(1, '\0'), "\\u0000"}, EscapeCase{"\x01", "\\u0001"},
                      EscapeCase{"\x07", "\\u0007"}, EscapeCase{"\b", "\\b"}, EscapeCase{"\t", "\\t"},
                      EscapeCase{"\n", "\\n"}, EscapeCase{"\x0b", "\\u000b"}, EscapeCase{"\f", "\\f"},
                      EscapeCase{"\r", "\\r"}, EscapeCase{"\x1a", "\\u001a"}, EscapeCase{"\x1f", "\\u001f"},
                      EscapeCase{"\"", "\\\""}, EscapeCase{"\\", "\\\\"}, EscapeCase{"/", "/"},
                      EscapeCase{"\x7f", "\x7f"}, EscapeCase{" ~", " ~"},
                      EscapeCase{"Gr\xC3\xBC\xC3\x9F""e", "Gr\xC3\xBC\xC3\x9F""e"},
                      EscapeCase{"\xE2\x82\xAC \xF0\x9F\x98\x80", "\xE2\x82\xAC \xF0\x9F\x98\x80"},
                      EscapeCase{"a\"b\\c\nd", "a\\\"b\\\\c\\nd"}));

// A record with the members that a default one leaves out also set, shared by the layout and
// round-trip tests.
Outer sample() {
  Outer o;
  o.schema = 2;
  // The largest unsigned 64-bit number; it would not survive a detour through a signed integer or
  // a double.
  o.big = 18446744073709551615u;
  o.neg = -42;
  o.gone = "g";
  o.hidden = true;
  o.list = {Inner{"a", "n", -5}, Inner{"b", std::nullopt, 0}};
  // The keys go in out of byte order on purpose. The expected text has them as B (0x42), _ (0x5F),
  // b (0x62), then the non-ASCII key (0xC3), so both insertion order and case-blind sorting would
  // fail.
  o.by_id["b"] = Inner{"lower", std::nullopt, 1};
  o.by_id["B"] = Inner{"upper", std::nullopt, 2};
  o.by_id["\xC3\xA9"] = Inner{"non-ascii", std::nullopt, 3};
  o.by_id["_"] = Inner{"underscore", std::nullopt, 4};
  o.color = Color::green_blue;
  return o;
}

// The list keeps its order while the map is sorted. The raw literal is interrupted for the
// non-ASCII key because escapes are not interpreted inside it.
TEST(Pretty, LayoutKeyOrderAndMapOrder) {
  const std::string expected = R"({
  "schema": 2,
  "big": 18446744073709551615,
  "neg": -42,
  "flag": false,
  "gone": "g",
  "hidden": true,
  "list": [
    {
      "id": "a",
      "note": "n",
      "at": -5
    },
    {
      "id": "b",
      "note": null,
      "at": 0
    }
  ],
  "by_id": {
    "B": {
      "id": "upper",
      "note": null,
      "at": 2
    },
    "_": {
      "id": "underscore",
      "note": null,
      "at": 4
    },
    "b": {
      "id": "lower",
      "note": null,
      "at": 1
    },
    ")" "\xC3\xA9" R"(": {
      "id": "non-ascii",
      "note": null,
      "at": 3
    }
  },
  "color": "green_blue",
  "maybe": null
})";
  EXPECT_EQ(to_pretty(sample()), expected);
}

// `gone` and `hidden` disappear when unset, but `maybe` is still written as null; the two kinds of
// absence must not be mixed up.
TEST(Pretty, EmptyContainersAndOmissions) {
  EXPECT_EQ(to_pretty(Outer{}), R"({
  "schema": 1,
  "big": 0,
  "neg": 0,
  "flag": false,
  "list": [],
  "by_id": {},
  "color": "red",
  "maybe": null
})");
}

// Spaces inside string values must survive, and append_compact must keep what the buffer already
// holds.
TEST(Compact, NoWhiteSpaceAnywhere) {
  Outer o;
  o.by_id["k"] = Inner{"i d", "x y", 1};
  o.maybe = Color::blue;
  EXPECT_EQ(to_compact(o),
            R"({"schema":1,"big":0,"neg":0,"flag":false,"list":[],"by_id":{"k":{"id":"i d","note":"x y","at":1}},"color":"red","maybe":"blue"})");
  std::string buf = "prefix:";
  append_compact(buf, Inner{"z", std::nullopt, 0});
  EXPECT_EQ(buf, R"(prefix:{"id":"z","note":null,"at":0})");
}

TEST(RoundTrip, BothFormsReadBackEqual) {
  const Outer o = sample();
  for (const std::string& text : {to_pretty(o), to_compact(o)}) {
    auto back = parse<Outer>(text);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, o);
  }
  // Written text is a fixed point: reading and writing again changes nothing.
  EXPECT_EQ(to_pretty(*parse<Outer>(to_pretty(o))), to_pretty(o));
}

}  // namespace
}  // namespace zelm::json
