// The document store's files across threads and processes: the lock's
// exclusion, no lost update under the lock, crash safety of the atomic
// replacement, and the paths and texts of its errors.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <random>
#include <regex>
#include <thread>

#include "core/store/store.h"
#include "platform/random.h"
#include "tests/support/child.h"
#include "tests/support/hostile_files.h"

namespace zelm::store {
namespace {

using namespace std::chrono_literals;
using test::spawn_child;
using test::TempDir;

constexpr std::string_view kDoc = "doc.json";
constexpr auto kLongWait = 60s;     // for things that must happen (a child starting under wine)
constexpr auto kExclusionWait = 300ms;  // how long a blocked lock must stay blocked

// Polls `pred` until it holds or `timeout` passes.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds timeout = kLongWait) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

bool file_present(const Path& p) {
  auto r = os::read_file(p);
  return r.ok() && r->has_value();
}

// Kills and reaps a child when a test ends early.
struct ChildGuard {
  os::Child& child;
  ~ChildGuard() {
    (void)child.kill();
    (void)child.wait();
  }
};

// Content that tells whether it is complete: a generation number, a length
// that varies with it, a body derived from both, and an end mark.
std::string make_content(std::uint64_t gen) {
  const std::size_t len = 1000 + (gen * 7919) % 60000;
  std::string out = "gen=" + std::to_string(gen) + ";len=" + std::to_string(len) + ";";
  for (std::size_t i = 0; i < len; ++i) out.push_back(static_cast<char>('a' + (gen + i) % 26));
  out += ";end";
  return out;
}

// The generation of a complete content, or -1 when it is not one.
long long parse_content(const std::string& s) {
  unsigned long long gen = 0;
  std::size_t len = 0;
  if (std::sscanf(s.c_str(), "gen=%llu;len=%zu;", &gen, &len) != 2) return -1;
  return s == make_content(gen) ? static_cast<long long>(gen) : -1;
}

// --- child processes ----------------------------------------------------------

// Takes the lock, writes `held` beside it, keeps it until `go` appears.
ZELM_CHILD(hold_lock) {
  const Path dir = os::path_from_utf8(args.at(0));
  auto lock = lock_store(dir);
  if (!lock) return 2;
  if (!store_atomic(dir, "held", "1")) return 3;
  while (!file_present(dir / "go")) std::this_thread::sleep_for(5ms);
  unlock_store(*lock);
  return 0;
}

// Writes `waiting`, waits for the lock, then writes `got`.
ZELM_CHILD(take_lock) {
  const Path dir = os::path_from_utf8(args.at(0));
  if (!store_atomic(dir, "waiting", "1")) return 4;
  auto lock = lock_store(dir);
  if (!lock) return 2;
  if (!store_atomic(dir, "got", "1")) return 3;
  unlock_store(*lock);
  return 0;
}

// n read-increment-replace cycles of `counter`, each under the lock.
ZELM_CHILD(increment) {
  const Path dir = os::path_from_utf8(args.at(0));
  const int n = std::stoi(args.at(1));
  for (int i = 0; i < n; ++i) {
    auto lock = lock_store(dir);
    if (!lock) {
      std::fprintf(stderr, "%s\n", lock.error().text().c_str());
      return 2;
    }
    auto cur = read_store_file(dir, "counter");
    if (!cur) return 3;
    const long value = cur->has_value() ? std::stol(**cur) : 0;
    auto w = store_atomic(dir, "counter", std::to_string(value + 1));
    if (!w) {
      std::fprintf(stderr, "%s\n", w.error().text().c_str());
      return 4;
    }
    unlock_store(*lock);
  }
  return 0;
}

// Exit code of replace_loop when a replacement failed (a kill gives another).
constexpr int kReplaceFailed = 4;

// Replaces kDoc with the next generation, forever, until killed.
ZELM_CHILD(replace_loop) {
  const Path dir = os::path_from_utf8(args.at(0));
  auto cur = read_store_file(dir, kDoc);
  if (!cur || !cur->has_value()) return 2;
  long long gen = parse_content(**cur);
  if (gen < 0) return 3;
  for (;;) {
    ++gen;
    auto w = store_atomic(dir, kDoc, make_content(static_cast<std::uint64_t>(gen)));
    if (!w) {
      std::fprintf(stderr, "%s\n", w.error().text().c_str());
      return kReplaceFailed;
    }
  }
}

// --- folder and lock ----------------------------------------------------------

TEST(StoreDir, CreatesFolderWithParentsAndAcceptsAnExistingOne) {
  TempDir tmp;
  const Path dir = tmp / "data" / "core" / std::string(kStoreFolderName);
  ASSERT_TRUE(create_store_dir(dir));
  ASSERT_TRUE(create_store_dir(dir));
  ASSERT_TRUE(store_atomic(dir, kDoc, "x"));
}

TEST(StoreDir, FileInTheWayFailsNamingTheFolder) {
  TempDir tmp;
  ASSERT_TRUE(store_atomic(tmp.path(), "core", "not a folder"));
  const Path dir = tmp / "core" / std::string(kStoreFolderName);
  auto r = create_store_dir(dir);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, StorageError::Kind::Io);
  EXPECT_EQ(r.error().path, os::path_text(dir));
}

TEST(StoreLock, LockFileIsEmptyAndStaysAfterRelease) {
  TempDir tmp;
  auto lock = lock_store(tmp.path());
  ASSERT_TRUE(lock);
  EXPECT_TRUE(lock->held());
  unlock_store(*lock);
  EXPECT_FALSE(lock->held());
  auto content = read_store_file(tmp.path(), kLockFileName);
  ASSERT_TRUE(content && content->has_value());
  EXPECT_EQ(**content, "");
}

TEST(StoreLock, SecondHandleInSameProcessWaitsUntilRelease) {
  TempDir tmp;
  auto first = lock_store(tmp.path());
  ASSERT_TRUE(first);
  std::atomic<bool> got{false};
  std::thread second([&] {
    auto lock = lock_store(tmp.path());
    got = lock.ok();
    if (lock) unlock_store(*lock);
  });
  std::this_thread::sleep_for(kExclusionWait);
  EXPECT_FALSE(got) << "a second handle took the lock while the first held it";
  unlock_store(*first);
  second.join();
  EXPECT_TRUE(got);
}

TEST(StoreLock, HolderInAnotherProcessExcludesThisOne) {
  TempDir tmp;
  auto child = spawn_child("hold_lock", {os::path_text(tmp.path())});
  ASSERT_TRUE(child) << child.error().text();
  ChildGuard guard{*child};
  ASSERT_TRUE(eventually([&] { return file_present(tmp / "held"); }));

  std::atomic<bool> got{false};
  std::thread waiter([&] {
    auto lock = lock_store(tmp.path());
    got = lock.ok();
  });
  std::this_thread::sleep_for(kExclusionWait);
  EXPECT_FALSE(got) << "this process took the lock while the child held it";
  const bool go = store_atomic(tmp.path(), "go", "1").ok();
  if (!go) (void)child->kill();  // frees the waiter
  waiter.join();
  ASSERT_TRUE(go);
  EXPECT_TRUE(got);
  EXPECT_EQ(*child->wait(), 0);
}

TEST(StoreLock, WaitingProcessGetsTheLockWhenThisOneReleases) {
  TempDir tmp;
  auto lock = lock_store(tmp.path());
  ASSERT_TRUE(lock);
  auto child = spawn_child("take_lock", {os::path_text(tmp.path())});
  ASSERT_TRUE(child) << child.error().text();
  ChildGuard guard{*child};
  ASSERT_TRUE(eventually([&] { return file_present(tmp / "waiting"); }));
  std::this_thread::sleep_for(kExclusionWait);
  EXPECT_FALSE(file_present(tmp / "got")) << "the child took the lock while this process held it";
  unlock_store(*lock);
  EXPECT_EQ(*child->wait(), 0);
  EXPECT_TRUE(file_present(tmp / "got"));
}

TEST(StoreLock, KilledHolderLeavesTheLockFree) {
  TempDir tmp;
  auto child = spawn_child("hold_lock", {os::path_text(tmp.path())});
  ASSERT_TRUE(child) << child.error().text();
  ChildGuard guard{*child};
  ASSERT_TRUE(eventually([&] { return file_present(tmp / "held"); }));
  ASSERT_TRUE(child->kill());
  ASSERT_TRUE(child->wait());
  auto got = std::async(std::launch::async, [&] { return lock_store(tmp.path()).ok(); });
  ASSERT_EQ(got.wait_for(kLongWait), std::future_status::ready) << "the dead holder's lock stayed";
  EXPECT_TRUE(got.get());
}

TEST(StoreLock, TwoProcessesIncrementingUnderTheLockLoseNoUpdate) {
  TempDir tmp;
  constexpr int kCycles = 500;
  auto a = spawn_child("increment", {os::path_text(tmp.path()), std::to_string(kCycles)});
  ASSERT_TRUE(a) << a.error().text();
  ChildGuard guard_a{*a};
  auto b = spawn_child("increment", {os::path_text(tmp.path()), std::to_string(kCycles)});
  ASSERT_TRUE(b) << b.error().text();
  ChildGuard guard_b{*b};
  EXPECT_EQ(*a->wait(), 0);
  EXPECT_EQ(*b->wait(), 0);
  auto count = read_store_file(tmp.path(), "counter");
  ASSERT_TRUE(count && count->has_value());
  EXPECT_EQ(**count, std::to_string(2 * kCycles));
}

// A user may hold `.lock` for good: a wait for it ends at the deadline of
// the thread's scope with the system's time-out text, and a later try gets
// the lock once it is free.
TEST(StoreLockWait, HolderInAnotherProcessMakesTheWaitTimeOutAndTheNextTrySucceed) {
  TempDir tmp;
  auto child = spawn_child("hold_lock", {os::path_text(tmp.path())});
  ASSERT_TRUE(child) << child.error().text();
  ChildGuard guard{*child};
  ASSERT_TRUE(eventually([&] { return file_present(tmp / "held"); }));

  const auto start = std::chrono::steady_clock::now();
  {
    const LockWaitScope bound(start + 300ms);
    auto lock = lock_store(tmp.path());
    ASSERT_FALSE(lock) << "took the lock the child holds";
    EXPECT_EQ(lock.error().kind, StorageError::Kind::Io);
    EXPECT_EQ(lock.error().path, os::path_text(tmp / std::string(kLockFileName)));
    EXPECT_EQ(lock.error().cause, os::timed_out_error().text());
  }
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 300ms);
  EXPECT_LT(waited, 2s);

