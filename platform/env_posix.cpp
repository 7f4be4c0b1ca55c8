// Environment and well-known folders, Linux half.
#include "platform/env.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace zelm::os {
namespace {

const char* raw_env(std::string_view name) {
  return std::getenv(std::string(name).c_str());
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    char32_t cp = 0;
    if (b < 0x80) {
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      len = 2;
      cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3;
      cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4;
      cp = b & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

}  // namespace

bool env_exists(std::string_view name) { return raw_env(name) != nullptr; }

std::optional<Path> env_path(std::string_view name) {
  const char* v = raw_env(name);
  if (v == nullptr) return std::nullopt;
  return Path(v);
}

std::optional<std::string> env_text(std::string_view name) {
  const char* v = raw_env(name);
  if (v == nullptr || !is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

Result<void, OsError> set_env(std::string_view name, std::string_view value) {
  if (::setenv(std::string(name).c_str(), std::string(value).c_str(), 1) != 0) {
    return Err(last_os_error());
  }
  return {};
}

Result<void, OsError> unset_env(std::string_view name) {
  if (::unsetenv(std::string(name).c_str()) != 0) return Err(last_os_error());
  return {};
}

std::optional<Path> env_absolute_path(std::string_view name) {
  const char* v = raw_env(name);
  if (v == nullptr || *v != '/') return std::nullopt;
  return Path(v);
}

Path machine_data_root() { return Path("/var/lib"); }

Path program_files_root() { return Path("/opt"); }

std::string program_file_name(std::string_view stem) { return std::string(stem); }

Path system_hosts_path() { return Path("/etc/hosts"); }

std::string host_name() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return std::string(buf);
}

}  // namespace zelm::os
