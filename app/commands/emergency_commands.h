// The commands of the page's emergency overlay: ask for an emergency end or
// pause of a block running on this PC, carry the request out once its wait
// is over, and withdraw it. The rules (waits by strictness, expiry, pauses
// per block, voiding after a clock change) are the engine's; these add that
// an emergency end needs the profile's sentence, "Ich beende {name} ohne
// murv", typed by the user (compared after normalize_sentence on both
// sides). The sentence is checked inside the engine's redemption, against
// the request and the profile as that transaction finds them, so a request
// that changed since the page looked, or documents that cannot be read,
// never end a block unchecked. Engine refusals become their German sentence
// and the notice; success sets no notice.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "agent/agent.h"
#include "core/docs/local_doc.h"
#include "platform/result.h"

namespace zelm::app::commands {

// Exactly "end" asks for an emergency end; every other text for a pause.
docs::TicketKind ticket_kind_of(std::string_view kind);

// The sentence a profile of this name asks for.
std::string unlock_sentence(std::string_view profile_name);
// Whether the typed text (none counts as empty) is that sentence.
bool sentence_matches(const std::optional<std::string>& typed, std::string_view profile_name);

Result<void, std::string> request_emergency(agent::Agent& agent, std::string_view id,
                                            std::string_view kind);
Result<void, std::string> complete_emergency(agent::Agent& agent, std::string_view id,
                                             const std::optional<std::string>& typed);
// Never fails.
void cancel_emergency(agent::Agent& agent, std::string_view id);

}  // namespace zelm::app::commands