  ASSERT_TRUE(store_atomic(tmp.path(), "go", "1"));
  EXPECT_EQ(*child->wait(), 0);
  auto again = lock_store(tmp.path());
  EXPECT_TRUE(again) << again.error().text();
}

TEST(StoreLockWait, StopRequestEndsTheWaitAtOnce) {
  TempDir tmp;
  auto held = lock_store(tmp.path());
  ASSERT_TRUE(held);
  std::stop_source stop;
  auto waiter = std::async(std::launch::async, [&] {
    const LockWaitScope bound(std::chrono::steady_clock::now() + kLongWait, stop.get_token());
    return lock_store(tmp.path());
  });
  std::this_thread::sleep_for(kExclusionWait);
  ASSERT_EQ(waiter.wait_for(0s), std::future_status::timeout) << "the wait ended before the stop";
  const auto asked = std::chrono::steady_clock::now();
  stop.request_stop();
  const bool ended = waiter.wait_for(2s) == std::future_status::ready;
  if (!ended) unlock_store(*held);  // frees the waiter
  ASSERT_TRUE(ended) << "the stop did not end the wait";
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
  auto got = waiter.get();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().cause, os::timed_out_error().text());
}

TEST(StoreLockWait, InnerScopeNeverWaitsLongerThanTheOuterOne) {
  const auto now = std::chrono::steady_clock::now();
  std::stop_source outer_stop;
  const LockWaitScope outer(now + 1s, outer_stop.get_token());
  {
    const LockWaitScope inner(now + 1h);
    const os::LockWait wait = LockWaitScope::current();
    EXPECT_EQ(wait.deadline, now + 1s);
    outer_stop.request_stop();
    EXPECT_TRUE(wait.stop.stop_requested()) << "the outer stop token was dropped";
  }
  EXPECT_LE(LockWaitScope::current().deadline, now + 1s);
}

