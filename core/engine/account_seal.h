// Sealing a shared document for publishing: the one place where the
// engine's transaction meets the account's keys.
//
// A device seals with the keys of its account. Until this device holds
// account keys nothing is sealed and nothing is published; that is also the
// behaviour of a device whose account key cannot be read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/engine/transport.h"
#include "platform/result.h"

namespace zelm::engine {

class Core;

// The sealed form of `json` as URL-safe base64, or the sealing failure's
// text; nothing when this device has no account keys.
std::optional<Result<std::string, std::string>> seal_for_publish(Core& core,
                                                                  std::string_view account_id,
                                                                  BlobKind kind,
                                                                  std::uint64_t version,
                                                                  std::string_view json);

}  // namespace zelm::engine
