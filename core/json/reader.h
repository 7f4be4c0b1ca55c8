// The JSON reader over bytes: a cursor that reads one value at a time and
// stops at the first error, which it keeps with its position.
//
// The reader knows JSON, not records: record.h drives it (and the generic
// value's reader, value.h, which offers the same calls) to read records,
// lists, maps and names by one set of rules. Every call returns false once
// an error has been recorded; the first error is the one reported.
//
// Limits that hold for any input: objects and lists nest at most kMaxDepth
// levels (the outermost value is level 1), skipped values included; strings
// must be UTF-8; nothing is allocated beyond what the values read need.
// Texts of all errors: messages.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "core/json/error.h"
#include "core/json/messages.h"
#include "core/json/number.h"

namespace zelm::json {

enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };

// Iteration state of one open object or list.
struct Seq {
  bool first = true;
};

class Reader {
 public:
  static constexpr std::size_t kMaxDepth = 127;

  // `max_depth`: the nesting limit; LAN messages allow one level more than
  // documents.
  explicit Reader(std::string_view input, std::size_t max_depth = kMaxDepth);

  bool failed() const { return failed_; }
  const JsonError& error() const { return error_; }

  // Skips white space and tells the kind of the next value. Fails at the end
  // of the input and at a byte that cannot start a value.
  bool peek(Kind& kind);

  // Typed reads: each fails with "invalid type" when the next value has
  // another kind.
  bool read_null();
  bool read_bool(bool& out);
  template <class Int>
  bool read_int(Int& out);
  bool read_string(std::string& out);
  // The next value's number text; `integer` when it has neither fraction
  // nor exponent.
  bool read_number(std::string_view& text, bool& integer);

  // Containers: after peek() told Object / Array. next_member gives each
  // key in turn (valid until the next call), with the cursor on its value;
  // false at the closing bracket or on an error (see failed()).
  bool begin_object();
  bool next_member(Seq& seq, std::string_view& key);
  bool begin_array();
  bool next_element(Seq& seq);

  // Reads over the next value, which must be well-formed JSON; a lone
  // surrogate escape inside it is no error there.
  bool skip_value();
  // Before a key that next_member gave is used as text (a map's id, an
  // enumeration's name): fails when it held a lone surrogate escape. A key
  // that is only compared with field names and skipped needs no check.
  bool use_key();
  // Fails with "invalid type: {what the next value is}, expected {expected}".
  bool invalid_type(std::string_view expected);

  // Records an error at the current position, at the end of the last key
  // read, or at the start of the next value.
  bool fail(std::string_view message);
  bool fail_at_key(std::string_view message);
  bool fail_at_value(std::string_view message);

  // Only white space may follow.
  bool finish();

  // Positions, for the generic value: after the bytes read so far; after the
  // first byte of the value peek() looked at.
  Pos pos_here() { return pos_of(offset()); }
  Pos pos_value_start() { return pos_of(offset() + 1); }
  // After the closing quote of the last key next_member() gave.
  Pos pos_key_end() { return pos_of(key_end_); }

 private:
  friend struct ReaderProbe;  // tests: the full skipper alone

  std::size_t offset() const { return static_cast<std::size_t>(p_ - begin_); }
  Pos pos_of(std::size_t off);
  bool fail_at(std::size_t off, std::string_view message);
  bool fail_at_byte(std::string_view message) { return fail_at(offset() + 1, message); }
  // Skips white space; true at the end of the input. Most calls meet a
  // byte that is no white space at once.
  bool skip_ws_eof() {
    if (p_ != end_ && static_cast<unsigned char>(*p_) > ' ') return false;
    // The one space after a key's colon in the stored form.
    if (end_ - p_ >= 2 && p_[0] == ' ' && static_cast<unsigned char>(p_[1]) > ' ') {
      ++p_;
      return false;
    }
    return skip_ws_run();
  }
  bool skip_ws_run();
  bool literal(std::string_view rest);
  bool read_int_text(std::string_view& text, std::string_view expected);
  bool string_at_quote(std::string& out);
  bool decode_from(const char* run, std::string& out);
  bool escape(std::string& out);
  bool hex4(unsigned& cp);
  bool low_surrogate_follows() const;
  bool lone_surrogate(std::string& out);
  bool skip_any();
  // Passes over a well-formed value in one loop, without recording
  // anything; false (cursor unmoved) for whatever it does not take,
  // errors included, which skip_any then reads again and reports.
  bool skip_quick();

  const char* begin_;
  const char* p_;
  const char* end_;
  std::size_t max_depth_;
  std::size_t depth_ = 0;
  std::size_t key_end_ = 0;
  std::size_t lenient_ = 0;     // > 0: lone surrogates stand for U+FFFD
  bool bad_key_ = false;        // the last key held a lone surrogate
  std::size_t bad_key_at_ = 0;  // after its escape
  bool failed_ = false;
  bool quick_skip_ = true;  // off only where tests compare both skippers
  JsonError error_;
  std::string key_buf_;
  std::string scratch_;
  // Incremental line counting for pos_of(): up to counted_ bytes.
  std::size_t counted_ = 0;
  std::uint32_t line_ = 1;
  std::size_t line_start_ = 0;
};

template <class Int>
bool Reader::read_int(Int& out) {
  // Most integers are plain: digits without sign or leading zero, short of
  // any overflow, and no fraction or exponent after them. Anything else
  // takes the full path below, with its messages.
  if (!failed_ && !skip_ws_eof() && *p_ >= '1' && *p_ <= '9') {
    const char* q = p_;
    std::uint64_t v = 0;
    while (q != end_ && q - p_ < 19 && *q >= '0' && *q <= '9') {
      v = v * 10 + static_cast<std::uint64_t>(*q - '0');
      ++q;
    }
    const bool ends = q == end_ || !((*q >= '0' && *q <= '9') || *q == '.' || *q == 'e' || *q == 'E');
    if (ends && v <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
      out = static_cast<Int>(v);
      p_ = q;
      return true;
    }
  }
  std::string_view text;
  if (!read_int_text(text, IntInfo<Int>::name)) return false;
  if (!int_from_text(text, out)) {
    return fail(msg::invalid_value(msg::found_integer(text), IntInfo<Int>::name));
  }
  return true;
}

}  // namespace zelm::json