TEST(StoreLockWait, WithoutAScopeTheWaitIsStillBounded) {
  const auto before = std::chrono::steady_clock::now();
  const os::LockWait wait = LockWaitScope::current();
  EXPECT_LE(wait.deadline, std::chrono::steady_clock::now() + kLockWaitLimit);
  EXPECT_GE(wait.deadline, before + kLockWaitLimit);
}

TEST(StoreLock, MissingStoreFolderFailsNamingTheLockFileWhileReadsSeeAbsent) {
  TempDir tmp;
  const Path dir = tmp / std::string(kStoreFolderName);
  auto lock = lock_store(dir);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().kind, StorageError::Kind::Io);
  EXPECT_EQ(lock.error().path, os::path_text(dir / std::string(kLockFileName)));

  for (std::string_view name : {kConfigFile, kStateFile, kLocalFile, kEventsFile, kPeersFile}) {
    auto r = read_store_file(dir, name);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_FALSE(r->has_value()) << name;
  }
}

// --- atomic replace -----------------------------------------------------------

TEST(StoreAtomic, TempNameIsDotNameDot32HexTmp) {
  TempDir tmp;
  const std::string a = os::path_text(temp_path_for(tmp.path(), kStateFile));
  const std::string b = os::path_text(temp_path_for(tmp.path(), kStateFile));
  const std::string prefix = os::path_text(tmp / ".state.json.");
  ASSERT_EQ(a.substr(0, prefix.size()), prefix);
  EXPECT_TRUE(std::regex_match(a.substr(prefix.size()), std::regex("[0-9a-f]{32}\\.tmp"))) << a;
  EXPECT_NE(a, b);
}

