// Records used by the JSON layer's own tests: one of every field kind and
// mode, so the rules are tested apart from any document.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.h"

namespace zelm::json::testing {

enum class Color { red, green_blue, blue };

struct Inner {
  std::string id;
  std::optional<std::string> note;
  std::int64_t at = 0;
  bool operator==(const Inner&) const = default;
};

struct Outer {
  std::uint32_t schema = 1;
  std::uint64_t big = 0;
  std::int64_t neg = 0;
  bool flag = false;
  std::optional<std::string> gone;     // omitted when absent
  bool hidden = false;                 // omitted when false
  std::vector<Inner> list;
  IdMap<Inner> by_id;
  Color color = Color::red;
  std::optional<Color> maybe;
  bool operator==(const Outer&) const = default;
};

// Required fields around a defaulted one, for the list form.
struct Gap {
  std::string label;
  std::optional<std::string> middle;
  std::int64_t created_at = 0;
  bool operator==(const Gap&) const = default;
};

}  // namespace zelm::json::testing

namespace zelm::json {

template <>
struct Enum<testing::Color> {
  static constexpr std::array<std::string_view, 3> names = {"red", "green_blue", "blue"};
};

template <>
struct Record<testing::Inner> {
  using R = testing::Inner;
  static constexpr std::string_view name = "Inner";
  static constexpr auto fields = std::tuple{
      field("id", &R::id, Mode::required),
      field("note", &R::note, Mode::optional),
      field("at", &R::at, Mode::defaulted),
  };
};

template <>
struct Record<testing::Outer> {
  using R = testing::Outer;
  static constexpr std::string_view name = "Outer";
  static constexpr auto fields = std::tuple{
      field("schema", &R::schema, Mode::defaulted),
      field("big", &R::big, Mode::defaulted),
      field("neg", &R::neg, Mode::defaulted),
      field("flag", &R::flag, Mode::defaulted),
      field("gone", &R::gone, Mode::omit_absent),
      field("hidden", &R::hidden, Mode::omit_false),
      field("list", &R::list, Mode::defaulted),
      field("by_id", &R::by_id, Mode::defaulted),
      field("color", &R::color, Mode::defaulted),
      field("maybe", &R::maybe, Mode::optional),
  };
};

template <>
struct Record<testing::Gap> {
  using R = testing::Gap;
  static constexpr std::string_view name = "Gap";
  static constexpr auto fields = std::tuple{
      field("label", &R::label, Mode::required),
      field("middle", &R::middle, Mode::optional),
      field("created_at", &R::created_at, Mode::required),
  };
};

}  // namespace zelm::json
