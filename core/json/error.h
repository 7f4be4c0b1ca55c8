// The JSON reader's failure: what went wrong and where reading stopped.
//
// Every text the reader produces is one of the constants or builders of
// messages.h; text() adds the position as " at line L column C", the line
// counted from 1 and the column in bytes on that line (0 before the first
// byte of the line).
#pragma once

#include <cstdint>
#include <string>

namespace zelm::json {

// A place in the input: after `column` bytes of line `line`.
struct Pos {
  std::uint32_t line = 1;
  std::uint32_t column = 0;
  bool operator==(const Pos&) const = default;
};

struct JsonError {
  std::string message;
  Pos pos;

  // message + " at line {} column {}"
  std::string text() const;
};

}  // namespace zelm::json
