/*
 * Assembles the reader's error texts from fragments and splits integer tokens into sign and
 * magnitude. The found_ and expect_ builders supply the phrases that invalid_type and
 * invalid_value join, and JsonError::text adds the position last. The functions share no state.
 */
#include "core/json/messages.h"

#include "core/json/error.h"
#include "core/json/number.h"
#include "core/json/writer.h"

namespace zelm::json {

std::string JsonError::text() const {
  std::string s = message;
  s += " at line ";
  s += std::to_string(pos.line);
  s += " column ";
  s += std::to_string(pos.column);
  return s;
}

// Expects an optional minus followed by digits and checks neither, so the caller must have scanned
// the token by the number grammar. "-0" yields negative with magnitude 0, which int_from_text
// accepts even for unsigned types.
IntText scan_int_text(std::string_view text) {
  IntText t;
  std::size_t i = 0;
  if (!text.empty() && text[0] == '-') {
    t.negative = true;
    i = 1;
  }
  constexpr std::uint64_t kMax = ~std::uint64_t{0};
  for (; i < text.size(); ++i) {
    const auto d = static_cast<std::uint64_t>(text[i] - '0');
    // Tests before multiplying, since the product could wrap. With magnitude 1844674407370955161,
    // a next digit 5 gives a limit of 1844674407370955161 and passes; 6 lowers the limit to
    // 1844674407370955160 and overflows.
    if (t.magnitude > (kMax - d) / 10) {
      // The magnitude holds just the digits read so far, so callers must check overflow before
      // using it.
      t.overflow = true;
      return t;
    }
    t.magnitude = t.magnitude * 10 + d;
  }
  return t;
}

namespace msg {

std::string found_bool(bool b) { return b ? "boolean `true`" : "boolean `false`"; }

std::string found_integer(std::string_view digits) {
  std::string s = "integer `";
  s += digits;
  s += '`';
  return s;
}

std::string found_float(std::string_view text) {
  std::string s = "floating point `";
  s += text;
  s += '`';
  return s;
}

std::string found_string(std::string_view str) {
  std::string s = "string ";
  append_quoted(s, str);
  return s;
}

std::string expect_struct(std::string_view name) {
  std::string s = "struct ";
  s += name;
  return s;
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  std::string s = "invalid type: ";
  s += found;
  s += ", expected ";
  s += expected;
  return s;
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  std::string s = "invalid value: ";
  s += found;
  s += ", expected ";
  s += expected;
  return s;
}

std::string missing_field(std::string_view key) {
  std::string s = "missing field `";
  s += key;
  s += '`';
  return s;
}

std::string duplicate_field(std::string_view key) {
  std::string s = "duplicate field `";
  s += key;
  s += '`';
  return s;
}

std::string invalid_length(std::size_t position, std::string_view record, std::size_t fields) {
  std::string s = "invalid length ";
  s += std::to_string(position);
  s += ", expected struct ";
  s += record;
  s += " with ";
  s += std::to_string(fields);
  s += fields == 1 ? " element" : " elements";
  return s;
}

std::string unknown_variant(std::string_view name, std::span<const std::string_view> allowed) {
  std::string s = "unknown variant `";
  s += name;
  s += "`, expected ";
  if (allowed.size() == 2) {
    s += '`';
    s += allowed[0];
    s += "` or `";
    s += allowed[1];
    s += '`';
    return s;
  }
  // A single name gets no lead-in, and an empty list leaves the text ending after "expected ".
  if (allowed.size() > 2) s += "one of ";
  for (std::size_t i = 0; i < allowed.size(); ++i) {
    if (i > 0) s += ", ";
    s += '`';
    s += allowed[i];
    s += '`';
  }
  return s;
}

}  // namespace msg
}  // namespace zelm::json
