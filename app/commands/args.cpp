/*
 * Reads the arguments of one command call by key and words the failures. The readers share their
 * steps: a null value_ means raw bytes and fails at once, then find looks up the key, then the
 * kind is checked, and a failure goes through fault to gain the key and command name. Args holds
 * only a view and a pointer, so the command name and the JSON value must outlive it.
 */
#include "app/commands/args.h"

#include <fmt/format.h>

#include "app/commands/command_texts.h"
#include "core/json/messages.h"

namespace zelm::app::commands {
namespace {

// The reader's words for a value that has the wrong type.
std::string found_of(const json::Value& v) {
  switch (v.kind) {
    case json::Kind::Null: return std::string(json::msg::kFoundNull);
    case json::Kind::Bool: return json::msg::found_bool(v.boolean);
    case json::Kind::Number:
      return v.integer ? json::msg::found_integer(v.text) : json::msg::found_float(v.text);
    case json::Kind::String: return json::msg::found_string(v.text);
    case json::Kind::Array: return std::string(json::msg::kFoundSequence);
    case json::Kind::Object: return std::string(json::msg::kFoundMap);
  }
  return {};
}

}  // namespace

const json::Value* Args::find(std::string_view key) const {
  // Null here covers raw bytes, a value that is not an object and an absent key alike, so the
  // readers test value_ themselves first to give the bytes cause.
  if (value_ == nullptr || value_->kind != json::Kind::Object) return nullptr;
  const json::Value* found = nullptr;
  // The loop runs on after a hit so that a later duplicate wins: {"on":true,"on":false} gives the
  // item holding false. keys and items are matched by index.
  for (std::size_t i = 0; i < value_->keys.size(); ++i) {
    if (value_->keys[i].text == key) found = &value_->items[i];
  }
  return found;
}

std::string Args::fault(std::string_view key, std::string_view cause) const {
  return fmt::format(fmt::runtime(kInvalidArgsText), fmt::arg("key", key),
                     fmt::arg("name", command_), fmt::arg("cause", cause));
}

std::string Args::bytes_fault(std::string_view key) const {
  // The cause is formatted first and then inserted as an argument, so braces in a key or name are
  // not read as placeholders.
  return fault(key, fmt::format(fmt::runtime(kBytesPayloadCause), fmt::arg("name", command_),
                                fmt::arg("key", key)));
}

Result<std::string, std::string> Args::text(std::string_view key) const {
  if (value_ == nullptr) return Err(bytes_fault(key));
  const json::Value* v = find(key);
  if (v == nullptr) {
    return Err(fault(key, fmt::format(fmt::runtime(kMissingKeyCause), fmt::arg("name", command_),
                                      fmt::arg("key", key))));
  }
  if (v->kind != json::Kind::String) {
    return Err(fault(key, json::msg::invalid_type(found_of(*v), json::msg::kExpectString)));
  }
  return v->text;
}

Result<bool, std::string> Args::flag(std::string_view key) const {
  if (value_ == nullptr) return Err(bytes_fault(key));
  const json::Value* v = find(key);
  if (v == nullptr) {
    return Err(fault(key, fmt::format(fmt::runtime(kMissingKeyCause), fmt::arg("name", command_),
                                      fmt::arg("key", key))));
  }
  if (v->kind != json::Kind::Bool) {
    return Err(fault(key, json::msg::invalid_type(found_of(*v), json::msg::kExpectBool)));
  }
  return v->boolean;
}

Result<std::optional<std::string>, std::string> Args::optional_text(std::string_view key) const {
  if (value_ == nullptr) return Err(bytes_fault(key));
  const json::Value* v = find(key);
  // Absent and null succeed without a value, while "" gives an optional that holds an empty text.
  if (v == nullptr || v->kind == json::Kind::Null) return std::optional<std::string>();
  if (v->kind != json::Kind::String) {
    return Err(fault(key, json::msg::invalid_type(found_of(*v), json::msg::kExpectString)));
  }
  return std::optional<std::string>(v->text);
}

std::string command_not_found(std::string_view name) {
  return fmt::format(fmt::runtime(kNotFoundText), fmt::arg("name", name));
}

}  // namespace zelm::app::commands
