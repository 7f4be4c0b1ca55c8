/*
 * Builds a tree of values from a Reader and plays such a tree back through the same calls, so
 * record code can read from either source. read_generic fills the tree recursively, with
 * positions, and parse_value also requires that the input ends there. ValueReader walks the tree
 * with `cur_`, the value waiting to be read, and a stack of open containers: reading a value
 * clears `cur_`, and the next element or member sets it again. The first error is kept.
 */
#include "core/json/value.h"

namespace zelm::json {

// Expects a fresh `out`, because items and keys are appended to what is there. On failure `out`
// stays partly filled.
bool read_generic(Reader& r, Value& out) {
  Kind k;
  if (!r.peek(k)) return false;
  out.kind = k;
  out.begin = r.pos_value_start();
  switch (k) {
    case Kind::Null:
      if (!r.read_null()) return false;
      break;
    case Kind::Bool:
      if (!r.read_bool(out.boolean)) return false;
      break;
    case Kind::Number: {
      std::string_view t;
      if (!r.read_number(t, out.integer)) return false;
      // Copied, so the tree does not depend on the reader's bytes.
      out.text.assign(t);
      break;
    }
    case Kind::String:
      if (!r.read_string(out.text)) return false;
      break;
    case Kind::Array: {
      if (!r.begin_array()) return false;
      Seq seq;
      while (r.next_element(seq)) {
        // The reference to the new element stays valid, since the recursive call grows only that
        // element's own vectors.
        if (!read_generic(r, out.items.emplace_back())) return false;
      }
      // The loop ends both at the closing bracket and on an error; only this check tells them
      // apart.
      if (r.failed()) return false;
      break;
    }
    case Kind::Object: {
      if (!r.begin_object()) return false;
      Seq seq;
      std::string_view key;
      while (r.next_member(seq, key)) {
        if (!r.use_key()) return false;
        // Each key is stored just before its value, which keeps the two vectors parallel:
        // {"a":1,"a":2} gives keys a, a and items 1, 2.
        out.keys.push_back(Value::Key{std::string(key), r.pos_key_end()});
        if (!read_generic(r, out.items.emplace_back())) return false;
      }
      if (r.failed()) return false;
      break;
    }
  }
  out.end = r.pos_here();
  return true;
}

Result<Value, JsonError> parse_value(std::string_view bytes) {
  Reader r(bytes);
  Value v;
  if (read_generic(r, v) && r.finish()) return v;
  return Err(r.error());
}

// For an object, `keys` must have an entry for each item, as read_generic leaves it.
void write_generic(Writer& w, const Value& v) {
  switch (v.kind) {
    case Kind::Null: w.null(); return;
    case Kind::Bool: w.boolean(v.boolean); return;
    case Kind::Number: w.number_text(v.text); return;
    case Kind::String: w.string(v.text); return;
    case Kind::Array:
      w.begin_array();
      for (const Value& item : v.items) write_generic(w, item);
      w.end_array();
      return;
    case Kind::Object:
      w.begin_object();
      for (std::size_t i = 0; i < v.items.size(); ++i) {
        w.key(v.keys[i].text);
        write_generic(w, v.items[i]);
      }
      w.end_object();
      return;
  }
}

// Later errors are dropped, so the reported one is the original cause. The result is false in both
// cases, so callers can return it directly.
bool ValueReader::fail_at(Pos pos, std::string_view message) {
  if (failed_) return false;
  failed_ = true;
  error_.message.assign(message);
  error_.pos = pos;
  return false;
}

bool ValueReader::peek(Kind& kind) {
  if (failed_) return false;
  kind = cur_->kind;
  return true;
}

// Leaves `cur_` set on success: the caller still takes its data from it and then clears it.
bool ValueReader::consume(Kind expected_kind, std::string_view expected) {
  if (failed_) return false;
  if (cur_->kind != expected_kind) return invalid_type(expected);
  here_ = cur_->end;
  return true;
}

bool ValueReader::read_null() {
  if (!consume(Kind::Null, msg::kExpectNull)) return false;
  cur_ = nullptr;
  return true;
}

bool ValueReader::read_bool(bool& out) {
  if (!consume(Kind::Bool, msg::kExpectBool)) return false;
  out = cur_->boolean;
  cur_ = nullptr;
  return true;
}

bool ValueReader::read_string(std::string& out) {
  if (!consume(Kind::String, msg::kExpectString)) return false;
  out = cur_->text;
  cur_ = nullptr;
  return true;
}

// The caller must have peeked the kind, as nothing here tests it. Until the first member is read,
// an error is placed at the opening bracket.
bool ValueReader::begin_object() {
  stack_.push_back(Frame{cur_, 0});
  here_ = cur_->begin;
  cur_ = nullptr;
  return true;
}

bool ValueReader::begin_array() { return begin_object(); }

bool ValueReader::next_member(Seq& seq, std::string_view& key) {
  if (!next_element(seq)) return false;
  const Frame& f = stack_.back();
  // next_element has already moved the index on, so the first member, with index 1, has its key at
  // 0.
  const Value::Key& k = f.container->keys[f.index - 1];
  key = k.text;
  here_ = key_end_ = k.end;
  return true;
}

// The place in the sequence is kept in the frame, so the Seq is not needed. A container is popped
// only when its end is reached; a caller that stopped early would continue in the inner container
// instead of the outer one.
bool ValueReader::next_element(Seq&) {
  if (failed_) return false;
  Frame& f = stack_.back();
  if (f.index < f.container->items.size()) {
    cur_ = &f.container->items[f.index];
    ++f.index;
    return true;
  }
  // Errors raised after the loop, such as for the container as a whole, point behind its closing
  // bracket.
  here_ = f.container->end;
  stack_.pop_back();
  return false;
}

bool ValueReader::skip_value() {
  if (failed_) return false;
  here_ = cur_->end;
  cur_ = nullptr;
  return true;
}

// A scalar is reported after its last byte, an array or object after its opening bracket: [1,2]
// fails behind the [ and not behind the ].
bool ValueReader::invalid_type(std::string_view expected) {
  if (failed_) return false;
  const Value& v = *cur_;
  switch (v.kind) {
    case Kind::Null: return fail_at(v.end, msg::invalid_type(msg::kFoundNull, expected));
    case Kind::Bool: return fail_at(v.end, msg::invalid_type(msg::found_bool(v.boolean), expected));
    case Kind::Number:
      return fail_at(v.end, msg::invalid_type(v.integer ? msg::found_integer(v.text)
                                                        : msg::found_float(v.text),
                                              expected));
    case Kind::String: return fail_at(v.end, msg::invalid_type(msg::found_string(v.text), expected));
    case Kind::Array: return fail_at(v.begin, msg::invalid_type(msg::kFoundSequence, expected));
    case Kind::Object: return fail_at(v.begin, msg::invalid_type(msg::kFoundMap, expected));
  }
  return false;
}

}  // namespace zelm::json