TEST(StoreAtomic, ReplacesContentAndLeavesNoTempFile) {
  TempDir tmp;
  ASSERT_TRUE(store_atomic(tmp.path(), kDoc, "old"));
  const std::string bytes("new\r\n\0binary\xff", 13);
  ASSERT_TRUE(store_atomic(tmp.path(), kDoc, bytes));
  auto r = read_store_file(tmp.path(), kDoc);
  ASSERT_TRUE(r && r->has_value());
  EXPECT_EQ(**r, bytes);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(tmp.path())) {
    names.push_back(e.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{std::string(kDoc)});
}

TEST(StoreAtomic, FailedRenameLeavesTargetAndRemovesTemp) {
  TempDir tmp;
  // A non-empty folder at the target's name cannot be replaced by a file.
  const Path target = tmp / std::string(kDoc);
  ASSERT_TRUE(create_store_dir(target));
  ASSERT_TRUE(store_atomic(target, "inside", "kept"));

  auto r = store_atomic(tmp.path(), kDoc, "new content");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, StorageError::Kind::Io);
  EXPECT_EQ(r.error().path, os::path_text(target));
  EXPECT_EQ(r.error().text().rfind("io error at " + os::path_text(target) + ": ", 0), 0u)
      << r.error().text();

  auto inside = read_store_file(target, "inside");
  ASSERT_TRUE(inside && inside->has_value());
  EXPECT_EQ(**inside, "kept");
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(tmp.path())) {
    names.push_back(e.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{std::string(kDoc)}) << "the temp file was left behind";
}

TEST(StoreAtomic, MissingFolderFailsNamingTheTempFile) {
  TempDir tmp;
  const Path dir = tmp / "gone";
  auto r = store_atomic(dir, kStateFile, "{}");
  ASSERT_FALSE(r);
  const std::string prefix = os::path_text(dir / ".state.json.");
  EXPECT_EQ(r.error().path.substr(0, prefix.size()), prefix);
  EXPECT_TRUE(std::regex_match(r.error().path.substr(prefix.size()),
                               std::regex("[0-9a-f]{32}\\.tmp")))
      << r.error().path;
}

