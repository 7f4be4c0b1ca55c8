#include "app/commands/profile_commands.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "agent/apps.h"
#include "app/commands/command_texts.h"
#include "core/engine/host_name.h"
#include "core/engine/profiles.h"
#include "core/unicode/unicode.h"

namespace zelm::app::commands {
namespace {

using engine::EditStep;
using engine::ProfileView;

// The refusal of a typed input: also the notice.
std::string refuse_input(agent::Agent& agent, std::string_view pattern, std::string_view input) {
  std::string text =
      fmt::format(fmt::runtime(pattern), fmt::arg("input", unicode::trim(input)));
  agent::set_notice(agent, text);
  return text;
}

bool contains(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

void remove_all(std::vector<std::string>& list, std::string_view s) {
  list.erase(std::remove(list.begin(), list.end(), s), list.end());
}

// Looks the profile up, then applies the edit to it as it is now. Gives
// whether something was stored.
Result<bool, std::string> edit(agent::Agent& agent, std::string_view id,
                               const engine::ProfileEdit& change) {
  if (auto found = agent::lookup_profile(*agent.core, id); !found) {
    return Err(std::move(found).error());
  }
  auto stored = engine::update_profile(*agent.core, id, change);
  if (!stored) {
    // Deleted since the lookup: the same answer as a lookup that misses.
    if (stored.error().kind == engine::CoreError::Kind::NotFound) {
      return Err(std::string(kProfileNotFoundText));
    }
    return Err(agent::fail_with_notice(agent, stored.error()));
  }
  return *stored;
}

Result<void, std::string> done(Result<bool, std::string> r) {
  if (!r) return Err(std::move(r).error());
  return {};
}

// Appends the name to one of the view's lists unless it is there.
Result<std::string, std::string> add_to(agent::Agent& agent, std::string_view id,
                                        std::string name,
                                        std::vector<std::string> ProfileView::*list) {
  auto r = edit(agent, id, [&](ProfileView& v) {
    if (contains(v.*list, name)) return EditStep::keep;
    (v.*list).push_back(name);
    return EditStep::save;
  });
  if (!r) return Err(std::move(r).error());
  return name;
}

}  // namespace

std::optional<std::string> normalize_domain_input(std::string_view input) {
  std::string text = unicode::to_lower(unicode::trim(input));
  if (auto scheme = text.find("://"); scheme != std::string::npos) text.erase(0, scheme + 3);
  if (auto cut = text.find_first_of("/?#"); cut != std::string::npos) text.erase(cut);
  if (auto port = text.find(':'); port != std::string::npos) text.erase(port);
  if (text.size() >= 4 && text.compare(0, 4, "www.") == 0) text.erase(0, 4);
  if (text.size() >= 2 && text.compare(0, 2, "*.") == 0) {
    if (!engine::is_valid_domain(std::string_view(text).substr(2))) return std::nullopt;
    return text;
  }
  if (!engine::is_valid_domain(text)) return std::nullopt;
  return text;
}

Result<std::string, std::string> add_app(agent::Agent& agent, std::string_view id,
                                         std::string_view input) {
  auto exe = agent::normalize_exe_name(input);
  if (!exe) return Err(refuse_input(agent, kCannotBlockAppText, input));
  return add_to(agent, id, std::move(*exe), &ProfileView::apps);
}

Result<void, std::string> remove_app(agent::Agent& agent, std::string_view id,
                                     std::string_view exe) {
  return done(edit(agent, id, [&](ProfileView& v) {
    remove_all(v.apps, exe);
    return EditStep::save;
  }));
}

Result<std::string, std::string> add_domain(agent::Agent& agent, std::string_view id,
                                            std::string_view input) {
  auto host = normalize_domain_input(input);
  if (!host) return Err(refuse_input(agent, kInvalidWebsiteText, input));
  return add_to(agent, id, std::move(*host), &ProfileView::domains);
}

Result<void, std::string> remove_domain(agent::Agent& agent, std::string_view id,
                                        std::string_view domain) {
  return done(edit(agent, id, [&](ProfileView& v) {
    remove_all(v.domains, domain);
    return EditStep::save;
  }));
}

Result<void, std::string> set_full_screen(agent::Agent& agent, std::string_view id) {
  return done(edit(agent, id, [](ProfileView& v) {
    if (v.apps.empty() && v.domains.empty()) return EditStep::keep;
    v.apps.clear();
    v.domains.clear();
    return EditStep::save;
  }));
}

Result<void, std::string> set_on_this_device(agent::Agent& agent, std::string_view id, bool on) {
  const std::string me = agent.core->device_id();
  bool no_device_left = false;
  auto r = edit(agent, id, [&](ProfileView& v) {
    if (on) {
      if (!contains(v.device_ids, me)) v.device_ids.push_back(me);
      return EditStep::save;
    }
    remove_all(v.device_ids, me);
    if (v.device_ids.empty()) {
      no_device_left = true;
      return EditStep::keep;
    }
    return EditStep::save;
  });
  if (!r) return Err(std::move(r).error());
  if (no_device_left) {
    agent::set_notice(agent, kNeedsADeviceText);
    return Err(std::string(kNeedsADeviceText));
  }
  return {};
}

}  // namespace zelm::app::commands
