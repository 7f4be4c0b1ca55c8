#include "core/engine/account_seal.h"

namespace zelm::engine {

std::optional<Result<std::string, std::string>> seal_for_publish(Core& /*core*/,
                                                                  std::string_view /*account_id*/,
                                                                  BlobKind /*kind*/,
                                                                  std::uint64_t /*version*/,
                                                                  std::string_view /*json*/) {
  // No account keys exist on this device yet: nothing to seal with.
  return std::nullopt;
}

}  // namespace zelm::engine