TEST(StoreAtomic, ReadersWithoutTheLockSeeOnlyCompleteFiles) {
  TempDir tmp;
  ASSERT_TRUE(store_atomic(tmp.path(), kDoc, make_content(0)));
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0}, reads{0};
  std::thread reader([&] {
    while (!stop) {
      auto r = read_store_file(tmp.path(), kDoc);
      if (!r || !r->has_value() || parse_content(**r) < 0) ++bad;
      ++reads;
      // Readers come and go (the tray app reads once a second); one that
      // never closes the file would only test how long a rename retries.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  for (std::uint64_t gen = 1; gen <= 200; ++gen) {
    auto w = store_atomic(tmp.path(), kDoc, make_content(gen));
    EXPECT_TRUE(w) << w.error().text();  // also while the reader has the target open
    if (!w) break;
  }
  stop = true;
  reader.join();
  EXPECT_EQ(bad, 0) << "of " << reads << " reads";
}

TEST(StoreAtomic, KilledWriterLeavesOldOrNewContentAndNoReadFails) {
  TempDir tmp;
  const Path dir = tmp.path();
  ASSERT_TRUE(store_atomic(dir, kDoc, make_content(0)));

  std::array<std::uint8_t, 4> seed_bytes{};
  os::random_bytes(seed_bytes);
  const std::uint32_t seed = static_cast<std::uint32_t>(seed_bytes[0]) << 24 |
                             static_cast<std::uint32_t>(seed_bytes[1]) << 16 |
                             static_cast<std::uint32_t>(seed_bytes[2]) << 8 | seed_bytes[3];
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> delay_us(0, 5000);

  long long last = 0;
  auto read_gen = [&]() -> long long {
    auto r = read_store_file(dir, kDoc);
    if (!r) {
      ADD_FAILURE() << r.error().text();
      return -1;
    }
    if (!r->has_value()) {
      ADD_FAILURE() << "the file vanished";
      return -1;
    }
    return parse_content(**r);
  };

  for (int kill = 0; kill < ZELM_CRASH_KILLS; ++kill) {
    auto child = spawn_child("replace_loop", {os::path_text(dir)});
    ASSERT_TRUE(child) << child.error().text();
    ChildGuard guard{*child};
    // Kill only once the child is inside its loop, at a random moment.
    long long seen = last;
    ASSERT_TRUE(eventually([&] {
      seen = read_gen();
      return seen != last;
    })) << "the child never replaced the file";
    ASSERT_GE(seen, 0) << "incomplete file seen while the child writes";
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    ASSERT_TRUE(child->kill());
    auto code = child->wait();
    ASSERT_TRUE(code);
    // A replacement that failed while this process was reading ended the
    // child before the kill.
    ASSERT_NE(*code, kReplaceFailed) << "the writer's replacement failed";

    const long long now = read_gen();
    ASSERT_GE(now, 0) << "incomplete file after kill " << kill;
    ASSERT_GE(now, seen) << "the file went back to an older content";
    last = now;
  }

  // Whatever the kills left is a temp file by the store's naming, which no
  // read or write trips over.
  const std::regex leftover("\\.doc\\.json\\.[0-9a-f]{32}\\.tmp");
  int leftovers = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name == kDoc) continue;
    EXPECT_TRUE(std::regex_match(name, leftover)) << name;
    ++leftovers;
  }
  RecordProperty("leftover_temp_files", leftovers);
  ASSERT_TRUE(store_atomic(dir, kDoc, make_content(999999)));
  EXPECT_EQ(read_gen(), 999999);
}

// --- reading and error texts --------------------------------------------------

TEST(StoreRead, EmptyFileIsPresentNotAbsent) {
  TempDir tmp;
  ASSERT_TRUE(store_atomic(tmp.path(), kLocalFile, ""));
  auto r = read_store_file(tmp.path(), kLocalFile);
  ASSERT_TRUE(r && r->has_value());
  EXPECT_EQ(**r, "");
}

TEST(StoreRead, UnreadableFileIsIoWithPathAndOsText) {
  TempDir tmp;
  // A folder where the file should be cannot be read as a file.
  ASSERT_TRUE(create_store_dir(tmp / std::string(kStateFile)));
  auto r = read_store_file(tmp.path(), kStateFile);
  ASSERT_FALSE(r);
  const StorageError& e = r.error();
  EXPECT_EQ(e.kind, StorageError::Kind::Io);
  EXPECT_EQ(e.path, os::path_text(tmp / std::string(kStateFile)));
  EXPECT_TRUE(std::regex_match(e.cause, std::regex(".+ \\(os error [1-9][0-9]*\\)"))) << e.cause;
  EXPECT_EQ(e.text(), "io error at " + e.path + ": " + e.cause);
}

// What another user may plant in place of the store's folders and files.
TEST(StoreHostile, LinkedStoreFolderIsRefusedNamingItAndForeignFilesStay) {
  TempDir tmp;
  const Path storage = tmp / "core";
  std::filesystem::create_directories(storage);
  std::filesystem::create_directories(tmp / "foreign");
  ASSERT_TRUE(os::write_file(tmp / "foreign" / std::string(kStateFile), "secret text", false));
  const Path store = storage / std::string(kStoreFolderName);
  if (auto why = test::make_link(tmp / "foreign", store, true); !why.empty()) GTEST_SKIP() << why;

  auto made = create_store_dir(store);
  ASSERT_FALSE(made);
  auto lock = lock_store(store);
  ASSERT_FALSE(lock);
  auto read = read_store_file(store, kStateFile);
  ASSERT_FALSE(read);
  auto written = store_atomic(store, kStateFile, "{}");
  ASSERT_FALSE(written);
  for (const StorageError& e : {made.error(), lock.error(), read.error(), written.error()}) {
    EXPECT_EQ(e.kind, StorageError::Kind::Io);
    EXPECT_EQ(e.path, os::path_text(store)) << e.text();
    EXPECT_EQ(e.text().find("secret text"), std::string::npos);
  }
  EXPECT_EQ(*os::read_file(tmp / "foreign" / std::string(kStateFile)), "secret text");
  EXPECT_FALSE(std::filesystem::exists(tmp / "foreign" / std::string(kLockFileName)));
}

