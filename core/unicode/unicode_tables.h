// The generated Unicode tables (unicode_tables.cpp, made by
// tools/unicode/gen_unicode_tables.py). Internal to core/unicode: the rest of
// the system asks unicode.h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelm::unicode::detail {

// Property bits of a code point.
inline constexpr std::uint8_t kWhiteSpaceBit = 1 << 0;
inline constexpr std::uint8_t kAlphabeticBit = 1 << 1;
inline constexpr std::uint8_t kNumericBit = 1 << 2;  // general category Nd, Nl, No
inline constexpr std::uint8_t kCasedBit = 1 << 3;
inline constexpr std::uint8_t kCaseIgnorableBit = 1 << 4;

// A run of code points first, first + stride, ... (count of them), each of
// which maps to itself + delta.
struct CaseRun {
  char32_t first;
  std::uint16_t count;
  std::uint8_t stride;
  std::int32_t delta;
};

// A code point whose mapping is two or three code points (unused ones are 0).
struct MultiCase {
  char32_t from;
  char32_t to[3];
};

// The Unicode version the tables were made from, e.g. "15.0.0".
extern const char kTablesVersion[];

// The code space as maximal intervals of equal property bits, ascending:
// (first code point << 8) | bits. The first entry starts at 0.
extern const std::uint32_t kPropertyIntervals[];
extern const std::size_t kPropertyIntervalsCount;

// Full lower- and upper-case mappings without conditions; code points in no
// table map to themselves. The runs and the multi lists never share a code
// point.
extern const CaseRun kLowerRuns[];
extern const std::size_t kLowerRunsCount;
extern const MultiCase kLowerMulti[];
extern const std::size_t kLowerMultiCount;
extern const CaseRun kUpperRuns[];
extern const std::size_t kUpperRunsCount;
extern const MultiCase kUpperMulti[];
extern const std::size_t kUpperMultiCount;

}  // namespace zelm::unicode::detail
