// The common log: line form, rotation above 1,000,000 bytes, the copy to
// standard error.
#include "agent/log.h"

#include <gtest/gtest.h>

#include "agent/data_dir.h"
#include "agent/tests/test_util.h"
#include "agent/texts.h"
#include "tests/support/child.h"
#include "tests/support/hostile_files.h"

namespace zelm::agent {
namespace {

using test::ScopedEnv;

// Whether `text` is exactly the line of one entry written between the two
// times.
testing::AssertionResult is_entry(std::string_view text, std::int64_t from, std::int64_t to,
                                  std::string_view category, std::string_view message) {
  // The index of the first character that is no digit is also the length of the leading time: 10
  // for "1767225600 [dienst] ...". It is 0 when the text starts with something else, and npos when
  // the text is empty or digits alone.
  std::size_t digits = text.find_first_not_of("0123456789");
  if (digits == 0 || digits == std::string_view::npos) {
    return testing::AssertionFailure() << "no time in \"" << text << "\"";
  }
  std::int64_t at = std::stoll(std::string(text.substr(0, digits)));
  if (at < from || at > to) return testing::AssertionFailure() << "time " << at;
  // The wanted line is built with the time found in the text, so the comparison covers all the
  // rest at once: brackets, spaces, message and newline. A second line after the entry fails it
  // too.
  std::string want = format_log_line(at, category, message);
  if (text != want) {
    return testing::AssertionFailure() << "\"" << text << "\" is not \"" << want << "\"";
  }
  return testing::AssertionSuccess();
}

TEST(Log, AppendsOneLinePerEntry) {
  zelm::test::TempDir tmp;
  ScopedEnv quiet("ZELM_LOG_STDERR", std::nullopt);
  // The clock is read on both sides of the calls, so an entry may bear either second when the test
  // runs across a change of second.
  std::int64_t before = unix_now();
  log_line(tmp.path(), kLogService, "Dienst gestoppt.");
  log_line(tmp.path(), kLogTray, "zweite \"Zeile\"\tungefiltert");
  std::int64_t after = unix_now();

  auto text = test::slurp(tmp / "zelm.log");
  ASSERT_TRUE(text);
  // The cut falls after the newline, which belongs to the first entry. Without a newline npos + 1
  // wraps to 0, the first part is empty, and is_entry fails it for having no time.
  std::size_t cut = text->find('\n') + 1;
  EXPECT_TRUE(is_entry(text->substr(0, cut), before, after, "dienst", "Dienst gestoppt."));
  EXPECT_TRUE(is_entry(text->substr(cut), before, after, "tray",
                       "zweite \"Zeile\"\tungefiltert"));
  // is_entry takes its expectation from format_log_line, so the form itself is pinned here once
  // against a literal.
  EXPECT_EQ(format_log_line(1767225600, kLogService, "Dienst gestoppt."),
            "1767225600 [dienst] Dienst gestoppt.\n");
}

TEST(Log, RotatesOnlyAboveAMillionBytes) {
  struct Case {
    std::size_t size;
    bool rotated;
  };
  for (Case c : {Case{1'000'000, false}, Case{1'000'001, true}}) {
    SCOPED_TRACE(c.size);
    zelm::test::TempDir tmp;
    ScopedEnv quiet("ZELM_LOG_STDERR", std::nullopt);
    const std::string big(c.size, 'x');
    test::spit(tmp / "zelm.log", big);
    // An older generation is already there: a rotation has to replace it, and an append has to
    // leave it as it is.
    test::spit(tmp / "zelm.log.1", "older generation");
    std::int64_t before = unix_now();
    log_line(tmp.path(), kLogSetup, "m");
    std::int64_t after = unix_now();

    auto log = test::slurp(tmp / "zelm.log");
    auto old = test::slurp(tmp / "zelm.log.1");
    ASSERT_TRUE(log && old);
    if (c.rotated) {
      EXPECT_EQ(*old, big);
      EXPECT_TRUE(is_entry(*log, before, after, "setup", "m"));
    } else {
      EXPECT_EQ(*old, "older generation");
      // An assertion that ends the test, because substr further down throws when its start lies
      // past the end of the text.
      ASSERT_GT(log->size(), big.size());
      EXPECT_EQ(log->substr(0, big.size()), big);
      EXPECT_TRUE(is_entry(log->substr(big.size()), before, after, "setup", "m"));
    }
  }
}

TEST(Log, AnUnwritableFolderLosesTheLineQuietly) {
  zelm::test::TempDir tmp;
  ScopedEnv quiet("ZELM_LOG_STDERR", std::nullopt);
  log_line(tmp / "missing" / "folder", kLogService, "verloren");
  EXPECT_FALSE(std::filesystem::exists(tmp / "missing"));
}

TEST(Log, CopiesToStandardErrorWhenTheVariableExists) {
  zelm::test::TempDir tmp;
  {
    ScopedEnv on("ZELM_LOG_STDERR", "");  // an empty value counts
    std::int64_t before = unix_now();
    testing::internal::CaptureStderr();
    log_line(tmp / "missing", kLogTray, "auch ohne Datei");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(is_entry(err, before, unix_now(), "tray", "auch ohne Datei"));
  }
  {
    ScopedEnv off("ZELM_LOG_STDERR", std::nullopt);
    testing::internal::CaptureStderr();
    log_line(tmp.path(), kLogTray, "nur Datei");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
}

TEST(Log, AFifoOrALinkInPlaceOfTheLogLosesTheLineWithoutWaiting) {
  zelm::test::TempDir tmp;
  ScopedEnv quiet("ZELM_LOG_STDERR", std::nullopt);
  // The folder of the link's target exists, so an open that followed the link could create "file"
  // there. Its absence afterwards shows that nothing was written through the link.
  std::filesystem::create_directories(tmp / "elsewhere");
  if (auto why = zelm::test::make_link(tmp / "elsewhere" / "file", tmp / "zelm.log"); !why.empty()) {
    GTEST_SKIP() << why;
  }
  log_line(tmp.path(), kLogService, "x");
  EXPECT_FALSE(std::filesystem::exists(tmp / "elsewhere" / "file"));
  // This removes the link itself, which frees the name for the FIFO.
  std::filesystem::remove(tmp / "zelm.log");
  if (auto why = zelm::test::make_fifo(tmp / "zelm.log"); !why.empty()) GTEST_SKIP() << why;
  log_line(tmp.path(), kLogService, "y");  // an open that waited for a reader would hang here
}

}  // namespace
}  // namespace zelm::agent
