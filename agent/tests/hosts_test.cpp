// The hosts file's managed block: the rewrite as a table of old bytes, host
// list and exact new bytes; the limit; read errors; the write fallbacks.
#include "agent/hosts.h"

#include <gtest/gtest.h>

#include "agent/tests/test_util.h"
#include "tests/support/child.h"
#include "tests/support/hostile_files.h"

namespace zelm::agent {
namespace {

// The three escaped bytes are an en dash in UTF-8, spelled out so that the expected bytes do not
// hang on the source file's encoding. This full line is what gets written; the table shows that a
// line starting with "# >>> zelm" is recognised whatever follows.
const std::string kOpen = "# >>> zelm \xE2\x80\x93 automatisch von zelm verwaltet, nicht bearbeiten";
const std::string kClose = "# <<< zelm";

// Builds the expected block: the open marker, an IPv4 and an IPv6 line for each name, and the
// close marker, so one name gives four lines. Names are used as passed, so callers must give them
// already lower-cased, sorted and without repeats.
std::string block(std::string_view eol, std::initializer_list<std::string_view> names) {
  std::string b = kOpen + std::string(eol);
  for (auto n : names) {
    b += "0.0.0.0 " + std::string(n) + std::string(eol);
    b += ":: " + std::string(n) + std::string(eol);
  }
  return b + kClose + std::string(eol);
}

struct Case {
  const char* what;
  std::optional<std::string> old;  // nullopt: no file
  std::vector<std::string> hosts;
  std::optional<std::string> want;  // nullopt: still no file
  bool changed;
};

TEST(Hosts, RewriteTable) {
  const std::string lf = "\n", crlf = "\r\n";
  const std::vector<Case> cases = {
      {"missing file, empty list: nothing written", std::nullopt, {}, std::nullopt, false},
      {"missing file: four lines ending in CR LF", std::nullopt, {"Example.com "},
       block(crlf, {"example.com"}), true},
      {"kept line, names sorted and each once", "127.0.0.1 localhost\n",
       {"b.example", "a.example", "a.example"},
       "127.0.0.1 localhost\n" + block(lf, {"a.example", "b.example"}), true},
      {"unchanged block: not written", "127.0.0.1 localhost\n" + block(lf, {"a.example"}),
       {"a.example"}, "127.0.0.1 localhost\n" + block(lf, {"a.example"}), false},
      {"two blocks become one at the end",
       "x\n" + block(lf, {"old.example"}) + "y\n# >>> zelm anything\n:: z.example\n# <<< zelm\n",
       {"c.example"}, "x\ny\n" + block(lf, {"c.example"}), true},
      {"a lone close marker is dropped", "a\n# <<< zelm\nb\n", {}, "a\nb\n", true},
      {"markers are found after white space",
       "a\n  # >>> zelm\t\n0.0.0.0 x.example\n \t# <<< zelm  \nb\n", {}, "a\nb\n", true},
      {"an open marker without close drops only the block's own lines after it",
       "a\n# >>> zelm\n0.0.0.0 x.example\n:: x.example\nb\n0.0.0.0 \n:: two words\n"
       "10.0.0.1 nas\nc\n",
       {"y.example"}, "a\nb\n0.0.0.0 \n:: two words\n10.0.0.1 nas\nc\n" + block(lf, {"y.example"}),
       true},
      {"a closed block before an unclosed one",
       block(lf, {"a.example"}) + "u\n# >>> zelm\n:: b.example\nv\n", {}, "u\nv\n", true},
      {"trailing empty lines shrink to one line end", "a\n\n\n\n", {}, "a\n", true},
      {"one final empty line stays", "a\n\nb\n\n", {}, "a\n\nb\n", true},
      {"a missing last line end is added", "a", {}, "a\r\n", true},
      {"CR LF anywhere makes every line CR LF", "a\r\nb\nc\r\r\n", {"d.example"},
       "a\r\nb\r\nc\r\n" + block(crlf, {"d.example"}), true},
      {"empty file, empty list", "", {}, "", false},
      {"refused names are left out, the block goes",
       "a\n" + block(lf, {"x.example"}), {"bad name.example", "localhost", "_x.example", "a..b"},
       "a\n", true},
      {"names are trimmed and lower-cased", "", {"  WWW.Example.ORG\t", "www.example.org"},
       block(crlf, {"www.example.org"}), true},
      {"bytes that are not UTF-8 are kept as they were", "caf\xE9 \xFF\xFE host\n", {},
       "caf\xE9 \xFF\xFE host\n", false},
      {"bytes that are not UTF-8 are kept beside a new block", "caf\xE9 host\r\n", {"a.example"},
       "caf\xE9 host\r\n" + block(crlf, {"a.example"}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zelm::test::TempDir tmp;
    Path hosts = tmp / "hosts";
    // A row without old bytes leaves the path empty, which is different from the row with an empty
    // file.
    if (c.old) test::spit(hosts, *c.old);
    auto r = apply_hosts(hosts, c.hosts);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, c.changed);
    // Compares optionals, so this checks both whether the file exists and its exact bytes.
    EXPECT_EQ(test::slurp(hosts), c.want);
    // Applying the same list again changes nothing.
    auto again = apply_hosts(hosts, c.hosts);
    ASSERT_TRUE(again.ok());
    EXPECT_FALSE(*again);
    EXPECT_EQ(test::slurp(hosts), c.want);
  }
}

TEST(Hosts, AtMostFiveThousandDistinctNames) {
  zelm::test::TempDir tmp;
  Path hosts = tmp / "hosts";
  test::spit(hosts, "127.0.0.1 localhost\n");
  std::vector<std::string> names;
  for (int i = 0; i < 5000; ++i) {
    std::string name = "h";
    name += std::to_string(i);
    name += ".example";
    names.push_back(name);
  }
  // The list now has 5001 entries but 5000 distinct names, so the limit has to be applied after
  // repeats are removed.
  names.push_back("h1.example");  // a repeat does not count

  auto ok = apply_hosts(hosts, names);
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_TRUE(*ok);
  auto written = test::slurp(hosts);
  ASSERT_TRUE(written);
  // One kept line, two markers and two lines for each name make 10003 line ends.
  EXPECT_EQ(std::count(written->begin(), written->end(), '\n'), 1 + 2 + 2 * 5000);

  // The 5001st distinct name refuses the whole list. Nothing is cut down to fit, and the file
  // keeps the bytes of the last good call.
  names.push_back("one-more.example");
  auto refused = apply_hosts(hosts, names);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "zu viele Eintr\u00e4ge (5001)");
  EXPECT_EQ(test::slurp(hosts), written);
}

TEST(Hosts, AFolderInPlaceOfTheFileCannotBeRead) {
  zelm::test::TempDir tmp;
  Path hosts = tmp / "hosts";
  // The folder is given content so that the last check can show it was neither removed nor
  // replaced.
  std::filesystem::create_directories(hosts / "inside");
  auto r = apply_hosts(hosts, std::vector<std::string>{"a.example"});
  ASSERT_FALSE(r.ok());
  // Only the fixed parts of the message are compared, because the code and wording for reading a
  // folder differ between systems.
  EXPECT_EQ(r.error().rfind("hosts nicht lesbar: ", 0), 0u) << r.error();
  EXPECT_NE(r.error().find("(os error "), std::string::npos) << r.error();
  EXPECT_TRUE(std::filesystem::is_directory(hosts / "inside"));
}

// The real file operations, with the replace refused and the direct write
// failing after it wrote `cut` bytes, as a full disk would.
class FailingIo : public HostsFileIo {
 public:
  std::optional<std::size_t> fail_direct_after;  // nullopt: direct write works
  int direct_writes = 0;

