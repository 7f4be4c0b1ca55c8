// The engine's interface to secrets at rest (the account key, this device's
// signing key): bytes stored and fetched by name. The agent implements it on
// the operating system's machine-scope data protection; the engine never
// deletes a secret, it stores an empty value instead.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace zelm::engine {

inline constexpr std::string_view kAccountKeySecret = "zelm.account_key.v1";
inline constexpr std::string_view kDeviceSignKeySecret = "zelm.device_sign_key.v1";

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The bytes stored under the name, or nothing.
  virtual std::optional<std::vector<std::uint8_t>> get(std::string_view name) = 0;
  // Stores the bytes under the name; reports nothing back.
  virtual void put(std::string_view name, std::span<const std::uint8_t> value) = 0;
};

}  // namespace zelm::engine
