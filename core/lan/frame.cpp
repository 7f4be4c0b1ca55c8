/*
 * Puts a big-endian length before each payload and cuts a received stream back into payloads.
 * cut_frames consumes whole frames only, so the caller keeps one buffer, appends new bytes and
 * calls again.
 */
#include "core/lan/frame.h"

namespace zelm::lan {
namespace {

void append_length(std::string& out, std::size_t n) {
  const auto v = static_cast<std::uint32_t>(n);
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

std::uint32_t read_length(const char* p) {
  // Going through unsigned char stops a byte such as 0x80 from being sign-extended over the higher
  // bytes.
  auto b = [&](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(p[i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

}  // namespace

std::string frame_bytes(std::string_view payload) {
  std::string out;
  append_frame(out, payload);
  return out;
}

void append_frame(std::string& out, std::string_view payload) {
  out.reserve(out.size() + kFrameHeaderBytes + payload.size());
  append_length(out, payload.size());
  out.append(payload);
}

Result<void, ProtocolError> cut_frames(std::string& buffer, std::vector<std::string>& frames) {
  std::size_t pos = 0;
  Result<void, ProtocolError> result;
  while (buffer.size() - pos >= kFrameHeaderBytes) {
    const std::uint32_t n = read_length(buffer.data() + pos);
    if (n > kMaxFrameBytes) {
      result = Err(ProtocolError::frame_too_large());
      break;
    }
    // The loop condition guarantees a full header, so this subtraction cannot wrap below zero.
    if (buffer.size() - pos - kFrameHeaderBytes < n) break;
    frames.emplace_back(buffer, pos + kFrameHeaderBytes, n);
    pos += kFrameHeaderBytes + n;
  }
  // Runs after a refusal too: the bad header moves to the front, and another call fails again.
  buffer.erase(0, pos);
  return result;
}

}  // namespace zelm::lan
