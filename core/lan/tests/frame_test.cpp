// The frame layout and the cutter: lengths, the limit checked on the four
// length bytes alone, frames split anywhere or batched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/lan/frame.h"

namespace zelm::lan {
namespace {

std::string header(std::uint32_t n) {
  return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                     static_cast<char>(n >> 8), static_cast<char>(n)};
}

TEST(Frame, LengthIsBigEndianAndZeroIsAllowed) {
  EXPECT_EQ(frame_bytes(""), std::string(4, '\0'));
  EXPECT_EQ(frame_bytes("abc"), std::string("\0\0\0\3abc", 7));
  const std::string big(0x012345, 'x');
  EXPECT_EQ(frame_bytes(big).substr(0, 4), std::string("\0\x01\x23\x45", 4));
}

struct CutCase {
  const char* name;
  std::vector<std::string> chunks;     // fed one after the other
  std::vector<std::string> frames;     // all frames cut, in order
  std::size_t left = 0;                // bytes left in the buffer at the end
  bool too_large = false;              // the last chunk fails
};

TEST(Frame, Cutter) {
  const std::string two = frame_bytes("one") + frame_bytes("") + frame_bytes("three");
  const std::vector<CutCase> cases = {
      {"nothing yet", {""}, {}, 0},
      {"three length bytes wait", {std::string(3, '\0')}, {}, 3},
      {"empty frame", {std::string(4, '\0')}, {""}, 0},
      {"batched frames in order", {two}, {"one", "", "three"}, 0},
      {"frame and a half", {frame_bytes("ab") + header(5) + "xy"}, {"ab"}, 6},
      {"header split from payload", {header(2), "h", "i"}, {"hi"}, 0},
      {"limit itself waits for its payload", {header(kMaxFrameBytes)}, {}, 4},
      {"one above the limit refused on its header", {header(kMaxFrameBytes + 1)}, {}, 4, true},
      {"largest length refused", {header(0xffffffffu)}, {}, 4, true},
      {"frames before an oversized one are kept",
       {frame_bytes("ok") + header(kMaxFrameBytes + 1)}, {"ok"}, 4, true},
  };
  for (const CutCase& c : cases) {
    std::string buffer;
    std::vector<std::string> frames;
    bool failed = false;
    for (const std::string& chunk : c.chunks) {
      buffer += chunk;
      auto r = cut_frames(buffer, frames);
      if (!r) {
        failed = true;
        EXPECT_EQ(r.error(), ProtocolError::frame_too_large()) << c.name;
      }
    }
    EXPECT_EQ(failed, c.too_large) << c.name;
    EXPECT_EQ(frames, c.frames) << c.name;
    EXPECT_EQ(buffer.size(), c.left) << c.name;
  }
}

TEST(Frame, SplitAtEveryByteGivesTheSameFrames) {
  const std::string stream = frame_bytes("alpha") + frame_bytes("") + frame_bytes(std::string(300, 'z'));
  std::string buffer;
  std::vector<std::string> frames;
  for (char ch : stream) {
    buffer.push_back(ch);
    ASSERT_TRUE(cut_frames(buffer, frames));
  }
  EXPECT_EQ(frames, (std::vector<std::string>{"alpha", "", std::string(300, 'z')}));
  EXPECT_TRUE(buffer.empty());
}

TEST(Frame, LargestFrameIsCut) {
  std::string buffer = frame_bytes(std::string(kMaxFrameBytes, 'q'));
  std::vector<std::string> frames;
  ASSERT_TRUE(cut_frames(buffer, frames));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].size(), kMaxFrameBytes);
}

}  // namespace
}  // namespace zelm::lan
