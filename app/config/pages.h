// The page-file table: the four files of the user interface (index.html,
// app.css, app.js, murv.png), compiled into the program as one Brotli
// stream each and keyed by their path with a leading slash.
//
// The table's data is generated from ui/ by tools/embed/embed_pages
// (pages_data.cpp): the native build generates it from the files as they
// are, the Windows build compiles the committed copy, and a test of the
// native build checks that the committed copy is still current. A file is
// decompressed only when it is asked for (find_page).
//
// The table also carries the content-security hashes: one script hash, the
// SHA-256 of app.js in the CSP hash-source form ('sha256-<base64>'), added
// to the script-src directive of every page's policy, and the list of inline
// scripts per HTML file, which is empty because index.html has none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace zelm::app {

// One compiled-in file as stored.
struct PageEntry {
  std::string_view path;          // "/index.html"
  std::string_view content_type;  // by the file's extension
  std::span<const std::uint8_t> stream;  // one Brotli stream (RFC 7932)
  std::size_t served_size;        // bytes once decompressed
};

// One file as served: the decompressed bytes and their content type.
struct PageFile {
  std::vector<std::uint8_t> bytes;
  std::string_view content_type;
};

// The inline-script hashes of one HTML file.
struct InlineScriptHashes {
  std::string_view path;
  std::vector<std::string_view> hashes;
};

// The table that main hands to the application context.
struct PageTable {
  std::span<const PageEntry> entries;
  std::string_view script_hash;  // 'sha256-...' of app.js, 53 characters
  std::vector<InlineScriptHashes> inline_scripts;

  // The entry stored under exactly this path; none for any other path.
  const PageEntry* entry(std::string_view path) const;
  // The file under this path, decompressed; none for an unknown path or a
  // stream that does not decompress to its recorded size.
  std::optional<PageFile> find(std::string_view path) const;
};

// The table of the files compiled into this program.
PageTable compiled_page_table();

// compiled_page_table().find(path).
std::optional<PageFile> find_page(std::string_view path);

// Decompresses one Brotli stream that must give exactly `size` bytes.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stream,
                                                           std::size_t size);

// The application icon (a PNG of 256 x 256 pixels), compiled in beside the
// page files; the windows' default icon where the system has no icon
// resource of the executable to take it from.
std::span<const std::uint8_t> compiled_app_icon_png();

namespace generated {
// Defined in the generated pages_data.cpp.
extern const PageEntry kPageEntries[];
extern const std::size_t kPageEntryCount;
extern const std::string_view kAppScriptHash;
extern const std::span<const std::uint8_t> kIcon;
}  // namespace generated

}  // namespace zelm::app
