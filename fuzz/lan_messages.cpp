// Fuzzes what a hostile peer reaches first: the frame cutter on the input
// as a byte stream (fed in pieces whose sizes come from the input itself),
// and both message decoders and both payload readers on every frame and on
// the whole input. Nothing may crash or hang; what reads writes back to a
// form that reads to the same message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/lan/frame.h"
#include "core/lan/messages.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

void decode_all(std::string_view in) {
  if (auto p = zelm::lan::decode_plain(in)) {
    auto again = zelm::lan::decode_plain(zelm::lan::plain_json(*p));
    require(again && *again == *p);
  }
  if (auto m = zelm::lan::decode_msg(in)) {
    auto again = zelm::lan::decode_msg(zelm::lan::msg_json(*m));
    require(again && *again == *m);
  }
  if (auto p = zelm::lan::decode_pair_payload(in)) {
    auto again = zelm::lan::decode_pair_payload(zelm::lan::encode_pair_payload(*p));
    require(again && *again == *p);
  }
  if (auto p = zelm::lan::decode_pair_ok_payload(in)) {
    auto again = zelm::lan::decode_pair_ok_payload(zelm::lan::pair_ok_payload(*p));
    require(again && *again == *p);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  decode_all(in);

  // The stream in pieces of 1 to 16 bytes, the sizes taken from the bytes.
  std::string buffer;
  std::vector<std::string> frames;
  std::size_t pos = 0;
  bool failed = false;
  while (pos < in.size() && !failed) {
    const std::size_t piece = 1 + static_cast<unsigned char>(in[pos]) % 16;
    const std::size_t n = piece < in.size() - pos ? piece : in.size() - pos;
    buffer.append(in.substr(pos, n));
    pos += n;
    failed = !zelm::lan::cut_frames(buffer, frames);
    require(buffer.size() <= in.size());
  }
  std::size_t total = buffer.size();
  for (const std::string& f : frames) {
    total += zelm::lan::kFrameHeaderBytes + f.size();
    require(f.size() <= zelm::lan::kMaxFrameBytes);
    decode_all(f);
  }
  require(failed || total == in.size());
  return 0;
}
