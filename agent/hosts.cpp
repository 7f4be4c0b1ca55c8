#include "agent/hosts.h"

#include <algorithm>

#include <fmt/format.h>

#include "agent/texts.h"
#include "agent/write_atomic.h"
#include "core/engine/host_name.h"
#include "core/unicode/unicode.h"
#include "platform/systool.h"

namespace zelm::agent {
namespace {

constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kLf = "\n";

// The wanted host names: valid, sorted by bytes, each once.
Result<std::vector<std::string>, std::string> wanted_hosts(std::span<const std::string> hosts) {
  std::vector<std::string> wanted;
  HostIter it = hosts.begin();
  while (auto h = next_valid_host(it, hosts.end())) wanted.push_back(std::move(*h));
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  if (wanted.size() > kMaxHostsEntries) return Err(fmt::format(kHostsTooMany, wanted.size()));
  return wanted;
}

// An entry of the managed block's own form: "0.0.0.0 NAME" or ":: NAME",
// NAME one word.
bool is_block_entry(std::string_view trimmed) {
  for (std::string_view prefix : {kHostsIpv4Prefix, kHostsIpv6Prefix}) {
    if (!trimmed.starts_with(prefix)) continue;
    const std::string_view name = trimmed.substr(prefix.size());
    return !name.empty() && name.find_first_of(" \t") == std::string_view::npos;
  }
  return false;
}

// Where the last line that is a close marker starts; npos when none is.
std::size_t last_close_marker(std::string_view old) {
  std::size_t found = std::string_view::npos;
  std::size_t pos = 0;
  while (pos <= old.size()) {
    std::size_t lf = old.find('\n', pos);
    std::string_view piece =
        old.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
    if (unicode::trim(piece).starts_with(kHostsCloseMarker)) found = pos;
    if (lf == std::string_view::npos) break;
    pos = lf + 1;
  }
  return found;
}

}  // namespace

std::string_view detect_eol(std::string_view text) {
  if (text.find(kCrLf) != std::string_view::npos) return kCrLf;
  if (text.find('\n') != std::string_view::npos) return kLf;
  return kCrLf;
}

std::optional<std::string> next_valid_host(HostIter& it, HostIter end) {
  while (it != end) {
    std::string host(unicode::trim(*it));
    ++it;
    for (char& c : host) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (engine::is_valid_domain(host)) return host;
  }
  return std::nullopt;
}

Result<std::string, std::string> hosts_text(std::string_view old,
                                            std::span<const std::string> hosts) {
  auto wanted = wanted_hosts(hosts);
  if (!wanted) return Err(std::move(wanted.error()));
  std::string_view eol = detect_eol(old);

  // Every line of the old text outside managed blocks, as it was (bytes),
  // without its trailing CRs. After an open marker without a close marker
  // (a block cut off by hand or by a failed write), only the lines of the
  // block's own form are dropped: the user's lines after it stay.
  std::string text;
  bool in_block = false;
  bool unclosed = false;
  bool first = true;
  const std::size_t last_close = last_close_marker(old);
  std::size_t pos = 0;
  for (;;) {
    std::size_t lf = old.find('\n', pos);
    std::string_view piece =
        old.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
    while (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    std::string_view trimmed = unicode::trim(piece);
    if (trimmed.starts_with(kHostsOpenMarker)) {
      in_block = true;
      unclosed = last_close == std::string_view::npos || last_close < pos;
    } else if (trimmed.starts_with(kHostsCloseMarker)) {
      in_block = false;
    } else if (!in_block || (unclosed && !is_block_entry(trimmed))) {
      if (!first) text += eol;
      text += piece;
      first = false;
    }
    if (lf == std::string_view::npos) break;
    pos = lf + 1;
  }

  std::string double_eol = std::string(eol) + std::string(eol);
  while (text.ends_with(double_eol)) text.resize(text.size() - eol.size());
  if (!text.empty() && text.back() != '\n') text += eol;

  if (!wanted->empty()) {
    text += kHostsOpenMarker;
    text += kHostsOpenComment;
    text += eol;
    for (const std::string& h : *wanted) {
      text += kHostsIpv4Prefix;
      text += h;
      text += eol;
      text += kHostsIpv6Prefix;
      text += h;
      text += eol;
    }
    text += kHostsCloseMarker;
    text += eol;
  }
  return text;
}

Result<std::optional<std::string>, os::OsError> HostsFileIo::read(const os::Path& path) {
  return os::read_file(path);
}

Result<void, os::OsError> HostsFileIo::replace(const os::Path& path, std::string_view bytes) {
  // A hosts path that is a link was set up so by the administrator: the
  // file it leads to is replaced, with the owner and mode it had.
  auto target = os::link_target(path);
  if (!target) return Err(std::move(target.error()));
  return write_atomic(*target, bytes, Durability::Flushed, /*unlinked=*/0, Permissions::KeepOld);
}

Result<void, os::OsError> HostsFileIo::write_in_place(const os::Path& path,
                                                      std::string_view bytes) {
  return os::write_file(path, bytes, true, /*unlinked=*/0);
}

Result<void, os::OsError> HostsFileIo::remove(const os::Path& path) {
  return os::remove_file(path);
}

HostsFileIo& system_hosts_io() {
  static HostsFileIo io;
  return io;
}

Result<bool, std::string> apply_hosts(const os::Path& path, std::span<const std::string> hosts,
                                      HostsFileIo& io) {
  auto read = io.read(path);
  if (!read) return Err(fmt::format(kHostsUnreadable, read.error().text()));
  bool existed = read->has_value();
  std::string old = existed ? std::move(**read) : std::string();

  auto text = hosts_text(old, hosts);
  if (!text) return Err(std::move(text.error()));
  if (*text == old) return false;

  auto replaced = io.replace(path, *text);
  if (replaced) return true;
  // The folder may refuse new files, or the hosts file may be a mount point
  // that cannot be renamed over: write it in place.
  auto direct = io.write_in_place(path, *text);
  if (direct) return true;
  // The direct write may have emptied the file before it failed; put the
  // old bytes back rather than leave a cut-off hosts file.
  if (existed) {
    (void)io.write_in_place(path, old);
  } else {
    (void)io.remove(path);
  }
  return Err(fmt::format(kHostsUnwritable, direct.error().text(), replaced.error().text()));
}

void flush_dns() { os::flush_dns_cache(); }

}  // namespace zelm::agent
