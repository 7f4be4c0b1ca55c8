// The commands that edit what a profile blocks on this PC: add_app,
// remove_app, add_domain, remove_domain, set_full_screen and
// set_on_this_device. They change only this device's lists and its place in
// the profile's devices.
//
// Each runs in this order: the typed input is turned into a name (add_app,
// add_domain; a refusal quotes the trimmed input and becomes the notice),
// the profile is looked up by its exact id ("Profil nicht gefunden.", no
// notice), then the edit is applied inside one engine transaction to the
// profile as it is at that moment (update_profile), so two edits at once
// both count and a change merged from another device in between is kept.
// An engine refusal becomes its German sentence and the notice. Some edits
// store nothing: an app or domain already listed, a whole-screen profile
// set to whole screen again.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "agent/agent.h"
#include "platform/result.h"

namespace zelm::app::commands {

// A typed website as a host name, or nothing when it cannot be blocked:
// trimmed and lower-cased, a scheme ("…://") dropped, cut at the first '/',
// '?' or '#' and then at the first ':', a leading "www." dropped; what is
// left (after a leading "*.", which it keeps) must be a valid host name.
std::optional<std::string> normalize_domain_input(std::string_view input);

// The executable name now in the profile.
Result<std::string, std::string> add_app(agent::Agent& agent, std::string_view id,
                                         std::string_view input);
Result<void, std::string> remove_app(agent::Agent& agent, std::string_view id,
                                     std::string_view exe);
// The host name now in the profile.
Result<std::string, std::string> add_domain(agent::Agent& agent, std::string_view id,
                                            std::string_view input);
Result<void, std::string> remove_domain(agent::Agent& agent, std::string_view id,
                                        std::string_view domain);
Result<void, std::string> set_full_screen(agent::Agent& agent, std::string_view id);
Result<void, std::string> set_on_this_device(agent::Agent& agent, std::string_view id, bool on);

}  // namespace zelm::app::commands
