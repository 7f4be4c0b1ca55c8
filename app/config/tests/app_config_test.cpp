// The application configuration: its values, the window patterns, the
// policy served with the pages and how the context is built.
#include "app/config/app_config.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>
#include <iterator>

#include "agent/texts.h"

namespace zelm::app {
namespace {

TEST(AppConfig, WindowPatternsMatchWholeLabels) {
  struct Case {
    const char* label;
    bool granted;
  };
  const Case cases[] = {
      {"main", true},    {"lock-0", true},  {"lock-12", true}, {"lock-x", true},
      {"lock-", true},   {"main2", false},  {"locks", false},  {"lock", false},
      {"Main", false},   {"xmain", false},  {"xlock-1", false}, {"", false},
  };
  auto ctx = build_app_context(compiled_page_table());
  ASSERT_TRUE(ctx) << ctx.error();
  ASSERT_EQ(ctx->capabilities.size(), 1u);
  const Capability& cap = ctx->capabilities[0];
  for (const Case& c : cases) {
    EXPECT_EQ(cap.grants(c.label, true), c.granted) << c.label;
    // A page of any other origin gets nothing, whatever its window.
    EXPECT_FALSE(cap.grants(c.label, false)) << c.label;
  }
}

TEST(AppConfig, GlobMatching) {
  struct Case {
    const char* pattern;
    const char* label;
    bool match;
  };
  const Case cases[] = {
      {"*", "", true},          {"*", "anything", true},  {"a*b", "ab", true},
      {"a*b", "axxb", true},    {"a*b", "axxbx", false},  {"a*b*c", "abbcbc", true},
      {"a*b*c", "abcb", false}, {"**", "x", true},        {"", "", true},
      {"", "x", false},         {"lock-*", "lock-*", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(label_matches(c.pattern, c.label), c.match) << c.pattern << " / " << c.label;
  }
}

TEST(AppConfig, SemanticVersions) {
  EXPECT_EQ(parse_semver("0.1.0"), (SemVer{0, 1, 0, "", ""}));
  EXPECT_EQ(parse_semver("10.20.30-rc.1+b.7"), (SemVer{10, 20, 30, "rc.1", "b.7"}));
  for (const char* bad : {"", "0.1", "0.1.0.0", "01.1.0", "0.1.x", "0.1.0-", "0.1.0+", "0..0",
                          "0.1.0-a..b", "v0.1.0", " 0.1.0", "0.1.0 "}) {
    EXPECT_FALSE(parse_semver(bad)) << bad;
  }
}

TEST(AppConfig, TheContextCarriesTheConfiguredValues) {
  auto ctx = build_app_context(compiled_page_table());
  ASSERT_TRUE(ctx) << ctx.error();
  EXPECT_EQ(ctx->product_name, "zelm");
  EXPECT_EQ(ctx->version, "0.1.0");
  EXPECT_EQ(ctx->identifier, "com.pelto.zelm.windows");
  EXPECT_EQ(ctx->csp,
            "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
            "script-src 'self'");
  EXPECT_TRUE(ctx->global_bridge);
  EXPECT_EQ(ctx->package.name, "zelm");
  EXPECT_EQ(ctx->package.version, (SemVer{0, 1, 0, "", ""}));
  EXPECT_TRUE(ctx->package.authors.empty());
  EXPECT_EQ(ctx->package.description, "zelm f\u00fcr Windows: Tray, Koppeln, Sperrbildschirm, Notfall");
  EXPECT_EQ(ctx->package.package_name, "zelm-windows");
  const std::vector<std::string> permissions = {
      "core:path:default",  "core:event:default",     "core:window:default",
      "core:webview:default", "core:app:default",     "core:image:default",
      "core:resources:default", "core:menu:default",  "core:tray:default"};
  EXPECT_EQ(ctx->capabilities.at(0).permissions, permissions);
  EXPECT_EQ(ctx->capabilities.at(0).windows, (std::vector<std::string>{"main", "lock-*"}));
  EXPECT_EQ(ctx->pages.entries.size(), 4u);
  ASSERT_TRUE(ctx->default_icon);
  EXPECT_EQ(ctx->default_icon->at(1), 'P');  // a PNG
}

TEST(AppConfig, OneVersionForTheWholeProgram) {
  EXPECT_EQ(kVersion, "0.1.0");
  EXPECT_EQ(agent::kProgramVersion, kVersion);  // what the service reports
}

TEST(AppConfig, AMissingIconDoesNotStopTheStart) {
  auto ctx = build_app_context(compiled_page_table(), [] {
    return std::optional<std::vector<std::uint8_t>>{};
  });
  ASSERT_TRUE(ctx) << ctx.error();
  EXPECT_FALSE(ctx->default_icon);
  EXPECT_TRUE(build_app_context(compiled_page_table(), nullptr));
}

// The hash of app.js computed here from the file on disk, not from the table.
std::string expected_script_hash() {
  std::ifstream in(std::string(ZELM_SOURCE_DIR) + "/ui/app.js", std::ios::binary);
  const std::string js((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_FALSE(js.empty());
  EXPECT_EQ(sodium_init() < 0, false);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(js.data()), js.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

TEST(AppConfig, TheServedPolicyAddsExactlyTheScriptHash) {
  const std::string hash = expected_script_hash();
  ASSERT_EQ(hash.size(), 53u);
  auto ctx = build_app_context(compiled_page_table());
  ASSERT_TRUE(ctx) << ctx.error();
  EXPECT_EQ(ctx->pages.script_hash, hash);
  EXPECT_EQ(ctx->served_csp(),
            "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
            "script-src 'self' " + hash);
  EXPECT_EQ(ctx->served_csp().find("nonce"), std::string::npos);
}

TEST(AppConfig, TheHashGoesIntoScriptSrcWhereverItStands) {
  struct Case {
    const char* policy;
    const char* served;
  };
  const Case cases[] = {
      {"script-src 'self'; img-src 'self'", "script-src 'self' 'h'; img-src 'self'"},
      {"default-src 'self'", "default-src 'self'; script-src 'h'"},
      {"xscript-src a; script-src b", "xscript-src a; script-src b 'h'"},
  };
  for (const Case& c : cases) {
    AppContext ctx;
    ctx.csp = c.policy;
    ctx.pages.script_hash = "'h'";
    EXPECT_EQ(ctx.served_csp(), c.served) << c.policy;
  }
}

TEST(AppConfig, TheHelperThreadBuildsTheSameContext) {
  auto made = create_app_context(compiled_page_table());
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_EQ(made->identifier, "com.pelto.zelm.windows");
  EXPECT_EQ(made->pages.entries.size(), 4u);
  EXPECT_TRUE(made->global_bridge);
}

// Uses about 6 MiB of stack: more than a thread gets by default on
// Windows, less than the helper thread's 8 MiB.
int deep(int n) {
  volatile char frame[64 * 1024];
  frame[0] = static_cast<char>(n);
  frame[sizeof frame - 1] = static_cast<char>(n);
  if (n == 0) return frame[0];
  const int below = deep(n - 1);  // the frame stays alive across the call
  return below + frame[sizeof frame - 1];
}

TEST(AppConfig, TheHelperThreadHasTheLargeStack) {
  auto made = create_app_context(compiled_page_table(), [](PageTable pages) {
    EXPECT_EQ(deep(96), 96 * 97 / 2);
    return build_app_context(std::move(pages));
  });
  EXPECT_TRUE(made);
}

TEST(AppConfig, AFailedCreationEndsWithCode101) {
  auto made = create_app_context(compiled_page_table(), [](PageTable) {
    return Result<AppContext, std::string>(Err(std::string("the version is not a semantic version")));
  });
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().kind, ContextFailure::Kind::Creation);
  EXPECT_EQ(made.error().exit_code(), 101);
  EXPECT_EQ(made.error().text(),
            "zelm: the generated application context failed during its creation: "
            "the version is not a semantic version");
}

TEST(AppConfig, FailureTextsAndExitCode) {
  const ContextFailure thread{ContextFailure::Kind::ThreadStart, {}};
  EXPECT_EQ(thread.text(), "zelm: unable to create thread with 8MiB stack");
  const ContextFailure creation{ContextFailure::Kind::Creation, "bad version"};
  EXPECT_EQ(creation.text(),
            "zelm: the generated application context failed during its creation: bad version");
  EXPECT_EQ(creation.exit_code(), 101);
}

}  // namespace
}  // namespace zelm::app
