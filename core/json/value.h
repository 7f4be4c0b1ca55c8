// A generic JSON value: what a message is read into when its shape is known
// only after a look at it (a tagged LAN message, whose tag may stand
// anywhere). Records are then read from the value by the same rules as from
// bytes (ValueReader offers the reader's calls; record.h's from_value).
//
// Objects keep their members in input order, repeated keys included; numbers
// keep their text. Each value remembers where it stood in the input, so
// errors found while reading records from it carry positions too.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/json/error.h"
#include "core/json/reader.h"
#include "core/json/writer.h"
#include "platform/result.h"

namespace zelm::json {

struct Value {
  struct Key {
    std::string text;
    Pos end;  // after the key's closing quote
  };

  Kind kind = Kind::Null;
  bool boolean = false;  // Bool
  bool integer = false;  // Number without fraction or exponent
  std::string text;      // String: the text; Number: the number as given
  std::vector<Value> items;  // Array elements; Object member values
  std::vector<Key> keys;     // Object member keys, parallel to items
  Pos begin;  // after the value's first byte
  Pos end;    // after its last byte
};

// Reads exactly one value (white space around it only).
Result<Value, JsonError> parse_value(std::string_view bytes);
// Reads the next value from a reader (for a value inside a larger input).
bool read_generic(Reader& reader, Value& out);

// Writes the value as it was read: members in their order, numbers as given.
void write_generic(Writer& w, const Value& v);

// The reader's calls over a value tree, for record.h.
class ValueReader {
 public:
  explicit ValueReader(const Value& root) : cur_(&root), here_(root.begin) {}

  bool failed() const { return failed_; }
  const JsonError& error() const { return error_; }

  bool peek(Kind& kind);
  bool read_null();
  bool read_bool(bool& out);
  template <class Int>
  bool read_int(Int& out);
  bool read_string(std::string& out);
  bool begin_object();
  bool next_member(Seq& seq, std::string_view& key);
  bool begin_array();
  bool next_element(Seq& seq);
  bool skip_value();
  // The keys of a value were checked when it was read.
  bool use_key() { return !failed_; }
  bool invalid_type(std::string_view expected);
  bool fail(std::string_view message) { return fail_at(here_, message); }
  bool fail_at_key(std::string_view message) { return fail_at(key_end_, message); }
  bool fail_at_value(std::string_view message) {
    return fail_at(cur_ ? cur_->begin : here_, message);
  }
  bool finish() { return !failed_; }

 private:
  struct Frame {
    const Value* container;
    std::size_t index;
  };
  bool fail_at(Pos pos, std::string_view message);
  bool consume(Kind expected_kind, std::string_view expected);

  const Value* cur_;  // the value the next call reads
  std::vector<Frame> stack_;
  Pos here_;
  Pos key_end_;
  bool failed_ = false;
  JsonError error_;
};

template <class Int>
bool ValueReader::read_int(Int& out) {
  if (failed_) return false;
  if (cur_->kind != Kind::Number) return invalid_type(IntInfo<Int>::name);
  const Value& v = *cur_;
  here_ = v.end;
  cur_ = nullptr;
  if (!v.integer) return fail(msg::invalid_type(msg::found_float(v.text), IntInfo<Int>::name));
  if (!int_from_text(v.text, out)) {
    return fail(msg::invalid_value(msg::found_integer(v.text), IntInfo<Int>::name));
  }
  return true;
}

}  // namespace zelm::json
