// The arguments of one native command call, read by key in the order the
// command names them. The first fault ends the call with
// "invalid args `{key}` for command `{name}`: {cause}"; nothing is trimmed,
// folded or limited here.
//
//   text          a JSON string; absent: "command {name} missing required
//                 key {key}"; any other value (null included): "invalid
//                 type: {found}, expected a string"
//   flag          true or false, with the same faults ("expected a boolean")
//   optional text a string; null or an absent key give no value
//
// A call that carried raw bytes instead of an object fails every keyed
// argument with the bytes cause. A value that is not an object has no keys.
// When a key is given twice, the last value counts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.h"
#include "platform/result.h"

namespace zelm::app::commands {

class Args {
 public:
  // Arguments given as a JSON value.
  Args(std::string_view command, const json::Value& value) : command_(command), value_(&value) {}
  // Arguments given as raw bytes.
  static Args bytes(std::string_view command) { return Args(command); }

  std::string_view command() const { return command_; }

  Result<std::string, std::string> text(std::string_view key) const;
  Result<bool, std::string> flag(std::string_view key) const;
  Result<std::optional<std::string>, std::string> optional_text(std::string_view key) const;

 private:
  explicit Args(std::string_view command) : command_(command) {}
  // The value under the key; null when absent.
  const json::Value* find(std::string_view key) const;
  std::string fault(std::string_view key, std::string_view cause) const;
  std::string bytes_fault(std::string_view key) const;

  std::string_view command_;
  const json::Value* value_ = nullptr;  // null: a bytes payload
};

// "Command {name} not found".
std::string command_not_found(std::string_view name);

}  // namespace zelm::app::commands
