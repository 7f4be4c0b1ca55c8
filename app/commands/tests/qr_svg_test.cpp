// The join link's QR code as an SVG document: its exact frame, the size
// formula, the first module drawn, level M in the smallest version, and
// the drawing read back to the link by an independent reader (zbarimg) from
// a picture rasterised from the document's own paths.
#include "app/commands/qr_svg.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <vector>

#include <qrcodegen/qrcodegen.hpp>

#include "tests/support/child.h"

namespace zelm::app::commands {
namespace {

constexpr std::string_view kLink =
    "zelm-join:1?d=3f2b8c1e-5a4d-4e7f-9b0a-1c2d3e4f5a6b&p=q83vEjRWeJCrze8SNFZ4kKvN7xI0VniQq83vEjRWeJA"
    "&x=ASNFZ4mrze8BI0VniavN7wEjRWeJq83vASNFZ4mrze8&c=042917&n=B%C3%BCro-PC&o=windows";

// The dark modules a document draws, as a grid of n × n.
struct Drawn {
  int size = 0;  // S
  int u = 0;
  std::vector<std::vector<bool>> dark;  // [row][column] of the symbol
};

Drawn parse(const std::string& svg) {
  Drawn d;
  std::smatch m;
  EXPECT_TRUE(std::regex_search(svg, m, std::regex(R"re(width="(\d+)")re")));
  d.size = std::stoi(m[1]);
  const std::string modules_d = svg.substr(svg.find(R"(fill="#111827" d=")") + 18);
  std::regex sub(R"(M(\d+) (\d+)h(\d+)v\3h-\3z)");
  std::vector<std::pair<int, int>> at;
  for (auto it = std::sregex_iterator(modules_d.begin(), modules_d.end(), sub);
       it != std::sregex_iterator(); ++it) {
    d.u = std::stoi((*it)[3]);
    at.emplace_back(std::stoi((*it)[2]), std::stoi((*it)[1]));
  }
  if (d.u == 0) return d;
  const int n = d.size / d.u - 8;
  d.dark.assign(n, std::vector<bool>(n, false));
  for (auto [y, x] : at) d.dark[y / d.u - 4][x / d.u - 4] = true;
  return d;
}

TEST(QrSvg, FrameSizeAndFirstModuleOfAKnownLink) {
  auto svg = qr_svg(kLink);
  ASSERT_TRUE(svg.ok()) << svg.error();
  const Drawn d = parse(*svg);
  const int n = static_cast<int>(d.dark.size());
  ASSERT_GT(n, 0);
  EXPECT_EQ((n - 17) % 4, 0) << n;
  const int u = qr_module_pixels(n);
  EXPECT_EQ(d.u, u);
  const int s = (n + 8) * u;
  EXPECT_EQ(d.size, s);
  EXPECT_GE(s, 220);
  EXPECT_LT((n + 8) * (u - 1), 220);

  const std::string S = std::to_string(s);
  const std::string U = std::to_string(u);
  const std::string head = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                           R"(<svg xmlns="http://www.w3.org/2000/svg" version="1.1" width=")" +
                           S + R"(" height=")" + S + R"(" viewBox="0 0 )" + S + " " + S +
                           R"(" shape-rendering="crispEdges"><path d="M0 0h)" + S + "v" + S +
                           R"(H0z" fill="#ffffff"/><path fill="#111827" d="M)";
  EXPECT_EQ(svg->substr(0, head.size()), head);
  // The finder's corner at row 0, column 0 is the first dark module.
  const std::string first = std::to_string(4 * u) + " " + std::to_string(4 * u) + "h" + U + "v" +
                            U + "h-" + U + "z";
  EXPECT_EQ(svg->substr(head.size(), first.size()), first);
  EXPECT_EQ(svg->substr(svg->size() - 9), R"("/></svg>)");
  EXPECT_EQ(svg->find('\n'), std::string::npos);
  EXPECT_EQ(svg->find("> <"), std::string::npos);

  // Level M: the format bits next to the top-left finder, unmasked with
  // 101010000010010, begin with the level's two bits 00.
  const int level = ((d.dark[8][0] ? 1 : 0) ^ 1) << 1 | ((d.dark[8][1] ? 1 : 0) ^ 0);
  EXPECT_EQ(level, 0);

  // The smallest version: one below holds the link no more at level M.
  const int version = (n - 17) / 4;
  ASSERT_GT(version, 1);
  using qrcodegen::QrCode;
  const std::string text(kLink);
  EXPECT_THROW(QrCode::encodeSegments(qrcodegen::QrSegment::makeSegments(text.c_str()),
                                      QrCode::Ecc::MEDIUM, version - 1, version - 1, -1, false),
               qrcodegen::data_too_long);
}

TEST(QrSvg, SizeFormulaForVersionsOneAndTen) {
  auto none = [](int, int) { return false; };
  const std::string v1 = qr_svg_document(21, none);
  EXPECT_EQ(qr_module_pixels(21), 8);
  EXPECT_NE(v1.find(R"(width="232" height="232" viewBox="0 0 232 232")"), std::string::npos);
  EXPECT_EQ(qr_module_pixels(57), 4);
  const std::string v10 = qr_svg_document(57, [](int r, int c) { return r == 0 && c == 0; });
  EXPECT_NE(v10.find(R"(width="260")"), std::string::npos);
  EXPECT_NE(v10.find(R"(d="M16 16h4v4h-4z"/></svg>)"), std::string::npos);
  EXPECT_EQ(qr_module_pixels(177), 2);  // version 40: 185 × 2 = 370

  // Row by row, left to right.
  const std::string two = qr_svg_document(21, [](int r, int c) {
    return (r == 0 && c == 20) || (r == 1 && c == 0);
  });
  EXPECT_NE(two.find(R"(d="M192 32h8v8h-8zM32 40h8v8h-8z")"), std::string::npos);
}

TEST(QrSvg, TooLongForAnyVersion) {
  auto r = qr_svg(std::string(3000, 'x'));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "data too long");
}

// A grey-scale picture (PGM) of the document: white with a quiet zone of
// four modules, the dark paths filled.
void write_picture(const Drawn& d, const std::filesystem::path& file) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(d.size) * d.size, 255);
  for (std::size_t r = 0; r < d.dark.size(); ++r) {
    for (std::size_t c = 0; c < d.dark.size(); ++c) {
      if (!d.dark[r][c]) continue;
      for (int y = 0; y < d.u; ++y) {
        for (int x = 0; x < d.u; ++x) {
          const std::size_t py = (r + 4) * d.u + y;
          const std::size_t px = (c + 4) * d.u + x;
          pixels[py * d.size + px] = 0x11;
        }
      }
    }
  }
  std::ofstream out(file, std::ios::binary);
  out << "P5\n" << d.size << " " << d.size << "\n255\n";
  out.write(reinterpret_cast<const char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
}

TEST(QrSvg, AnIndependentReaderDecodesTheDrawingToTheLink) {
  auto svg = qr_svg(kLink);
  ASSERT_TRUE(svg.ok());
  const Drawn d = parse(*svg);
  ASSERT_GT(d.u, 0);

  // The reader is a Linux program. Where the build names a folder (the
  // Windows build under wine), the picture and the text it must decode to
  // go there and a native step reads them back (tests/qr_readback.sh).
  if (const char* folder = std::getenv("ZELM_QR_PICTURE_DIR")) {
    const std::filesystem::path dir(folder);
    std::filesystem::create_directories(dir);
    write_picture(d, dir / "code.pgm");
    std::ofstream(dir / "code.txt", std::ios::binary) << kLink;
    ASSERT_TRUE(std::filesystem::is_regular_file(dir / "code.pgm"));
    return;
  }
#ifndef ZELM_ZBARIMG
  GTEST_SKIP() << "zbarimg (zbar-tools) is not installed";
#else
  zelm::test::TempDir dir;
  const std::string picture = os::path_text(dir / "code.pgm");
  write_picture(d, dir / "code.pgm");
  const std::string command = std::string(ZELM_ZBARIMG) + " --raw -q " + picture;
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string decoded;
  char buf[512];
  while (std::size_t got = std::fread(buf, 1, sizeof buf, pipe)) decoded.append(buf, got);
  EXPECT_EQ(::pclose(pipe), 0);
  while (!decoded.empty() && decoded.back() == '\n') decoded.pop_back();
  EXPECT_EQ(decoded, kLink);
#endif
}

}  // namespace
}  // namespace zelm::app::commands
