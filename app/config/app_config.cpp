#include "app/config/app_config.h"

#include <pthread.h>

#include <utility>

namespace zelm::app {

bool label_matches(std::string_view pattern, std::string_view label) {
  // Glob with one wildcard kind: keep the position of the last `*` and
  // retry from there when a literal run does not fit.
  std::size_t p = 0, l = 0, star = std::string_view::npos, resume = 0;
  while (l < label.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = l;
    } else if (p < pattern.size() && pattern[p] == label[l]) {
      ++p;
      ++l;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      l = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

namespace {

// A numeric identifier: digits only, no leading zero unless it is "0".
std::optional<std::uint64_t> numeric(std::string_view s) {
  if (s.empty() || s.size() > 19 || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty.
bool identifiers(std::string_view s) {
  if (s.empty()) return false;
  std::size_t run = 0;
  for (char c : s) {
    if (c == '.') {
      if (run == 0) return false;
      run = 0;
    } else if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
               c == '-') {
      ++run;
    } else {
      return false;
    }
  }
  return run > 0;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    if (!identifiers(text.substr(plus + 1))) return std::nullopt;
    v.build = std::string(text.substr(plus + 1));
    text = text.substr(0, plus);
  }
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    if (!identifiers(text.substr(dash + 1))) return std::nullopt;
    v.pre = std::string(text.substr(dash + 1));
    text = text.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    const std::size_t dot = i < 2 ? text.find('.') : text.size();
    if (dot == std::string_view::npos) return std::nullopt;
    auto n = numeric(text.substr(0, dot));
    if (!n) return std::nullopt;
    *parts[i] = *n;
    text = i < 2 ? text.substr(dot + 1) : std::string_view{};
  }
  return v;
}

bool Capability::grants(std::string_view label, bool own_origin) const {
  if (local_only && !own_origin) return false;
  for (const std::string& pattern : windows) {
    if (label_matches(pattern, label)) return true;
  }
  return false;
}

std::string AppContext::served_csp() const {
  // The hash source goes at the end of script-src, wherever that directive
  // stands; a policy without one gets it as a directive of its own.
  static constexpr std::string_view kDirective = "script-src";
  std::string out = csp;
  std::size_t at = std::string::npos;
  for (std::size_t start = 0; start < out.size();) {
    while (start < out.size() && out[start] == ' ') ++start;
    if (out.compare(start, kDirective.size(), kDirective) == 0 &&
        (start + kDirective.size() == out.size() || out[start + kDirective.size()] == ' ' ||
         out[start + kDirective.size()] == ';')) {
      at = out.find(';', start);
      if (at == std::string::npos) at = out.size();
      break;
    }
    const std::size_t semi = out.find(';', start);
    if (semi == std::string::npos) break;
    start = semi + 1;
  }
  if (pages.script_hash.empty()) return out;
  std::string source;
  if (at == std::string::npos) {
    at = out.size();
    source.append("; script-src ");
  } else {
    source.push_back(' ');
  }
  source.append(pages.script_hash);
  out.insert(at, source);
  return out;
}

std::optional<std::vector<std::uint8_t>> system_default_icon() {
  // The Linux build has no executable resources: the compiled-in icon is
  // the picture the icon group holds in the Windows build.
  const auto png = compiled_app_icon_png();
  if (png.empty()) return std::nullopt;
  return std::vector<std::uint8_t>(png.begin(), png.end());
}

Result<AppContext, std::string> build_app_context(PageTable pages, IconLoader icon) {
  AppContext ctx;
  ctx.product_name = std::string(kProductName);
  ctx.version = std::string(kVersion);
  ctx.identifier = std::string(kIdentifier);
  ctx.frontend_folder = std::string(kFrontendFolder);
  ctx.csp = std::string(kContentSecurityPolicy);

  auto version = parse_semver(kVersion);
  if (!version) return Err("the version \"" + std::string(kVersion) + "\" is not a semantic version");
  ctx.package = PackageInfo{std::string(kProductName), *version, {},
                            std::string(kPackageDescription), std::string(kPackageName)};

  Capability cap;
  cap.identifier = "main-and-lock-windows";
  for (std::string_view pattern : kWindowPatterns) {
    if (pattern.empty()) return Err(std::string("a window pattern is empty"));
    cap.windows.emplace_back(pattern);
  }
  for (std::string_view permission : kCorePermissions) cap.permissions.emplace_back(permission);
  ctx.capabilities.push_back(std::move(cap));

  ctx.pages = std::move(pages);
  ctx.global_bridge = true;
  // A missing icon is no reason to stop: the windows get the system's.
  ctx.default_icon = icon ? icon() : std::nullopt;
  return ctx;
}

Result<AppContext, std::string> build_app_context_thread(PageTable pages) {
  return build_app_context(std::move(pages));
}

std::string ContextFailure::text() const {
  if (kind == Kind::ThreadStart) return "zelm: " + std::string(kContextThreadFailed);
  return std::string(kContextCreationFailed) + detail;
}

int ContextFailure::exit_code() const { return kContextExitCode; }

namespace {

struct ThreadJob {
  PageTable pages;
  ContextBody body;
  std::optional<Result<AppContext, std::string>> result;
};

void* context_thread_main(void* arg) {
  auto* job = static_cast<ThreadJob*>(arg);
  job->result.emplace(job->body(std::move(job->pages)));
  return nullptr;
}

}  // namespace

Result<AppContext, ContextFailure> create_app_context(PageTable pages, ContextBody body) {
  // std::thread cannot be given a stack size; the POSIX thread interface
  // can, in both builds (the Windows toolchain's thread model is POSIX).
  ThreadJob job{std::move(pages), body, std::nullopt};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return Err(ContextFailure{ContextFailure::Kind::ThreadStart, {}});
  pthread_t thread;
  const bool started = pthread_attr_setstacksize(&attr, kContextThreadStack) == 0 &&
                       pthread_create(&thread, &attr, context_thread_main, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!started) return Err(ContextFailure{ContextFailure::Kind::ThreadStart, {}});
  pthread_setname_np(thread, std::string(kContextThreadName).c_str());
  pthread_join(thread, nullptr);
  if (!job.result || !*job.result) {
    return Err(ContextFailure{ContextFailure::Kind::Creation,
                              job.result ? job.result->error() : std::string("no result")});
  }
  return std::move(**job.result);
}

}  // namespace zelm::app
