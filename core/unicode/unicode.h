// Unicode character properties, case mapping and trimming for UTF-8 text.
//
// The operations, by their Unicode definitions:
//   is_white_space   the White_Space property
//   is_alphabetic    the Alphabetic property
//   is_numeric       general category Nd, Nl or No
//   to_lower         full lower-case mapping with the Final_Sigma rule:
//                    "ΟΔΟΣ" -> "οδος" ending in ς
//   to_upper         full upper-case mapping: ß -> SS
//   trim             strips White_Space at both ends
// Mappings are the unconditional ones of the Unicode Character Database;
// nothing depends on a language (no Turkish dotless i). The tables are
// generated (unicode_tables.cpp), so both builds give identical results.
//
// Ill-formed UTF-8 in the input is read as U+FFFD (see utf8.h): it has no
// property, maps to itself and is written as U+FFFD by the case mappings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/unicode/utf8.h"

namespace zelm::unicode {

// Properties of one code point; false for values that are no scalar value.
bool is_white_space(char32_t c);
bool is_alphabetic(char32_t c);
bool is_numeric(char32_t c);
bool is_alphanumeric(char32_t c);  // alphabetic or numeric
bool is_cased(char32_t c);
bool is_case_ignorable(char32_t c);

// The full case mapping of one code point: one to three code points.
struct CaseMapping {
  char32_t chars[3] = {};
  std::uint8_t size = 0;

  const char32_t* begin() const { return chars; }
  const char32_t* end() const { return chars + size; }
};
CaseMapping lower_mapping(char32_t c);  // without the final-sigma rule
CaseMapping upper_mapping(char32_t c);

std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);
// The first scalar value replaced by its upper-case mapping, the rest as it
// is: "ärger" -> "Ärger", "ßx" -> "SSx".
std::string upper_first(std::string_view text);

// The text without White_Space at the start, the end or both.
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
std::string_view trim(std::string_view text);

// The Unicode version of the tables, e.g. "15.0.0".
std::string_view unicode_version();

}  // namespace zelm::unicode
