// The engine's secret store on the machine-scope data protection of the
// operating system: one file per secret in the folder "secrets" of the data
// folder, named after the secret (every character other than an ASCII
// letter or digit, ".", "-" and "_" replaced by "_") with ".bin", holding
// exactly the protected bytes.
//
// The tray app opens it writable; the service opens it read-only and never
// changes a file. No failure is reported: a secret that could not be stored
// is simply missing at the next get, which the engine notices itself.
#pragma once

#include <string_view>

#include "core/engine/secret_store.h"
#include "platform/file.h"

namespace zelm::agent {

// The file of a secret: "a/b:c" -> dir/"a_b_c.bin".
os::Path secret_file_path(const os::Path& dir, std::string_view name);

class DpapiSecretStore final : public engine::SecretStore {
 public:
  DpapiSecretStore(os::Path dir, bool read_only) : dir_(std::move(dir)), read_only_(read_only) {}

  // The unprotected content; nothing when the file is missing or unreadable
  // (also: larger than a secret can be, no regular file, a link, each with
  // a log line), cannot be unprotected (another machine, another entropy,
  // damaged), or holds an empty value.
  std::optional<std::vector<std::uint8_t>> get(std::string_view name) override;
  // Read-only: nothing. An empty value deletes the file (the deletion is
  // flushed to disk). Else the value is protected and written through a
  // temporary file that reaches the disk before it replaces the old one.
  void put(std::string_view name, std::span<const std::uint8_t> value) override;

  const os::Path& dir() const { return dir_; }
  bool read_only() const { return read_only_; }

 private:
  os::Path dir_;
  bool read_only_;
};

}  // namespace zelm::agent
