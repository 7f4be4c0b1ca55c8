// Every text of the JSON reader, in one place.
//
// Syntax errors (the grammar of JSON itself):
//   "EOF while parsing a value"   the input ends where a value must start
//   "EOF while parsing a string"  the input ends inside a string
//   "EOF while parsing an object" / "EOF while parsing a list"
//                                 the input ends inside an object / a list
//   "expected value"              a byte that cannot start a value (a
//                                 byte-order mark among them)
//   "invalid literal"             n, t or f not followed by ull, rue, alse
//   "invalid number"              a number outside JSON's number grammar
//   "expected `:`"                no colon after an object key
//   "expected `,` or `}`"         / "expected `,` or `]`" between members /
//                                 elements
//   "key must be a string"        an object key that is not a string
//   "trailing comma"              a comma right before "}" or "]"
//   "invalid escape"              a backslash escape JSON does not define
//   "control character in string" an unescaped byte below 0x20 in a string
//   "invalid unicode code point"  a string that is not UTF-8, or a \u escape
//                                 naming a lone surrogate
//   "trailing characters"         anything but white space after the value
//                                 (or more list elements than a record has)
//   "recursion limit exceeded"    an object or list on nesting level 128
//
// Record errors:
//   "invalid type: {found}, expected {expected}"
//   "invalid value: {found}, expected {expected}"   integer out of range
//   "missing field `{key}`", "duplicate field `{key}`"
//   "invalid length {pos}, expected struct {Name} with {n} elements"
//   "unknown variant `{name}`, expected {list}"
//
// What was found is written as: "null", "boolean `true`", "integer `5`"
// (the digits as given, sign included), "floating point `1.5`" (a number with
// a fraction or an exponent, as given), "string \"x\"" (the text escaped as
// the writer escapes strings), "map" (an object), "sequence" (a list).
// What was expected: "a boolean", "u32", "u64", "i64", "i32", "a string",
// "a sequence", "a map", "null", "struct {Name}"; a list of names is
// "`a`" for one, "`a` or `b`" for two, "one of `a`, `b`, `c`" for more.
//
// The position of an error is where reading stopped: after the last byte the
// reader looked at (the byte that cannot go on, the closing bracket of a
// record that lacks a field, the end of the value of the wrong type; for an
// object or list of the wrong type, its opening bracket).
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace zelm::json::msg {

inline constexpr std::string_view kEofValue = "EOF while parsing a value";
inline constexpr std::string_view kEofString = "EOF while parsing a string";
inline constexpr std::string_view kEofObject = "EOF while parsing an object";
inline constexpr std::string_view kEofList = "EOF while parsing a list";
inline constexpr std::string_view kExpectedValue = "expected value";
inline constexpr std::string_view kInvalidLiteral = "invalid literal";
inline constexpr std::string_view kInvalidNumber = "invalid number";
inline constexpr std::string_view kExpectedColon = "expected `:`";
inline constexpr std::string_view kExpectedCommaOrBrace = "expected `,` or `}`";
inline constexpr std::string_view kExpectedCommaOrBracket = "expected `,` or `]`";
inline constexpr std::string_view kKeyMustBeString = "key must be a string";
inline constexpr std::string_view kTrailingComma = "trailing comma";
inline constexpr std::string_view kInvalidEscape = "invalid escape";
inline constexpr std::string_view kControlCharacter = "control character in string";
inline constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
inline constexpr std::string_view kTrailingCharacters = "trailing characters";
inline constexpr std::string_view kRecursionLimit = "recursion limit exceeded";

// What was found, for "invalid type" and "invalid value".
inline constexpr std::string_view kFoundNull = "null";
inline constexpr std::string_view kFoundMap = "map";
inline constexpr std::string_view kFoundSequence = "sequence";
std::string found_bool(bool b);                      // boolean `true`
std::string found_integer(std::string_view digits);  // integer `5`
std::string found_float(std::string_view text);      // floating point `1.5`
std::string found_string(std::string_view s);        // string "x"

// What was expected.
inline constexpr std::string_view kExpectBool = "a boolean";
inline constexpr std::string_view kExpectString = "a string";
inline constexpr std::string_view kExpectNumber = "a number";
inline constexpr std::string_view kExpectSequence = "a sequence";
inline constexpr std::string_view kExpectMap = "a map";
inline constexpr std::string_view kExpectNull = "null";
std::string expect_struct(std::string_view name);  // struct {name}

std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string invalid_length(std::size_t position, std::string_view record, std::size_t fields);
std::string unknown_variant(std::string_view name, std::span<const std::string_view> allowed);

}  // namespace zelm::json::msg
