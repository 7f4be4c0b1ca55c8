// The reading rules, as tables: input, and the outcome written as
// "ok " + the compact form read back, or "error " + the full error text.
#include <gtest/gtest.h>

#include <string>

#include "core/json/record.h"
#include "core/json/tests/test_records.h"

namespace zelm::json {
namespace {

using testing::Gap;
using testing::Outer;

// Turns one parse into a single string, so a table row can check value, message and position with
// one comparison. A success goes back through the writer, which means a row also depends on field
// order, defaults and left-out fields: the input {"schema":2} yields the whole record, not just
// that key.
template <class T>
std::string outcome(std::string_view input) {
  // parse starts from a default-constructed T and also demands the end of the input, so missing
  // fields show the record's own defaults and text after the value turns a good read into an
  // error.
  auto r = parse<T>(input);
  if (!r) return "error " + r.error().text();
  return "ok " + to_compact(*r);
}

// One row of a table. The rows of all the suites below share this shape, whichever record they are
// read into.
struct Case {
  // Becomes the last part of the test's name, so it must be unique within its instantiation and
  // hold only letters, digits and underscores.
  const char* name;
  std::string input;
  std::string expected;
};

// What an Outer with nothing set is written as. Two of its fields, gone and hidden, do not appear
// because they are left out when absent or false. A change to the defaults or to the field order
// of Outer must be repeated here, since most expected results are built from this string.
const std::string kDefault =
    R"({"schema":1,"big":0,"neg":0,"flag":false,"list":[],"by_id":{},"color":"red","maybe":null})";

// Expected text for a record that differs from the default in one stretch: with("schema":1,
// "schema":3) gives the default form with that number changed. Neighbouring fields can be replaced
// together when `from` spans them exactly as they are written.
std::string with(std::string_view from, std::string_view to) {
  std::string s = kDefault;
  // Only the first match is replaced. If `from` does not occur, find gives npos and replace throws
  // std::out_of_range, so a stale row fails loudly instead of comparing with the unchanged
  // default.
  s.replace(s.find(from), from.size(), to);
  return "ok " + s;
}

std::string CaseName(const ::testing::TestParamInfo<Case>& p) { return p.param.name; }

// Carries no state. Each instantiation below feeds its own rows to the one test body, and its
// prefix keeps the groups apart in the test names.
class OuterCases : public ::testing::TestWithParam<Case> {};

TEST_P(OuterCases, Reads) { EXPECT_EQ(outcome<Outer>(GetParam().input), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Whole, OuterCases,
    ::testing::Values(
        Case{"empty_object", "{}", "ok " + kDefault},
        Case{"empty_list", "[]", "ok " + kDefault},
        Case{"empty_input", "", "error EOF while parsing a value at line 1 column 0"},
        Case{"only_white_space", " \n\t", "error EOF while parsing a value at line 2 column 1"},
        Case{"white_space_around", " {}\r\n\t ", "ok " + kDefault},
        Case{"byte_order_mark", "\xEF\xBB\xBF{}", "error expected value at line 1 column 1"},
        Case{"text_after_value", "{} x", "error trailing characters at line 1 column 4"},
        Case{"second_value", "{}{}", "error trailing characters at line 1 column 3"},
        Case{"not_a_record", R"("x")", R"(error invalid type: string "x", expected struct Outer at line 1 column 3)"},
        Case{"form_feed_is_not_white_space", "\f{}", "error expected value at line 1 column 1"}),
    CaseName);

// A repeated field is refused at the closing quote of its second key (column 20 in the first row),
// before its value is read. Unknown keys have no bit in the `seen` mask, so "x" may come twice. A
// missing required field is noticed only once the object has closed, hence the position of its
// closing brace. Keys are compared after escapes are decoded, and skipped values must still be
// well formed.
INSTANTIATE_TEST_SUITE_P(
    Keys, OuterCases,
    ::testing::Values(
        Case{"duplicate_field", R"({"schema":1,"schema":2})",
             "error duplicate field `schema` at line 1 column 20"},
        Case{"duplicate_after_unknown", R"({"x":1,"flag":true,"x":2,"flag":false})",
             "error duplicate field `flag` at line 1 column 31"},
        Case{"missing_required_in_element", R"({"list":[{"note":"x"}]})",
             "error missing field `id` at line 1 column 21"},
        Case{"missing_field_position_multi_line",
             "{\n  \"list\": [\n    {\"note\": null}\n  ]\n}",
             "error missing field `id` at line 3 column 18"},
        Case{"unknown_keys_skipped", R"({"extra":{"deep":[1,{"x":null}],"s":"\u00e9"},"schema":2})",
             with(R"("schema":1)", R"("schema":2)")},
        Case{"unknown_key_must_be_well_formed", R"({"extra":[1,}])",
             "error expected value at line 1 column 13"},
        Case{"escaped_key_matches", R"({"\u0073chema":3})", with(R"("schema":1)", R"("schema":3)")},
        Case{"keys_are_case_sensitive", R"({"Schema":3})", "ok " + kDefault},
        Case{"null_for_optional", R"({"maybe":null,"gone":null})", "ok " + kDefault},
        Case{"null_for_defaulted", R"({"flag":null})",
             "error invalid type: null, expected a boolean at line 1 column 12"},
        Case{"omitted_when_absent_and_false", R"({"gone":"g","hidden":false,"maybe":"blue"})",
             with(R"("flag":false,"list":[],"by_id":{},"color":"red","maybe":null)",
                  R"("flag":false,"gone":"g","list":[],"by_id":{},"color":"red","maybe":"blue")")},
        Case{"written_when_true", R"({"hidden":true})",
             with(R"("flag":false,)", R"("flag":false,"hidden":true,)")}),
    CaseName);

// Limits are tested on both sides. A whole number out of range is an invalid value, while a
// fraction or exponent is an invalid type even when it equals a whole number, as 1.0 and 1e3 do.
// Nineteen digits always fit a u64, so overflow can first happen at the twentieth; the rows around
// that length cover the change. Numbers are reported at their last byte, lists and maps at their
// opening bracket.
INSTANTIATE_TEST_SUITE_P(
    Numbers, OuterCases,
    ::testing::Values(
        Case{"u32_max", R"({"schema":4294967295})", with(R"("schema":1)", R"("schema":4294967295)")},
        Case{"u32_above", R"({"schema":4294967296})",
             "error invalid value: integer `4294967296`, expected u32 at line 1 column 20"},
        Case{"u32_negative", R"({"schema":-1})",
             "error invalid value: integer `-1`, expected u32 at line 1 column 12"},
        Case{"fraction", R"({"schema":1.0})",
             "error invalid type: floating point `1.0`, expected u32 at line 1 column 13"},
        Case{"exponent", R"({"schema":1e3})",
             "error invalid type: floating point `1e3`, expected u32 at line 1 column 13"},
        Case{"u64_max", R"({"big":18446744073709551615})",
             with(R"("big":0)", R"("big":18446744073709551615)")},
        Case{"u64_nineteen_digits", R"({"big":9999999999999999999})",
             with(R"("big":0)", R"("big":9999999999999999999)")},
        Case{"fraction_after_nineteen_digits", R"({"big":1234567890123456789.5})",
             "error invalid type: floating point `1234567890123456789.5`, expected u64 at line 1 column 28"},
        Case{"u64_above", R"({"big":18446744073709551616})",
             "error invalid value: integer `18446744073709551616`, expected u64 at line 1 column 27"},
        Case{"i64_min", R"({"neg":-9223372036854775808})",
             with(R"("neg":0)", R"("neg":-9223372036854775808)")},
        Case{"i64_max", R"({"neg":9223372036854775807})",
             with(R"("neg":0)", R"("neg":9223372036854775807)")},
        Case{"i64_below", R"({"neg":-9223372036854775809})",
             "error invalid value: integer `-9223372036854775809`, expected i64 at line 1 column 27"},
        Case{"i64_above", R"({"neg":9223372036854775808})",
             "error invalid value: integer `9223372036854775808`, expected i64 at line 1 column 26"},
        Case{"minus_zero", R"({"neg":-0})", "ok " + kDefault},
        Case{"string_for_number", R"({"schema":"1"})",
             R"(error invalid type: string "1", expected u32 at line 1 column 13)"},
        Case{"bool_for_number", R"({"schema":true})",
             "error invalid type: boolean `true`, expected u32 at line 1 column 14"},
        Case{"map_for_list", R"({"list":{}})",
             "error invalid type: map, expected a sequence at line 1 column 9"},
        Case{"list_for_map", R"({"by_id":[]})",
             "error invalid type: sequence, expected a map at line 1 column 10"},
        Case{"number_for_record", R"({"list":[5]})",
             "error invalid type: integer `5`, expected struct Inner at line 1 column 10"}),
    CaseName);

// A name given as an object must have exactly one key, so a second key fails at its closing quote,
// column 27 here. In a map the later entry replaces the earlier one whole and is not merged with
// it: the first "b" has the note "n", the second has none, and the result is null.
INSTANTIATE_TEST_SUITE_P(
    NamesAndMaps, OuterCases,
    ::testing::Values(
        Case{"name", R"({"color":"green_blue"})", with(R"("color":"red")", R"("color":"green_blue")")},
        Case{"unknown_name", R"({"color":"Red"})",
             "error unknown variant `Red`, expected one of `red`, `green_blue`, `blue` at line 1 column 14"},
        Case{"name_as_object", R"({"color":{"blue":null}})", with(R"("color":"red")", R"("color":"blue")")},
        Case{"name_object_with_value", R"({"color":{"blue":1}})",
             "error invalid type: integer `1`, expected null at line 1 column 18"},
        Case{"name_object_empty", R"({"color":{}})", "error expected value at line 1 column 11"},
        Case{"name_object_two_keys", R"({"color":{"blue":null,"red":null}})",
             "error expected value at line 1 column 27"},
        Case{"name_as_number", R"({"color":5})", "error expected value at line 1 column 10"},
        Case{"map_keys_out_of_order_and_repeated",
             R"({"by_id":{"a":{"id":"1"},"c":{"id":"2"},"b":{"id":"3"},"c":{"id":"4","at":5},"a":{"id":"6"},"d":{"id":"7"}}})",
             with(R"("by_id":{})",
                  R"("by_id":{"a":{"id":"6","note":null,"at":0},"b":{"id":"3","note":null,"at":0},"c":{"id":"4","note":null,"at":5},"d":{"id":"7","note":null,"at":0}})")},
        Case{"repeated_map_key_keeps_later",
             R"({"by_id":{"b":{"id":"1","note":"n"},"a":{"id":"2"},"b":{"id":"3","at":-4}}})",
             with(R"("by_id":{})",
                  R"("by_id":{"a":{"id":"2","note":null,"at":0},"b":{"id":"3","note":null,"at":-4}})")}),
    CaseName);

// Values are matched by position, so fields the writer may leave out still take a place: the null
// and false after the flag stand for gone and hidden. Outer has ten fields, and the eleventh value
// is refused where it starts, at column 42.
INSTANTIATE_TEST_SUITE_P(
    ListForm, OuterCases,
    ::testing::Values(
        Case{"prefix", "[7,8,-9,true]",
             with(R"("schema":1,"big":0,"neg":0,"flag":false)", R"("schema":7,"big":8,"neg":-9,"flag":true)")},
        Case{"all_fields", R"([1,0,0,false,null,false,[],{},"red",null])", "ok " + kDefault},
        Case{"more_values_than_fields", R"([1,0,0,false,null,false,[],{},"red",null,1])",
             "error trailing characters at line 1 column 42"}),
    CaseName);

// Lone surrogates are refused only where the text is needed: in a string field, a map key or an
// enumeration's name key, the last two through use_key. Skipped values and unknown record keys may
// hold them, because read_object_form compares keys without calling use_key. Input that stops
// inside a token or a UTF-8 sequence is an EOF error at the last byte, not a syntax or encoding
// error.
INSTANTIATE_TEST_SUITE_P(
    Syntax, OuterCases,
    ::testing::Values(
        Case{"no_colon", R"({"schema" 1})", "error expected `:` at line 1 column 11"},
        Case{"no_comma", R"({"schema":1 "big":2})", "error expected `,` or `}` at line 1 column 13"},
        Case{"trailing_comma_object", R"({"schema":1,})", "error trailing comma at line 1 column 13"},
        Case{"key_not_string", "{schema:1}", "error key must be a string at line 1 column 2"},
        Case{"no_comma_in_list", R"({"list":[{"id":"a"} {"id":"b"}]})",
             "error expected `,` or `]` at line 1 column 21"},
        Case{"trailing_comma_list", R"({"list":[{"id":"a"},]})", "error trailing comma at line 1 column 21"},
        Case{"bad_literal", R"({"flag":tru})", "error invalid literal at line 1 column 12"},
        Case{"cut_literal", R"({"flag":tr)", "error EOF while parsing a value at line 1 column 10"},
        Case{"leading_zero", R"({"schema":01})", "error invalid number at line 1 column 12"},
        Case{"lone_minus", R"({"schema":-})", "error invalid number at line 1 column 12"},
        Case{"no_fraction_digits", R"({"schema":1.})", "error invalid number at line 1 column 13"},
        Case{"no_integer_part", R"({"schema":.5})", "error expected value at line 1 column 11"},
        Case{"open_object", R"({"schema":1)", "error EOF while parsing an object at line 1 column 11"},
        Case{"open_list", R"({"list":[)", "error EOF while parsing a list at line 1 column 9"},
        Case{"open_string", R"({"list":[{"id":"a)", "error EOF while parsing a string at line 1 column 17"},
        Case{"bad_escape", R"({"gone":"a\qb"})", "error invalid escape at line 1 column 12"},
        Case{"bad_hex_escape", R"({"gone":"\u00g0"})", "error invalid escape at line 1 column 14"},
        Case{"raw_control_byte", "{\"gone\":\"a\tb\"}", "error control character in string at line 1 column 11"},
        Case{"invalid_utf8", "{\"gone\":\"\xC3\x28\"}", "error invalid unicode code point at line 1 column 10"},
        Case{"overlong_utf8", "{\"gone\":\"\xC0\xAF\"}", "error invalid unicode code point at line 1 column 10"},
        Case{"utf8_surrogate", "{\"gone\":\"\xED\xA0\x80\"}", "error invalid unicode code point at line 1 column 10"},
        Case{"cut_utf8", "{\"gone\":\"\xE2\x82", "error EOF while parsing a string at line 1 column 11"},
        Case{"lone_high_surrogate", R"({"gone":"\ud800"})", "error invalid unicode code point at line 1 column 15"},
        Case{"lone_low_surrogate", R"({"gone":"\udc00"})", "error invalid unicode code point at line 1 column 15"},
        Case{"lone_surrogates_in_skipped_values",
             R"({"x":"\ud800","y":{"\udc00":["a\ud800\u0041","\ud800\ud800\udc00"]},"list":[{"id":"a","z":"\udfff"}]})",
             with(R"("list":[])", R"("list":[{"id":"a","note":null,"at":0}])")},
        Case{"lone_surrogate_in_unknown_key", R"({"\ud800":1,"x\udc00y":{"\ud800":2}})", "ok " + kDefault},
        Case{"lone_surrogate_in_map_key", R"({"by_id":{"a\ud800b":{"id":"x"}}})",
             "error invalid unicode code point at line 1 column 18"},
        Case{"lone_surrogate_in_name_key", R"({"color":{"\ud800":null}})",
             "error invalid unicode code point at line 1 column 17"},
        Case{"lone_surrogate_in_read_list", R"({"list":[{"id":"\ud800"}]})",
             "error invalid unicode code point at line 1 column 22"},
        Case{"surrogate_pair", R"({"gone":"\ud83d\ude00"})",
             with(R"("flag":false,)", "\"flag\":false,\"gone\":\"\xF0\x9F\x98\x80\",")},
        Case{"escapes_decoded", R"({"gone":"\u00e9\/\b\"\\"})",
             with(R"("flag":false,)", "\"flag\":false,\"gone\":\"\xC3\xA9/\\b\\\"\\\\\",")},
        Case{"error_on_third_line", "{\n  \"schema\": 1,\n  \"big\": x\n}",
             "error expected value at line 3 column 10"},
        Case{"crlf_lines", "{\r\n\"big\": x}", "error expected value at line 2 column 8"}),
    CaseName);

// Needs its own fixture because the record type is fixed in the test body, and Outer cannot show
// missing required fields at the top level.
class GapCases : public ::testing::TestWithParam<Case> {};
// For the list ["x"], label is read, the list ends at middle, which may be missing, and created_at
// at index 2 fails. The message therefore says length 2 although one value was given: the number
// is a field index, not a count of values.
TEST_P(GapCases, Reads) { EXPECT_EQ(outcome<Gap>(GetParam().input), GetParam().expected); }

// A required field after one that may be missing: the list form names the
// position of the first required field it lacks.
INSTANTIATE_TEST_SUITE_P(
    RequiredAfterOptional, GapCases,
    ::testing::Values(
        Case{"list_ends_before_later_required", R"(["x"])",
             "error invalid length 2, expected struct Gap with 3 elements at line 1 column 5"},
        Case{"empty_list", "[]", "error invalid length 0, expected struct Gap with 3 elements at line 1 column 2"},
        Case{"complete_list", R"(["x",null,5])", R"(ok {"label":"x","middle":null,"created_at":5})"},
        Case{"object_lacks_last", R"({"label":"x"})", "error missing field `created_at` at line 1 column 13"},
        Case{"first_missing_in_field_order", R"({"created_at":1})",
             "error missing field `label` at line 1 column 16"}),
    CaseName);

// A complete value exactly `levels` lists deep: nested(3) is [[[]]].
std::string nested(std::size_t levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

TEST(Nesting, LimitCountsSkippedValues) {
  // The record is level 1, so 126 lists in an unknown key reach level 127.
  EXPECT_EQ(outcome<Outer>(R"({"extra":)" + nested(126) + "}"), "ok " + kDefault);
  // The text before the lists is 9 bytes long, so the 127th bracket, which would open level 128,
  // stands at column 9 + 127 = 136.
  EXPECT_EQ(outcome<Outer>(R"({"extra":)" + nested(127) + "}"),
            "error recursion limit exceeded at line 1 column 136");
  // Same column as above although the lists are never closed: reading stops at the limit, so how
  // deep it goes does not depend on the length of the input, and the missing end is not what gets
  // reported.
  EXPECT_EQ(outcome<Outer>(R"({"extra":)" + std::string(100000, '[')),
            "error recursion limit exceeded at line 1 column 136");
}

// A generic value keeps its keys and strings, so the leniency shown above for skipped text does
// not apply here.
TEST(GenericValue, LoneSurrogateIsAnErrorInKeysAndStrings) {
  // Covers a key, a string in a list and a string inside a nested object.
  for (const char* text : {R"({"a\ud800":1})", R"(["\udc00"])", R"({"k":{"x":"\ud800"}})"}) {
    auto v = parse_value(text);
    // ASSERT leaves the test here, because the next line may ask for the error only when there is
    // one.
    ASSERT_FALSE(v) << text;
    // Only the start is compared, since the position that follows differs from text to text.
    EXPECT_TRUE(v.error().text().starts_with("invalid unicode code point")) << v.error().text();
  }
}

// Without a record around them the lists have all the levels to themselves, so 127 pass here where
// 126 did inside Outer.
TEST(Nesting, GenericValue) {
  EXPECT_TRUE(parse_value(nested(127)));
  auto deep = parse_value(nested(128));
  ASSERT_FALSE(deep);
  // The column equals the depth because each level is one byte: the 128th bracket is the one
  // refused.
  EXPECT_EQ(deep.error().text(), "recursion limit exceeded at line 1 column 128");
  // Objects cannot nest without keys. The second brace stands where a key must start, so the key
  // error at column 2 comes long before the nesting limit.
  auto objects = parse_value(std::string(200, '{'));
  ASSERT_FALSE(objects);
  EXPECT_EQ(objects.error().text(), "key must be a string at line 1 column 2");
}

}  // namespace
}  // namespace zelm::json
