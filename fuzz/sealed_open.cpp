// Fuzzes the opening of sealed documents, which come from other devices:
// any text gives the plain bytes or an error, never a crash; and whatever is
// sealed opens to itself, under its own account, kind and version only.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto/account.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

const zelm::crypto::AccountKeys& keys() {
  static const auto k = [] {
    const std::vector<std::uint8_t> account_key(32, 0x42);
    auto derived = zelm::crypto::derive_account_keys(account_key);
    require(derived.ok());
    return std::move(*derived);
  }();
  return k;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  (void)zelm::crypto::open_document(keys(), "account", "config", 7, in);

  auto sealed = zelm::crypto::seal_document(keys(), "account", "config", 7, in);
  require(sealed.ok());
  auto opened = zelm::crypto::open_document(keys(), "account", "config", 7, *sealed);
  require(opened.ok() && opened->text() == in);
  require(!zelm::crypto::open_document(keys(), "account", "config", 8, *sealed).ok());
  require(!zelm::crypto::open_document(keys(), "account", "state", 7, *sealed).ok());
  return 0;
}
