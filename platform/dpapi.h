// Machine-scope data protection for secrets at rest: what one process of
// this machine protects, every process of this machine (the service as the
// system account, the user's tray app) can unprotect, and a copy of the
// bytes on another machine cannot. The entropy must be the same both ways;
// protected bytes do not open under another entropy.
//
// Windows: CryptProtectData / CryptUnprotectData with
// CRYPTPROTECT_LOCAL_MACHINE and CRYPTPROTECT_UI_FORBIDDEN; the output is
// the system's blob and nothing else. Linux: XChaCha20-Poly1305 under a key
// derived with HKDF-SHA256 from the machine's identity (/etc/machine-id)
// and the entropy; the output is a version byte, the random nonce, the
// ciphertext and its tag.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/os_error.h"
#include "platform/result.h"

namespace zelm::os {

Result<std::vector<std::uint8_t>, OsError> protect_for_machine(
    std::span<const std::uint8_t> plain, std::string_view entropy);

// What protect_for_machine gives on the machine whose identity is
// `machine_id` (Linux: the text of its /etc/machine-id), for tests of a copy
// from another machine. Windows, where only the system knows its machine's
// key, answers ERROR_NOT_SUPPORTED.
Result<std::vector<std::uint8_t>, OsError> protect_as_machine(
    std::span<const std::uint8_t> plain, std::string_view entropy, std::string_view machine_id);

// The protected bytes' content; an error when they were protected on
// another machine, under another entropy, or are damaged.
Result<std::vector<std::uint8_t>, OsError> unprotect_for_machine(
    std::span<const std::uint8_t> blob, std::string_view entropy);

}  // namespace zelm::os
