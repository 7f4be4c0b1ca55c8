// For tests and the LAN harness only: makes a folder without an account the
// first device of a new account, with a random account id and key.
//
// This program never creates an account on its own: a PC joins the account
// of another device through pairing. Tests and the harness need accounts
// to pair with and to sync in, and get them from here.
#pragma once

#include <string>

#include "core/crypto/random.h"
#include "core/engine/error.h"
#include "platform/result.h"

namespace zelm::engine {
class Core;
}

namespace zelm::lan {

// Draws a 32-byte account key from `random` and a new account id (a UUID
// version 4 text), stores and caches the key and records the id; gives the
// id. Invalid "device belongs to another account" when local.json already
// names an account (nothing changes then).
Result<std::string, engine::CoreError> give_random_account(
    engine::Core& core, crypto::RandomSource& random = crypto::system_random());

}  // namespace zelm::lan
