// Files: whole reads with "not found" told apart from other failures,
// writes and replacement byte for byte, folders, UTF-8 paths, error texts.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "platform/file.h"
#include "tests/support/child.h"

namespace zelm::os {
namespace {

using test::TempDir;

// A failed read is recorded as a test failure but does not end the test. An absent file is no
// failure here, which lets callers compare with "<absent>" to check that a file is gone.
std::string slurp(const Path& p) {
  auto r = read_file(p);
  EXPECT_TRUE(r) << r.error().text();
  if (!r || !r->has_value()) return "<absent>";
  return **r;
}

TEST(ReadFile, NotFoundCasesAreAbsent) {
  TempDir tmp;
  ASSERT_TRUE(write_file(tmp / "plain", "x", false));
  const struct {
    const char* what;
    Path path;
  } cases[] = {
      {"missing file", tmp / "missing.json"},
      {"missing folder", tmp / "no-folder" / "state.json"},
      {"missing folders", tmp / "a" / "b" / "c.json"},
  };
  for (const auto& c : cases) {
    auto r = read_file(c.path);
    // Absence is a success without a value. A missing parent folder has to give the same answer as
    // a missing file, although Windows reports the two with different codes.
    ASSERT_TRUE(r) << c.what << ": " << r.error().text();
    EXPECT_FALSE(r->has_value()) << c.what;
  }
}

TEST(ReadFile, FolderIsAnErrorNotAbsent) {
  TempDir tmp;
  ASSERT_TRUE(create_dirs(tmp / "dir"));
  auto r = read_file(tmp / "dir");
  ASSERT_FALSE(r);
  // If a folder were reported as not found, a caller would take something that exists but cannot
  // be read for an absent file.
  EXPECT_FALSE(r.error().is_not_found());
  EXPECT_NE(r.error().code, 0);
}

TEST(ReadFileBounded, OnlyARegularFileUpToTheLimit) {
  TempDir tmp;
  // Files of 100 and 101 bytes pin the limit as inclusive: the first is read whole, the second is
  // an error and not a shortened text.
  constexpr std::size_t kLimit = 100;
  ASSERT_TRUE(write_file(tmp / "at-limit", std::string(kLimit, 'a'), false));
  ASSERT_TRUE(write_file(tmp / "above", std::string(kLimit + 1, 'a'), false));
  ASSERT_TRUE(write_file(tmp / "empty", "", false));
  ASSERT_TRUE(create_dirs(tmp / "dir"));
  const struct {
    const char* what;
    Path path;
    std::optional<std::string> read;  // none: an error
  } cases[] = {
      {"at the limit", tmp / "at-limit", std::string(kLimit, 'a')},
      {"empty", tmp / "empty", std::string()},
      {"one byte above", tmp / "above", std::nullopt},
      {"a folder", tmp / "dir", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = read_file_bounded(c.path, kLimit);
    if (c.read) {
      ASSERT_TRUE(r) << r.error().text();
      // Both sides are optionals, so the empty file must give a present, empty string; an absent
      // result would not be equal.
      EXPECT_EQ(*r, c.read);
    } else {
      ASSERT_FALSE(r);
      EXPECT_FALSE(r.error().is_not_found());
    }
  }
  // The bounded read keeps the rule of read_file: a missing file is a success without a value,
  // while the folder and the oversized file above are errors.
  auto missing = read_file_bounded(tmp / "missing", kLimit);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
}

TEST(WriteFile, BytesRoundTripUnchanged) {
  TempDir tmp;
  std::string bytes;
  // Every byte value occurs once, zero included, and mixed line ends follow. A write or read in
  // text mode, or one that stops at a zero byte, would change the content.
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  bytes += "\r\n\n\r";
  bytes += std::string(200000, 'z');  // more than one read chunk
  for (bool flush : {false, true}) {
    ASSERT_TRUE(write_file(tmp / "f", bytes, flush));
    EXPECT_EQ(slurp(tmp / "f"), bytes);
  }
  ASSERT_TRUE(write_file(tmp / "f", "", true));  // emptied, still present
  EXPECT_EQ(slurp(tmp / "f"), "");
}

TEST(RenameReplace, ReplacesTargetAndFailsOntoNonEmptyFolder) {
  TempDir tmp;
  ASSERT_TRUE(write_file(tmp / "new", "new", true));
  ASSERT_TRUE(write_file(tmp / "target", "old", true));
  ASSERT_TRUE(rename_replace(tmp / "new", tmp / "target"));
  EXPECT_EQ(slurp(tmp / "target"), "new");
  EXPECT_EQ(slurp(tmp / "new"), "<absent>");

  ASSERT_TRUE(create_dirs(tmp / "folder"));
  ASSERT_TRUE(write_file(tmp / "folder" / "inside", "kept", false));
  ASSERT_TRUE(write_file(tmp / "src", "src", false));
  // A failed replacement must leave both sides as they were, so the file inside the folder and the
  // source are each read back.
  auto r = rename_replace(tmp / "src", tmp / "folder");
  ASSERT_FALSE(r);
  EXPECT_EQ(slurp(tmp / "folder" / "inside"), "kept");
  EXPECT_EQ(slurp(tmp / "src"), "src");
}

TEST(RenameReplace, WaitsOutAnotherHandleOnTheTarget) {
  // Without a rename by handle (older Windows) an open target blocks the
  // rename until it is closed; elsewhere it is replaced at once.
  TempDir tmp;
  ASSERT_TRUE(write_file(tmp / "target", "old", true));
  ASSERT_TRUE(write_file(tmp / "new", "new", true));
  auto holder = FileLock::acquire(tmp / "target", LockWait{});  // an open handle, shared read/write/delete
  ASSERT_TRUE(holder) << holder.error().text();
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    holder->release();
  });
  auto r = rename_replace(tmp / "new", tmp / "target", RenameRetry::WhileHeld);
  closer.join();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(slurp(tmp / "target"), "new");
  EXPECT_EQ(slurp(tmp / "new"), "<absent>");
}

TEST(RemoveFile, MissingIsFine) {
  TempDir tmp;
  ASSERT_TRUE(write_file(tmp / "f", "x", false));
  EXPECT_TRUE(remove_file(tmp / "f"));
  EXPECT_EQ(slurp(tmp / "f"), "<absent>");
  EXPECT_TRUE(remove_file(tmp / "f"));
}

TEST(CreateDirs, ParentsExistingAndBlocked) {
  TempDir tmp;
  // The count of folders made, guarded or not: what the caller must flush.
  for (const Unlinked unlinked : {Unlinked{0}, Unlinked{2}}) {
    SCOPED_TRACE(unlinked);
    const Path top = tmp / ("top" + std::to_string(unlinked));
    std::size_t made = 0;
    EXPECT_TRUE(create_dirs(top / "b" / "c", unlinked, &made));
    EXPECT_EQ(made, 3u);
    made = 0;
    EXPECT_TRUE(create_dirs(top / "b" / "c", unlinked, &made));
    EXPECT_EQ(made, 0u);
    EXPECT_TRUE(create_dirs(top / "b" / "d", unlinked, &made));
    EXPECT_EQ(made, 1u);
  }
  EXPECT_TRUE(create_dirs(tmp / "a" / "b" / "c"));
  EXPECT_TRUE(create_dirs(tmp / "a" / "b" / "c"));
  EXPECT_TRUE(create_dirs(tmp.path()));
  ASSERT_TRUE(write_file(tmp / "a" / "b" / "c" / "ok", "x", false));

  ASSERT_TRUE(write_file(tmp / "file", "x", false));
  EXPECT_FALSE(create_dirs(tmp / "file"));
  EXPECT_FALSE(create_dirs(tmp / "file" / "sub"));
}

TEST(Paths, Utf8NamesAndSystemSeparators) {
  TempDir tmp;
  // The literal is split after \x9f because the following "e" is a hex digit and would otherwise
  // be read as part of the escape.
  const std::string name = "Gr\xc3\xb6\xc3\x9f" "e-\xe2\x82\xac.json";  // "Größe-€.json"
  const Path p = tmp.path() / path_from_utf8(name);
  ASSERT_TRUE(write_file(p, "x", false));
  EXPECT_EQ(slurp(tmp.path() / path_from_utf8(name)), "x");
  bool listed = false;
  // Reading the file back by the same name would also work if both conversions were wrong in the
  // same way, so the folder listing is checked for the real name.
  for (const auto& e : std::filesystem::directory_iterator(tmp.path())) {
    listed |= path_text(e.path().filename()) == name;
  }
  EXPECT_TRUE(listed) << "the file's name on disk is not the UTF-8 name";

  std::string expected = "core/zelm-core/state.json";
  // The expected text has backslashes on Windows and stays unchanged on Linux, since path_text is
  // to give the system's own separators.
  for (char& c : expected) {
    if (c == '/') c = static_cast<char>(Path::preferred_separator);
  }
  EXPECT_EQ(path_text(path_from_utf8("core/zelm-core/state.json")), expected);
}

TEST(OsErrorText, SystemMessageThenCode) {
  // Code 2 means "file not found" on both systems.
  const OsError e = os_error_from_code(2);
  EXPECT_EQ(e.code, 2);
  EXPECT_TRUE(e.is_not_found());
  ASSERT_FALSE(e.message.empty());
  // System messages on Windows can end in a line break, which would split the text before the code
  // that text() appends.
  EXPECT_NE(e.message.back(), '\n');
  EXPECT_NE(e.message.back(), '\r');
  EXPECT_NE(e.message.find_first_not_of(' '), std::string::npos);
  EXPECT_EQ(e.text(), e.message + " (os error 2)");

  TempDir tmp;
  auto r = read_file(tmp / "dir-missing" / "x");
  ASSERT_TRUE(r);
  ASSERT_TRUE(create_dirs(tmp / "dir"));
  auto failed = read_file(tmp / "dir");
  ASSERT_FALSE(failed);
  // The pattern wants one line with some message and a code that does not start with 0, so an
  // error that lost its system code fails.
  EXPECT_TRUE(std::regex_match(failed.error().text(), std::regex("[^\r\n]+ \\(os error [1-9][0-9]*\\)")))
      << failed.error().text();
}

}  // namespace
}  // namespace zelm::os
