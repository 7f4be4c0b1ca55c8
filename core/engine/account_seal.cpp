/*
 * Seals one document's JSON with the account's keys, passing along the account id, kind name and
 * version. Callers must tell three outcomes apart: an empty optional, an error text, or the sealed
 * string.
 */
#include "core/engine/account_seal.h"

#include <string>

#include "core/crypto/account.h"
#include "core/crypto/crypto_error.h"
#include "core/engine/account.h"

namespace zelm::engine {

std::optional<Result<std::string, std::string>> seal_for_publish(Core& core,
                                                                  std::string_view account_id,
                                                                  BlobKind kind,
                                                                  std::uint64_t version,
                                                                  std::string_view json) {
  // No readable account key: nothing to seal with, and nothing to say.
  auto keys = account_keys(core);
  // Every failure of account_keys ends here, a failed key derivation included, and its error is
  // dropped.
  if (!keys) return std::nullopt;
  auto data = crypto::seal_document(*keys, account_id, blob_kind_name(kind), version, json);
  if (!data) {
    return Result<std::string, std::string>(
        Err(std::string(crypto::crypto_error_text(data.error()))));
  }
  return Result<std::string, std::string>(std::move(*data));
}

}  // namespace zelm::engine
