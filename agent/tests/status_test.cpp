// The status files: written compact and whole, read back, and every kind of
// failure reads as nothing. (The record rules themselves are checked by the
// docs fixtures.)
#include "agent/status.h"

#include <gtest/gtest.h>

#include "agent/tests/test_util.h"
#include "agent/write_atomic.h"
#include "tests/support/child.h"

namespace zelm::agent {
namespace {

// Each test works in its own temporary folder and drives the write and read functions for the
// service status, the tray status and the marker against real files. Exact text comparisons fix
// the field order and spelling of the JSON, while comparing the record read back shows that no
// field is lost. Bad input has to give std::nullopt, and a target that cannot be replaced has to
// make the write report failure.
TEST(Status, ServiceStatusIsWrittenCompactAndReadBack) {
  zelm::test::TempDir tmp;
  const Path path = tmp / "data" / "service.json";
  ServiceStatus s{4120, 1767225600, "0.1.0", true, 6, std::nullopt, 2, false};
  ASSERT_TRUE(write_service_status(path, s));
  EXPECT_EQ(test::slurp(path),
            "{\"pid\":4120,\"at\":1767225600,\"version\":\"0.1.0\",\"active\":true,\"hosts\":6,"
            "\"hosts_error\":null,\"killed_total\":2,\"shutdown\":false}");
  EXPECT_EQ(read_service_status(path), s);
  EXPECT_FALSE(std::filesystem::exists(atomic_temp_path(path)));

  // The second write replaces an existing file, and hosts_error now holds non-ASCII text instead
  // of null.
  s.hosts_error = "zu viele Eintr\u00e4ge (5001)";
  s.shutdown = true;
  ASSERT_TRUE(write_service_status(path, s));
  EXPECT_EQ(read_service_status(path), s);
}

TEST(Status, TrayStatusAndMarkerRoundTrip) {
  zelm::test::TempDir tmp;
  TrayStatus t{77, 1767225600, 1};
  ASSERT_TRUE(write_tray_status(tmp / "tray.json", t));
  EXPECT_EQ(test::slurp(tmp / "tray.json"), "{\"pid\":77,\"at\":1767225600,\"session\":1}");
  EXPECT_EQ(read_tray_status(tmp / "tray.json"), t);

  Marker m{{"p1", "p2"}, 1767220000};
  ASSERT_TRUE(write_marker(tmp / "running.json", m));
  EXPECT_EQ(test::slurp(tmp / "running.json"),
            "{\"profile_ids\":[\"p1\",\"p2\"],\"boot\":1767220000}");
  EXPECT_EQ(read_marker(tmp / "running.json"), m);
}

TEST(Status, EveryFailureReadsAsNothing) {
  zelm::test::TempDir tmp;
  EXPECT_EQ(read_service_status(tmp / "missing.json"), std::nullopt);
  std::filesystem::create_directories(tmp / "folder.json");
  EXPECT_EQ(read_service_status(tmp / "folder.json"), std::nullopt);
  // In order: an empty file, a record without killed_total, one cut off before its closing brace,
  // and one behind a UTF-8 byte order mark.
  const std::vector<std::string> bad = {
      "",
      "{\"pid\":1,\"at\":2,\"version\":\"0.1.0\",\"active\":true,\"hosts\":0,\"hosts_error\":null}",
      "{\"pid\":1,\"at\":2,\"version\":\"0.1.0\",\"active\":true,\"hosts\":0,\"killed_total\":0",
      "\xEF\xBB\xBF{\"pid\":1,\"at\":2,\"version\":\"0.1.0\",\"active\":true,\"hosts\":0,"
      "\"killed_total\":0}",
  };
  for (const std::string& text : bad) {
    test::spit(tmp / "service.json", text);
    EXPECT_EQ(read_service_status(tmp / "service.json"), std::nullopt) << text;
  }
  // Valid JSON, but profile_ids is absent, so boot alone does not make a marker.
  test::spit(tmp / "running.json", "{\"boot\":5}");
  EXPECT_EQ(read_marker(tmp / "running.json"), std::nullopt);
}

TEST(Status, AWriteThatFailsGivesTheErrorAndChangesNothing) {
  zelm::test::TempDir tmp;
  // A folder with content cannot be replaced by renaming a file onto it, which forces the failure.
  std::filesystem::create_directories(tmp / "service.json" / "inside");
  EXPECT_FALSE(write_service_status(tmp / "service.json", ServiceStatus{}));
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "service.json" / "inside"));
}

}  // namespace
}  // namespace zelm::agent
