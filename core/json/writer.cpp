/*
 * Turns a series of structure calls into JSON text at the end of the caller's string. Every key
 * and value first passes through before_item, which places commas and line breaks from one flag
 * per open container and a flag for a key still waiting for its value. The calls must nest
 * properly, and inside an object each value needs a key before it.
 */
#include "core/json/writer.h"

#include <array>
#include <charconv>

#include "core/unicode/utf8.h"

namespace zelm::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// For each byte: 0 = copied unchanged, kMultiByte = the start of a
// sequence that is copied only when it is well-formed UTF-8, otherwise the
// letter after the backslash ('u' for \u00XX).
constexpr char kMultiByte = 1;
constexpr std::array<char, 256> make_escape_table() {
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  for (int c = 0x80; c < 0x100; ++c) t[c] = kMultiByte;
  t['\b'] = 'b';
  t['\t'] = 't';
  t['\n'] = 'n';
  t['\f'] = 'f';
  t['\r'] = 'r';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}
constexpr std::array<char, 256> kEscape = make_escape_table();

}  // namespace

// `run` marks the first byte not yet copied, so plain stretches are appended in one piece. For a"b
// the quote flushes a, writes \" and restarts the run at b. `s` must not point into `out`, whose
// buffer may move.
void append_quoted(std::string& out, std::string_view s) {
  out.push_back('"');
  const char* p = s.data();
  const char* end = p + s.size();
  const char* run = p;
  for (; p != end; ++p) {
    // Without the cast, a byte such as 0xC3 could give a negative index where char is signed.
    const char e = kEscape[static_cast<unsigned char>(*p)];
    if (e == 0) continue;
    if (e == kMultiByte) {
      // The reader refuses ill-formed UTF-8, so the writer never emits it:
      // each ill-formed part becomes U+FFFD.
      const unicode::Decoded d = unicode::decode_at(s, static_cast<std::size_t>(p - s.data()));
      if (d.valid) {
        // One less than the length, because the loop adds the last step; the sequence stays part
        // of the run.
        p += d.length - 1;
        continue;
      }
      out.append(run, p);
      unicode::append_utf8(out, unicode::kReplacementChar);
      p += d.length - 1;
      run = p + 1;
      continue;
    }
    out.append(run, p);
    out.push_back('\\');
    out.push_back(e);
    if (e == 'u') {
      const auto b = static_cast<unsigned char>(*p);
      out.append("00");
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
    }
    run = p + 1;
  }
  out.append(run, end);
  out.push_back('"');
}

void Writer::newline_indent(std::size_t depth) {
  out_.push_back('\n');
  out_.append(depth * 2, ' ');
}

// A value after its key gets no separator, and neither does a value outside any container.
// Otherwise the first item only sets the flag, and each later one gets a comma.
void Writer::before_item() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_items_.empty()) return;
  if (has_items_.back()) out_.push_back(',');
  has_items_.back() = true;
  if (style_ == Style::Pretty) newline_indent(has_items_.size());
}

void Writer::open(char bracket) {
  // Must come before the push, since the bracket is itself an item of the outer container.
  before_item();
  out_.push_back(bracket);
  has_items_.push_back(false);
}

void Writer::close(char bracket) {
  const bool had = has_items_.back();
  has_items_.pop_back();
  // The popped depth aligns the bracket with the line that opened the container; an empty one
  // stays on one line.
  if (had && style_ == Style::Pretty) newline_indent(has_items_.size());
  out_.push_back(bracket);
}

void Writer::begin_object() { open('{'); }
void Writer::end_object() { close('}'); }
void Writer::begin_array() { open('['); }
void Writer::end_array() { close(']'); }

void Writer::key(std::string_view k) {
  before_item();
  append_quoted(out_, k);
  if (style_ == Style::Pretty) {
    out_.append(": ");
  } else {
    out_.push_back(':');
  }
  after_key_ = true;
}

void Writer::null() {
  before_item();
  out_.append("null");
}

void Writer::boolean(bool b) {
  before_item();
  out_.append(b ? "true" : "false");
}

void Writer::integer(std::int64_t v) {
  before_item();
  // Enough for the longest signed 64-bit number, 20 characters with its sign. to_chars adds no
  // terminator, so the end comes from r.ptr.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::uinteger(std::uint64_t v) {
  before_item();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::string(std::string_view s) {
  before_item();
  append_quoted(out_, s);
}

void Writer::number_text(std::string_view text) {
  before_item();
  out_.append(text);
}

}  // namespace zelm::json
