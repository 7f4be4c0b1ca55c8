#include "core/docs/check.h"

#include <array>

#include "core/docs/state_doc.h"
#include "core/json/record.h"

namespace zelm::docs {
namespace {

inline constexpr std::string_view kOk = "ok ";
inline constexpr std::string_view kError = "error ";

template <class T>
std::string check_as(std::string_view bytes) {
  auto r = json::parse<T>(bytes);
  std::string line(r ? kOk : kError);
  if (r) {
    json::append_compact(line, *r);
  } else {
    line += r.error().text();
  }
  return line;
}

struct Checker {
  std::string_view type;
  std::string (*check)(std::string_view bytes);
};

constexpr std::array kCheckers = {
    Checker{"StateDoc", &check_as<StateDoc>},
    Checker{"ProfileState", &check_as<ProfileState>},
};

}  // namespace

std::vector<std::string_view> checkable_types() {
  std::vector<std::string_view> names;
  for (const Checker& c : kCheckers) names.push_back(c.type);
  return names;
}

std::optional<std::string> check_document(std::string_view type, std::string_view bytes) {
  for (const Checker& c : kCheckers) {
    if (c.type == type) return c.check(bytes);
  }
  return std::nullopt;
}

}  // namespace zelm::docs
