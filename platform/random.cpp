// UUIDs from the OS's random bytes, and their text forms.
#include "platform/random.h"

namespace zelm::os {

namespace {
// Draws 16 random bytes, stamps version and variant into them and writes them as hex. Both text
// forms go through put_hex, high half first, and differ only in the hyphens.
constexpr char kHex[] = "0123456789abcdef";

void put_hex(std::string& out, std::uint8_t b) {
  out.push_back(kHex[b >> 4]);
  out.push_back(kHex[b & 0x0f]);
}
}  // namespace

Uuid new_uuid_v4() {
  Uuid id{};
  random_bytes(id);
  id[6] = static_cast<std::uint8_t>((id[6] & 0x0f) | 0x40);  // version 4
  // Keeps the low six bits: 0xFF becomes 0xBF, so this byte's first digit is 8, 9, a or b.
  id[8] = static_cast<std::uint8_t>((id[8] & 0x3f) | 0x80);  // variant 10
  return id;
}

std::string format_uuid(const Uuid& id) {
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    put_hex(out, id[i]);
  }
  return out;
}

std::string format_temp_suffix(const Uuid& id) {
  std::string out;
  out.reserve(32);
  for (std::uint8_t b : id) put_hex(out, b);
  return out;
}

std::string new_uuid_text() { return format_uuid(new_uuid_v4()); }

}  // namespace zelm::os
