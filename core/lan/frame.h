// Frames: the unit of the LAN byte stream in both directions.
//
//   bytes 0..3   payload length N, unsigned 32-bit big-endian
//   bytes 4..    the payload, N bytes (N may be 0)
//
// Frames follow each other with nothing between them, and one read from the
// socket may hold part of a frame or several. The cutter keeps what it was
// given in one buffer and takes out every complete frame. A length above
// kMaxFrameBytes is refused as soon as its four bytes are there, before any
// of its payload, so a peer cannot make this side wait for, or hold, more
// than one frame's worth of bytes; nothing is ever reserved from a length.
// Writers do not check the limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/lan/lan_error.h"
#include "platform/result.h"

namespace zelm::lan {

inline constexpr std::size_t kFrameHeaderBytes = 4;
inline constexpr std::uint32_t kMaxFrameBytes = 4194304;  // 0x400000, accepted

// The 4-byte length, then the payload.
std::string frame_bytes(std::string_view payload);
// Appends frame_bytes(payload) to `out`.
void append_frame(std::string& out, std::string_view payload);

// Takes every complete frame from the front of `buffer` into `frames` (in
// order) and leaves the incomplete rest in `buffer`. A length above the
// limit fails with Protocol "frame too large"; the frames cut before it
// stay in `frames`, and the buffer is left as it was from that frame on.
Result<void, ProtocolError> cut_frames(std::string& buffer, std::vector<std::string>& frames);

}  // namespace zelm::lan
