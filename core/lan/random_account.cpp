#include "core/lan/random_account.h"

#include "core/crypto/account.h"
#include "core/engine/account.h"
#include "core/engine/core.h"
#include "core/lan/pairing.h"
#include "platform/random.h"

namespace zelm::lan {

Result<std::string, engine::CoreError> give_random_account(engine::Core& core,
                                                           crypto::RandomSource& random) {
  auto docs = engine::load_docs(core);
  if (!docs) return Err(std::move(docs).error());
  if (docs->local.account_id) {
    return Err(engine::CoreError::invalid(std::string(kOtherAccountDeviceText)));
  }
  auto key = crypto::random_secret<crypto::kAccountKeyBytes>(random);
  if (!key) return Err(engine::crypto_error_to_core(key.error()));
  std::string account_id = os::new_uuid_text();
  if (auto r = store_account_key(core, key->view()); !r) return Err(std::move(r).error());
  if (auto r = join_account(core, account_id); !r) return Err(std::move(r).error());
  return account_id;
}

}  // namespace zelm::lan
