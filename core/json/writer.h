// The JSON writer: appends one value to a byte buffer, in one of two forms.
//
//   Pretty:  every member and element on its own line, indented by two
//            spaces per level, "key": value, "{}" / "[]" when empty, no
//            final line break. The form of the document files.
//   Compact: no white space at all: "," between members and elements, ":"
//            between key and value. The form of snapshots, digests and LAN
//            payloads.
//
// Strings are escaped the same way in both forms: the double quote and the
// backslash with a backslash; 0x08, 0x09, 0x0A, 0x0C, 0x0D as \b \t \n \f \r;
// every other byte below 0x20 as \u00XX (lower-case hex); everything else,
// the slash, 0x7F and well-formed non-ASCII text included, unchanged. Each
// ill-formed part of UTF-8 (a stray byte, a cut-off sequence, an encoded
// surrogate) is written as U+FFFD, so that nothing written is refused by the
// reader.
//
// The caller drives the structure (begin/key/value/end); the writer places
// separators, line breaks and indentation. Writing cannot fail.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelm::json {

enum class Style { Pretty, Compact };

// Appends `s` as a quoted, escaped JSON string.
void append_quoted(std::string& out, std::string_view s);

class Writer {
 public:
  Writer(std::string& out, Style style) : out_(out), style_(style) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The key of the next member of the open object; its value follows.
  void key(std::string_view k);

  void null();
  void boolean(bool b);
  void integer(std::int64_t v);
  void uinteger(std::uint64_t v);
  void string(std::string_view s);
  // A number given as JSON number text, written as it is.
  void number_text(std::string_view text);

  Style style() const { return style_; }

 private:
  void before_item();
  // Opens / closes an object or list with its bracket.
  void open(char bracket);
  void close(char bracket);
  void newline_indent(std::size_t depth);

  std::string& out_;
  Style style_;
  std::vector<bool> has_items_;  // one entry per open object or list
  bool after_key_ = false;
};

}  // namespace zelm::json
