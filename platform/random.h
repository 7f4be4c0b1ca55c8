// Randomness from the operating system and the UUIDs made from it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace zelm::os {

// Fills `out` from the OS's cryptographic random source (getrandom,
// BCryptGenRandom). The source does not fail on any supported system; if it
// ever does, the process ends rather than hand out predictable bytes.
void random_bytes(std::span<std::uint8_t> out);

using Uuid = std::array<std::uint8_t, 16>;

// A random UUID of version 4 (variant bits 10).
Uuid new_uuid_v4();
// "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx", lower case.
std::string format_uuid(const Uuid& id);
// The 16 bytes as 32 lower-case hex digits, no hyphens (temp-file suffix).
std::string format_temp_suffix(const Uuid& id);
// format_uuid(new_uuid_v4())
std::string new_uuid_text();

}  // namespace zelm::os
