// The scan-token picture as the page shows it: the PNG's header, a
// transparent corner and the indigo centre.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/config/pages.h"

namespace zelm::app {
namespace {

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

struct Png {
  std::uint32_t width = 0, height = 0;
  int depth = 0, colour = 0, interlace = 0;
  std::vector<std::uint8_t> pixels;  // RGBA rows after undoing the filters
};

// A small reader for 8-bit RGBA PNGs, enough to look at pixels.
bool decode(const std::vector<std::uint8_t>& f, Png& png) {
  static const std::uint8_t kSig[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (f.size() < 33 || !std::equal(kSig, kSig + 8, f.begin())) return false;
  std::string idat;
  for (std::size_t at = 8; at + 12 <= f.size();) {
    const std::uint32_t len = be32(&f[at]);
    if (at + 12 + len > f.size()) return false;
    const std::string type(f.begin() + at + 4, f.begin() + at + 8);
    const std::uint8_t* data = &f[at + 8];
    if (type == "IHDR") {
      png.width = be32(data);
      png.height = be32(data + 4);
      png.depth = data[8];
      png.colour = data[9];
      png.interlace = data[12];
    } else if (type == "IDAT") {
      idat.append(reinterpret_cast<const char*>(data), len);
    } else if (type == "IEND") {
      break;
    }
    at += 12 + len;
  }
  if (png.depth != 8 || png.colour != 6 || png.interlace != 0) return false;
  const std::size_t stride = png.width * 4;
  std::vector<std::uint8_t> raw((stride + 1) * png.height);
  uLongf size = raw.size();
  if (uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(idat.data()), idat.size()) != Z_OK ||
      size != raw.size()) {
    return false;
  }
  png.pixels.assign(stride * png.height, 0);
  for (std::uint32_t y = 0; y < png.height; ++y) {
    const std::uint8_t filter = raw[y * (stride + 1)];
    const std::uint8_t* in = &raw[y * (stride + 1) + 1];
    std::uint8_t* out = &png.pixels[y * stride];
    const std::uint8_t* up = y ? out - stride : nullptr;
    for (std::size_t i = 0; i < stride; ++i) {
      const int a = i >= 4 ? out[i - 4] : 0, b = up ? up[i] : 0, c = (up && i >= 4) ? up[i - 4] : 0;
      int v = in[i];
      switch (filter) {
        case 0: break;
        case 1: v += a; break;
        case 2: v += b; break;
        case 3: v += (a + b) / 2; break;
        case 4: {
          const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          v += (pa <= pb && pa <= pc) ? a : pb <= pc ? b : c;
          break;
        }
        default: return false;
      }
      out[i] = static_cast<std::uint8_t>(v);
    }
  }
  return true;
}

TEST(Picture, TheScanTokenAsServed) {
  const auto page = find_page("/murv.png");
  ASSERT_TRUE(page);
  Png png;
  ASSERT_TRUE(decode(page->bytes, png));
  EXPECT_EQ(png.width, 440u);
  EXPECT_EQ(png.height, 440u);
  auto px = [&](std::uint32_t x, std::uint32_t y) { return &png.pixels[(y * png.width + x) * 4]; };
  for (auto [x, y] : {std::pair{0u, 0u}, {439u, 0u}, {0u, 439u}, {439u, 439u}, {30u, 30u}}) {
    EXPECT_EQ(px(x, y)[3], 0) << x << "," << y << " is transparent";
  }
  // The centre: opaque indigo, about #5A51D4.
  const std::uint8_t* c = px(220, 220);
  EXPECT_EQ(c[3], 255);
  EXPECT_NEAR(c[0], 0x5A, 6);
  EXPECT_NEAR(c[1], 0x51, 6);
  EXPECT_NEAR(c[2], 0xD4, 6);
  // The ring at the top edge is cream and opaque.
  const std::uint8_t* ring = px(220, 20);
  EXPECT_EQ(ring[3], 255);
  EXPECT_GT(ring[0], 200);
  EXPECT_GT(ring[1], 190);
}

TEST(Picture, TheApplicationIcon) {
  const auto icon = compiled_app_icon_png();
  Png png;
  ASSERT_TRUE(decode(std::vector<std::uint8_t>(icon.begin(), icon.end()), png));
  EXPECT_EQ(png.width, 256u);
  const std::uint8_t* corner = &png.pixels[0];
  EXPECT_EQ(corner[3], 0);
  const std::uint8_t* centre = &png.pixels[(128 * 256 + 128) * 4];
  EXPECT_EQ(centre[0], 0x4F);
  EXPECT_EQ(centre[1], 0x46);
  EXPECT_EQ(centre[2], 0xE5);
  EXPECT_EQ(centre[3], 255);
}

}  // namespace
}  // namespace zelm::app
