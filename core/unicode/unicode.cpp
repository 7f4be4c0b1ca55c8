// Lookups in the generated tables and the string operations built on them.
// Properties: one binary search over the packed intervals. Case mappings: the
// short multi-code-point list first, then the runs. ASCII takes a fast path
// everywhere.
#include "core/unicode/unicode.h"

#include <algorithm>

#include "core/unicode/unicode_tables.h"

namespace zelm::unicode {
namespace {

using namespace detail;

constexpr char32_t kCapitalSigma = U'\u03A3';
constexpr char32_t kSmallSigma = U'\u03C3';
constexpr char32_t kFinalSigma = U'\u03C2';

std::uint8_t table_property_bits(char32_t c) {
  if (!is_scalar_value(c)) return 0;
  const std::uint32_t key = (static_cast<std::uint32_t>(c) << 8) | 0xFF;
  const std::uint32_t* end = kPropertyIntervals + kPropertyIntervalsCount;
  // The first entry starts at 0, so upper_bound never returns the start.
  const std::uint32_t* it = std::upper_bound(kPropertyIntervals, end, key);
  return static_cast<std::uint8_t>(*(it - 1) & 0xFF);
}

// ASCII without the table search: the same bits, looked up once.
struct AsciiBits {
  std::uint8_t bits[0x80];
  AsciiBits() {
    for (char32_t c = 0; c < 0x80; ++c) bits[c] = table_property_bits(c);
  }
};

std::uint8_t property_bits(char32_t c) {
  static const AsciiBits ascii;
  if (c < 0x80) return ascii.bits[c];
  return table_property_bits(c);
}

bool all_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
}

CaseMapping map_with(char32_t c, const CaseRun* runs, std::size_t run_count,
                     const MultiCase* multi, std::size_t multi_count) {
  const MultiCase* mend = multi + multi_count;
  const MultiCase* m = std::lower_bound(
      multi, mend, c, [](const MultiCase& e, char32_t v) { return e.from < v; });
  if (m != mend && m->from == c) {
    CaseMapping out;
    for (char32_t t : m->to) {
      if (t != 0) out.chars[out.size++] = t;
    }
    return out;
  }
  const CaseRun* rend = runs + run_count;
  const CaseRun* r = std::upper_bound(
      runs, rend, c, [](char32_t v, const CaseRun& e) { return v < e.first; });
  if (r != runs) {
    --r;
    const char32_t off = c - r->first;
    if (off % r->stride == 0 && off / r->stride < r->count) {
      return CaseMapping{{static_cast<char32_t>(static_cast<std::int64_t>(c) + r->delta)}, 1};
    }
  }
  return CaseMapping{{c}, 1};
}

// Final_Sigma (Unicode, chapter 3, table 3-17): a capital sigma at text[at]
// is word-final when, skipping case-ignorable code points, a cased one comes
// before it and none comes after it. `cased_before` is the first half,
// tracked by the caller while it walks the text.
bool is_final_sigma(std::string_view text, std::size_t after, bool cased_before) {
  if (!cased_before) return false;
  for (auto it = ScalarRange::iterator(text, after), end = scalars(text).end(); it != end;
       ++it) {
    if (!is_case_ignorable(it->scalar)) return !is_cased(it->scalar);
  }
  return true;
}

void append_mapping(std::string& out, const CaseMapping& m) {
  for (char32_t c : m) append_utf8(out, c);
}

}  // namespace

bool is_white_space(char32_t c) { return (property_bits(c) & kWhiteSpaceBit) != 0; }
bool is_alphabetic(char32_t c) { return (property_bits(c) & kAlphabeticBit) != 0; }
bool is_numeric(char32_t c) { return (property_bits(c) & kNumericBit) != 0; }
bool is_alphanumeric(char32_t c) {
  return (property_bits(c) & (kAlphabeticBit | kNumericBit)) != 0;
}
bool is_cased(char32_t c) { return (property_bits(c) & kCasedBit) != 0; }
bool is_case_ignorable(char32_t c) { return (property_bits(c) & kCaseIgnorableBit) != 0; }

CaseMapping lower_mapping(char32_t c) {
  if (c < 0x80) return CaseMapping{{c >= 'A' && c <= 'Z' ? c + 0x20 : c}, 1};
  return map_with(c, kLowerRuns, kLowerRunsCount, kLowerMulti, kLowerMultiCount);
}

CaseMapping upper_mapping(char32_t c) {
  if (c < 0x80) return CaseMapping{{c >= 'a' && c <= 'z' ? c - 0x20 : c}, 1};
  return map_with(c, kUpperRuns, kUpperRunsCount, kUpperMulti, kUpperMultiCount);
}

std::string to_lower(std::string_view text) {
  std::string out;
  if (all_ascii(text)) {
    out.assign(text);
    for (char& ch : out) {
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 0x20);
    }
    return out;
  }
  out.reserve(text.size());
  // Whether the last code point that is not case-ignorable was cased.
  bool cased_before = false;
  for (const Decoded& d : scalars(text)) {
    const char32_t c = d.scalar;
    if (c == kCapitalSigma) {
      const bool final = is_final_sigma(text, d.offset + d.length, cased_before);
      append_utf8(out, final ? kFinalSigma : kSmallSigma);
    } else if (c < 0x80) {
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 0x20 : c));
    } else {
      append_mapping(out, lower_mapping(c));
    }
    if (!is_case_ignorable(c)) cased_before = is_cased(c);
  }
  return out;
}

std::string to_upper(std::string_view text) {
  std::string out;
  if (all_ascii(text)) {
    out.assign(text);
    for (char& ch : out) {
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 0x20);
    }
    return out;
  }
  out.reserve(text.size());
  for (const Decoded& d : scalars(text)) {
    const char32_t c = d.scalar;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 0x20 : c));
    } else {
      append_mapping(out, upper_mapping(c));
    }
  }
  return out;
}

std::string upper_first(std::string_view text) {
  if (text.empty()) return {};
  const Decoded first = decode_at(text, 0);
  std::string out;
  out.reserve(text.size() + kMaxUtf8Length);
  append_mapping(out, upper_mapping(first.scalar));
  out.append(to_valid_utf8(text.substr(first.length)));
  return out;
}

std::string_view trim_start(std::string_view text) {
  for (const Decoded& d : scalars(text)) {
    if (!is_white_space(d.scalar)) return text.substr(d.offset);
  }
  return text.substr(text.size());
}

std::string_view trim_end(std::string_view text) {
  // From the end while the bytes are ASCII; the first other byte needs the
  // decoder, which walks from the front.
  std::size_t n = text.size();
  while (n > 0 && static_cast<unsigned char>(text[n - 1]) < 0x80) {
    if (!is_white_space(static_cast<unsigned char>(text[n - 1]))) return text.substr(0, n);
    --n;
  }
  if (n == 0) return text.substr(0, 0);
  std::size_t keep = 0;
  for (const Decoded& d : scalars(text)) {
    if (!is_white_space(d.scalar)) keep = d.offset + d.length;
  }
  return text.substr(0, keep);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::string_view unicode_version() { return kTablesVersion; }

}  // namespace zelm::unicode