TEST(StoreHostile, DanglingLockLinkCreatesNothing) {
  TempDir tmp;
  ASSERT_TRUE(create_store_dir(tmp.path()));
  if (auto why = test::make_link(tmp / "planted", tmp / std::string(kLockFileName)); !why.empty()) {
    GTEST_SKIP() << why;
  }
  auto lock = lock_store(tmp.path());
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().path, os::path_text(tmp / std::string(kLockFileName)));
  EXPECT_FALSE(std::filesystem::exists(tmp / "planted"));
}

TEST(StoreHostile, FifoDocumentIsAnIoErrorAtOnce) {
  TempDir tmp;
  if (auto why = test::make_fifo(tmp / std::string(kConfigFile)); !why.empty()) GTEST_SKIP() << why;
  auto read = read_store_file(tmp.path(), kConfigFile);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, StorageError::Kind::Io);
  EXPECT_EQ(read.error().path, os::path_text(tmp / std::string(kConfigFile)));
}

TEST(StoreHostile, DocumentAboveTheBoundIsCorruptAndNeverReserved) {
  TempDir tmp;
  const Path big = tmp / std::string(kEventsFile);
  // A hole of 1 TiB: reserving its size would end the process.
  if (auto why = test::make_sparse(big, std::uintmax_t{1} << 40, kMaxEventsFileBytes + 1); !why.empty()) GTEST_SKIP() << why;
  auto read = read_store_file(tmp.path(), kEventsFile);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, StorageError::Kind::Corrupt);
  EXPECT_EQ(read.error().text(),
            "corrupt file " + os::path_text(big) + ": larger than 16777216 bytes");
}

// Each document's bound holds for reading and writing alike: a file at the
// bound is read and written, one byte more is refused both ways, and a
// refused write touches nothing.
TEST(StoreBounds, EachDocumentIsReadAndWrittenUpToItsBoundAndNoFurther) {
  const struct {
    std::string_view name;
    std::size_t bound;
  } cases[] = {
      {kConfigFile, kMaxSyncedFileBytes}, {kStateFile, kMaxSyncedFileBytes},
      {kEventsFile, kMaxEventsFileBytes}, {kLocalFile, kMaxOtherFileBytes},
      {kPeersFile, kMaxOtherFileBytes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const Path target = tmp / std::string(c.name);
    EXPECT_EQ(max_file_bytes(c.name), c.bound);
    ASSERT_TRUE(store_atomic(tmp.path(), c.name, "old"));

    auto refused = store_atomic(tmp.path(), c.name, std::string(c.bound + 1, ' '));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, StorageError::Kind::Io);
    EXPECT_EQ(refused.error().path, os::path_text(target));
    EXPECT_EQ(refused.error().cause, os::too_large_error().text());
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(tmp.path())) {
      names.push_back(e.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{std::string(c.name)}) << "a temp file was left";
    EXPECT_EQ(*read_store_file(tmp.path(), c.name), std::optional<std::string>("old"));

    const std::string at_bound(c.bound, ' ');
    ASSERT_TRUE(store_atomic(tmp.path(), c.name, at_bound));
    auto read = read_store_file(tmp.path(), c.name);
    ASSERT_TRUE(read && read->has_value()) << (read ? "absent" : read.error().text());
    EXPECT_EQ((*read)->size(), c.bound);

    std::filesystem::resize_file(target, c.bound + 1);
    auto over = read_store_file(tmp.path(), c.name);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().text(), "corrupt file " + os::path_text(target) + ": larger than " +
                                       std::to_string(c.bound) + " bytes");
  }
}

TEST(StorageErrorText, BothTemplates) {
  const Path p = os::path_from_utf8("a/b/state.json");
  const std::string shown = os::path_text(p);
  EXPECT_EQ(StorageError::io(p, "Access is denied. (os error 5)").text(),
            "io error at " + shown + ": Access is denied. (os error 5)");
  EXPECT_EQ(StorageError::corrupt(p, "EOF while parsing a value at line 1 column 0").text(),
            "corrupt file " + shown + ": EOF while parsing a value at line 1 column 0");
}

}  // namespace
}  // namespace zelm::store
