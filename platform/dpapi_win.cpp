// Machine-scope data protection, Win32 half: the data-protection API.
#include "platform/dpapi.h"

#include <windows.h>
#include <dpapi.h>

namespace zelm::os {
namespace {

DATA_BLOB blob_of(std::span<const std::uint8_t> bytes) {
  DATA_BLOB b;
  b.cbData = static_cast<DWORD>(bytes.size());
  b.pbData = const_cast<BYTE*>(bytes.data());
  return b;
}

DATA_BLOB entropy_blob(std::string_view entropy) {
  DATA_BLOB b;
  b.cbData = static_cast<DWORD>(entropy.size());
  b.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(entropy.data()));
  return b;
}

// Copies an output blob into owned bytes and gives its memory back to the
// system, wiped first (it may hold a secret).
std::vector<std::uint8_t> take_blob(DATA_BLOB& out) {
  std::vector<std::uint8_t> v;
  if (out.pbData != nullptr) {
    v.assign(out.pbData, out.pbData + out.cbData);
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
  }
  out.pbData = nullptr;
  out.cbData = 0;
  return v;
}

bool too_large(std::size_t n) { return n > MAXDWORD; }

}  // namespace

Result<std::vector<std::uint8_t>, OsError> protect_for_machine(
    std::span<const std::uint8_t> plain, std::string_view entropy) {
  if (too_large(plain.size()) || too_large(entropy.size())) {
    return Err(os_error_from_code(ERROR_INVALID_PARAMETER));
  }
  DATA_BLOB in = blob_of(plain);
  DATA_BLOB ent = entropy_blob(entropy);
  DATA_BLOB out{};
  if (!CryptProtectData(&in, nullptr, &ent, nullptr, nullptr,
                        CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return Err(last_os_error());
  }
  return take_blob(out);
}

Result<std::vector<std::uint8_t>, OsError> protect_as_machine(std::span<const std::uint8_t>,
                                                              std::string_view, std::string_view) {
  return Err(os_error_from_code(ERROR_NOT_SUPPORTED));
}

Result<std::vector<std::uint8_t>, OsError> unprotect_for_machine(
    std::span<const std::uint8_t> blob, std::string_view entropy) {
  if (too_large(blob.size()) || too_large(entropy.size())) {
    return Err(os_error_from_code(ERROR_INVALID_PARAMETER));
  }
  DATA_BLOB in = blob_of(blob);
  DATA_BLOB ent = entropy_blob(entropy);
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, &ent, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out)) {
    return Err(last_os_error());
  }
  return take_blob(out);
}

}  // namespace zelm::os