  Result<void, os::OsError> replace(const os::Path&, std::string_view) override {
    return Err(os::os_error_from_code(kReplaceCode));
  }
  Result<void, os::OsError> write_in_place(const os::Path& path, std::string_view bytes) override {
    ++direct_writes;
    // Only the first direct write fails. Later ones go through, so apply_hosts can put the old
    // bytes back through this same object after the cut write.
    if (fail_direct_after && direct_writes == 1) {
      (void)HostsFileIo::write_in_place(path, bytes.substr(0, *fail_direct_after));
      return Err(os::os_error_from_code(kDirectCode));
    }
    return HostsFileIo::write_in_place(path, bytes);
  }

  // The two codes differ so that a test can tell which failure stands where in the combined
  // message.
  static constexpr int kReplaceCode = 16;  // busy / device in use
  static constexpr int kDirectCode = 28;   // no space left / sector not found
};

TEST(Hosts, FallsBackToWritingInPlace) {
  zelm::test::TempDir tmp;
  Path hosts = tmp / "hosts";
  test::spit(hosts, "127.0.0.1 localhost\n");
  // With `fail_direct_after` unset, only the replace is refused and the first direct write
  // succeeds.
  FailingIo io;
  auto r = apply_hosts(hosts, std::vector<std::string>{"a.example"}, io);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(*r);
  EXPECT_EQ(test::slurp(hosts), "127.0.0.1 localhost\n" + block("\n", {"a.example"}));
}

TEST(Hosts, AFailedDirectWriteLeavesTheOldBytes) {
  zelm::test::TempDir tmp;
  Path hosts = tmp / "hosts";
  const std::string old = "127.0.0.1 localhost\n# mine\n";
  test::spit(hosts, old);
  FailingIo io;
  // The first write leaves just "127.0" in the file, so the old text can only be there at the end
  // if it was written back.
  io.fail_direct_after = 5;
  auto r = apply_hosts(hosts, std::vector<std::string>{"a.example"}, io);
  ASSERT_FALSE(r.ok());
  // The direct write's error comes first and the earlier replace error follows in brackets, so
  // neither cause is lost.
  EXPECT_EQ(r.error(), "hosts nicht schreibbar: " +
                           os::os_error_from_code(FailingIo::kDirectCode).text() + " (" +
                           os::os_error_from_code(FailingIo::kReplaceCode).text() + ")");
  EXPECT_EQ(test::slurp(hosts), old);
}

TEST(Hosts, AFailedDirectWriteOfANewFileLeavesNoFile) {
  zelm::test::TempDir tmp;
  Path hosts = tmp / "hosts";
  FailingIo io;
  io.fail_direct_after = 5;
  // There are no old bytes to restore here, so undoing the cut write means removing the file it
  // began.
  auto r = apply_hosts(hosts, std::vector<std::string>{"a.example"}, io);
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(std::filesystem::exists(hosts));
}

TEST(Hosts, ALinkedHostsFileHasItsTargetReplacedWithItsMode) {
  zelm::test::TempDir tmp;
  std::filesystem::create_directories(tmp / "etc-real");
  const Path real = tmp / "etc-real" / "hosts";
  test::spit(real, "127.0.0.1 localhost\n");
  namespace fs = std::filesystem;
  const bool posix = Path::preferred_separator == '/';
  // Owner read and write plus group read, without access for others: a replacement file created
  // with common default rights would not match it.
  const auto mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  if (posix) fs::permissions(real, mode);
  const Path hosts = tmp / "hosts";
  // The link's target is relative and counts from the link's own folder, not from the current one.
  // Where links cannot be made, the returned reason skips the test.
  if (auto why = zelm::test::make_link(Path("etc-real") / "hosts", hosts); !why.empty()) {
    GTEST_SKIP() << why;
  }
  auto r = apply_hosts(hosts, std::vector<std::string>{"a.example"});
  ASSERT_TRUE(r.ok()) << r.error();
  // symlink_status looks at the link itself; plain status would follow it and report the target.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(hosts))) << "the link stays";
  EXPECT_EQ(test::slurp(real), "127.0.0.1 localhost\n" + block("\n", {"a.example"}));
  if (posix) {
    EXPECT_EQ(fs::status(real).permissions() & fs::perms::mask, mode);
  }
}

TEST(Hosts, LineEndingOfAText) {
  // Without any LF the answer is CR LF, and a CR alone does not count as a line end. One CR LF
  // anywhere wins over plain LFs, even over those before it.
  EXPECT_EQ(detect_eol(""), "\r\n");
  EXPECT_EQ(detect_eol("a"), "\r\n");
  EXPECT_EQ(detect_eol("a\rb"), "\r\n");
  EXPECT_EQ(detect_eol("a\nb"), "\n");
  EXPECT_EQ(detect_eol("a\nb\r\nc"), "\r\n");
}

}  // namespace
}  // namespace zelm::agent
