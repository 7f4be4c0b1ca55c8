// Fuzzes the hosts-file rewrite: the input is the old file, a NUL, then the
// wanted host names one per line. Every line outside a managed block
// survives in order (after the rewrite's own normalisation: one line end
// for all, no trailing CRs, no run of empty lines at the end), only entries
// of the block's own form go after an open marker that is never closed, the
// new block stands at the end, and rewriting the result again changes
// nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "agent/hosts.h"
#include "agent/texts.h"
#include "core/unicode/unicode.h"

namespace {

using zelm::agent::kHostsCloseMarker;
using zelm::agent::kHostsOpenMarker;

void require(bool ok) {
  if (!ok) std::abort();
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t lf = text.find('\n', pos);
    std::string_view line = text.substr(pos, lf == std::string_view::npos ? text.npos : lf - pos);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (lf == std::string_view::npos) return out;
    pos = lf + 1;
  }
}

bool is_open(std::string_view line) { return zelm::unicode::trim(line).starts_with(kHostsOpenMarker); }
bool is_close(std::string_view line) {
  return zelm::unicode::trim(line).starts_with(kHostsCloseMarker);
}
bool is_entry(std::string_view line) {
  const std::string_view t = zelm::unicode::trim(line);
  for (std::string_view prefix : {zelm::agent::kHostsIpv4Prefix, zelm::agent::kHostsIpv6Prefix}) {
    if (t.starts_with(prefix)) {
      const std::string_view name = t.substr(prefix.size());
      return !name.empty() && name.find_first_of(" \t") == std::string_view::npos;
    }
  }
  return false;
}

// The non-empty lines of `old` that must survive.
std::vector<std::string_view> kept_lines(std::string_view old) {
  const auto lines = lines_of(old);
  std::size_t last_close = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (is_close(lines[i])) last_close = i;
  }
  std::vector<std::string_view> kept;
  bool in_block = false;
  bool unclosed = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view l = lines[i];
    if (is_open(l)) {
      in_block = true;
      unclosed = unclosed || last_close == lines.size() || last_close < i;
    } else if (is_close(l)) {
      in_block = false;
    } else if ((!in_block || (unclosed && !is_entry(l))) && !l.empty()) {
      kept.push_back(l);
    }
  }
  return kept;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = in.find('\0');
  const std::string_view old = in.substr(0, nul);
  std::vector<std::string> hosts;
  if (nul != std::string_view::npos) {
    for (std::string_view h : lines_of(in.substr(nul + 1))) hosts.emplace_back(h);
  }
  auto text = zelm::agent::hosts_text(old, hosts);
  if (!text) return 0;  // more names than a block may hold

  // The lines before the managed block (if any) are the kept ones.
  const auto out = lines_of(*text);
  std::vector<std::string_view> before;
  bool seen = false;
  bool in_block = false;
  bool closed = false;
  for (std::string_view l : out) {
    if (is_open(l)) {
      require(!seen);  // one block at most
      seen = in_block = true;
    } else if (is_close(l)) {
      require(in_block);
      in_block = false;
      closed = true;
    } else if (in_block) {
      require(is_entry(l));
    } else if (closed) {
      require(l.empty());  // the block stands at the end
    } else if (!l.empty()) {
      before.push_back(l);
    }
  }
  require(seen == closed);
  require(before == kept_lines(old));

  auto again = zelm::agent::hosts_text(*text, hosts);
  require(again && *again == *text);
  return 0;
}
