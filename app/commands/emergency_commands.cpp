/*
 * Passes emergency requests to the engine and turns its refusals into failure texts. Completing a
 * request hands the engine a callback, which compares the typed sentence with the one built from
 * the profile name the engine supplies.
 */
#include "app/commands/emergency_commands.h"

#include <fmt/format.h>

#include "app/commands/command_texts.h"
#include "core/engine/emergency.h"

namespace zelm::app::commands {

docs::TicketKind ticket_kind_of(std::string_view kind) {
  return kind == kEndKind ? docs::TicketKind::end : docs::TicketKind::pause;
}

std::string unlock_sentence(std::string_view profile_name) {
  return fmt::format(fmt::runtime(kUnlockSentenceText), fmt::arg("name", profile_name));
}

bool sentence_matches(const std::optional<std::string>& typed, std::string_view profile_name) {
  // Both sides are normalized alike. For a profile named Fokus the typed text is compared with
  // "Ich beende Fokus ohne murv".
  return agent::normalize_sentence(typed.value_or(std::string())) ==
         agent::normalize_sentence(unlock_sentence(profile_name));
}

Result<void, std::string> request_emergency(agent::Agent& agent, std::string_view id,
                                            std::string_view kind) {
  auto ticket = engine::request_emergency_ticket(*agent.core, id, ticket_kind_of(kind));
  if (!ticket) return Err(agent::fail_with_notice(agent, ticket.error()));
  return {};
}

Result<void, std::string> complete_emergency(agent::Agent& agent, std::string_view id,
                                             const std::optional<std::string>& typed) {
  auto redeemed = engine::redeem_emergency_ticket(
      *agent.core, id, [&](std::string_view name) { return sentence_matches(typed, name); });
  if (!redeemed) return Err(agent::fail_with_notice(agent, redeemed.error()));
  // A refused sentence arrives as a success value of the redemption, not as an error; without this
  // test a wrong sentence would be answered as done.
  if (*redeemed == engine::Redemption::sentence_refused) {
    agent::set_notice(agent, kWrongSentenceText);
    return Err(std::string(kWrongSentenceText));
  }
  return {};
}

// The engine's result is dropped, so the caller cannot tell whether a ticket was withdrawn.
void cancel_emergency(agent::Agent& agent, std::string_view id) {
  (void)engine::cancel_emergency_ticket(*agent.core, id);
}

}  // namespace zelm::app::commands
