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
  // without its trailing CRs. An open marker without a close marker drops
  // the rest of the file.
  std::string text;
  bool in_block = false;
  bool first = true;
  std::size_t pos = 0;
  for (;;) {
    std::size_t lf = old.find('\n', pos);
    std::string_view piece =
        old.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
    while (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    std::string_view trimmed = unicode::trim(piece);
    if (trimmed.starts_with(kHostsOpenMarker)) {
      in_block = true;
    } else if (trimmed.starts_with(kHostsCloseMarker)) {
      in_block = false;
    } else if (!in_block) {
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
  return write_atomic(path, bytes, Durability::Flushed);
}

Result<void, os::OsError> HostsFileIo::write_in_place(const os::Path& path,
                                                      std::string_view bytes) {
  return os::write_file(path, bytes, true);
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
