// The compiled-in page files against the files of ui/ they were made from.
#include "app/config/pages.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace zelm::app {
namespace {

std::string source_file(const std::string& name) {
  std::ifstream in(std::string(ZELM_SOURCE_DIR) + "/ui/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string text(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

TEST(Pages, EveryFileIsServedAsItsSourceWithItsType) {
  struct Case {
    const char* path;
    const char* file;
    const char* type;
  };
  const Case cases[] = {
      {"/index.html", "index.html", "text/html"},
      {"/app.css", "app.css", "text/css"},
      {"/app.js", "app.js", "text/javascript"},
      {"/murv.png", "murv.png", "image/png"},
  };
  const PageTable table = compiled_page_table();
  ASSERT_EQ(table.entries.size(), std::size(cases));
  for (const Case& c : cases) {
    const std::string want = source_file(c.file);
    ASSERT_FALSE(want.empty()) << c.file;
    const auto page = find_page(c.path);
    ASSERT_TRUE(page) << c.path;
    EXPECT_EQ(text(page->bytes), want) << c.path;
    EXPECT_EQ(page->content_type, c.type) << c.path;
    // Stored as Brotli, not as the bytes themselves.
    const PageEntry* e = table.entry(c.path);
    ASSERT_NE(e, nullptr);
    EXPECT_NE(std::string(e->stream.begin(), e->stream.end()), want) << c.path;
  }
}

TEST(Pages, OnlyTheExactPathsAreFound) {
  for (const char* path : {"", "/", "index.html", "/index", "/INDEX.HTML", "/index.html/",
                           "/app.js?x=1", "//app.js", "/ui/app.js", "/../ui/app.js", "/icon.png"}) {
    EXPECT_FALSE(find_page(path)) << path;
  }
}

TEST(Pages, TheSkeletonIsExactlyTheThirteenLines) {
  const std::string want =
      "<!DOCTYPE html><html lang=\"de\"><head>\n"
      "  <meta charset=\"utf-8\">\n"
      "  <meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "  <title>zelm</title>\n"
      "  <link rel=\"stylesheet\" href=\"app.css\">\n"
      "</head>\n"
      "<body>\n"
      "  <div id=\"root\"></div>\n"
      "  <div id=\"toast\" class=\"toast\" hidden=\"\"></div>\n"
      "  <script src=\"app.js\"></script>\n"
      "\n"
      "\n"
      "</body></html>";
  ASSERT_EQ(want.size(), 334u);
  const auto page = find_page("/index.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(text(page->bytes), want);
}

TEST(Pages, DecompressionRefusesAStreamOfAnotherSize) {
  const PageEntry* e = compiled_page_table().entry("/app.css");
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(brotli_decompress(e->stream, e->served_size));
  EXPECT_FALSE(brotli_decompress(e->stream, e->served_size - 1));
  EXPECT_FALSE(brotli_decompress(e->stream, e->served_size + 1));
  EXPECT_FALSE(brotli_decompress(e->stream.first(e->stream.size() / 2), e->served_size));
  const std::uint8_t junk[] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x13};
  EXPECT_FALSE(brotli_decompress(junk, 6));
}

TEST(Pages, TheHtmlFileHasNoInlineScriptHashes) {
  const PageTable table = compiled_page_table();
  ASSERT_EQ(table.inline_scripts.size(), 1u);
  EXPECT_EQ(table.inline_scripts[0].path, "/index.html");
  EXPECT_TRUE(table.inline_scripts[0].hashes.empty());
}

}  // namespace
}  // namespace zelm::app
