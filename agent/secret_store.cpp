#include "agent/secret_store.h"

#include <string>

#include <fmt/format.h>

#include "agent/log.h"
#include "agent/texts.h"
#include "agent/write_atomic.h"
#include "core/crypto/bytes.h"
#include "core/crypto/labels.h"
#include "core/unicode/utf8.h"
#include "platform/dpapi.h"

namespace zelm::agent {
namespace {

bool name_char_kept(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_';
}

}  // namespace

os::Path secret_file_path(const os::Path& dir, std::string_view name) {
  std::string file;
  // One "_" per character (also for one outside ASCII, and for each part
  // that is not well-formed UTF-8).
  for (const unicode::Decoded& d : unicode::scalars(name)) {
    char c = static_cast<char>(d.scalar);
    file += d.valid && d.scalar < 0x80 && name_char_kept(c) ? c : '_';
  }
  file += kSecretFileSuffix;
  return dir / os::path_from_utf8(file);
}

std::optional<std::vector<std::uint8_t>> DpapiSecretStore::get(std::string_view name) {
  auto bytes = os::read_file_bounded(secret_file_path(dir_, name), kSecretFileMaxBytes,
                                     kUnlinkedInSecrets);
  if (!bytes) {
    // Missing is nothing to tell; anything else in place of a secret is.
    log_line(dir_.parent_path(), read_only_ ? kLogService : kLogTray,
             fmt::format(fmt::runtime(kLogSecretUnreadable), bytes.error().text()));
    return std::nullopt;
  }
  if (!bytes->has_value()) return std::nullopt;
  std::string& blob = **bytes;
  auto plain = os::unprotect_for_machine(crypto::bytes_of(blob), crypto::kSecretsEntropyLabel);
  if (!plain || plain->empty()) return std::nullopt;
  return std::move(*plain);
}

void DpapiSecretStore::put(std::string_view name, std::span<const std::uint8_t> value) {
  if (read_only_) return;
  os::Path file = secret_file_path(dir_, name);
  if (value.empty()) {
    // Flushed, so that a power cut cannot bring back the secret of an
    // account that was left.
    if (os::remove_file(file, kUnlinkedInSecrets)) {
      (void)os::flush_dir(dir_, kUnlinkedInSecrets - 1);
    }
    return;
  }
  auto blob = os::protect_for_machine(value, crypto::kSecretsEntropyLabel);
  if (!blob) return;
  (void)write_atomic(file, crypto::text_of(*blob), Durability::Flushed, kUnlinkedInSecrets);
}

}  // namespace zelm::agent
