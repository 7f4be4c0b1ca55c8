// Crash consistency of the writers whose files must survive a power cut:
// the store's document replacement, the hosts-file rewrite (through a temp
// file, and in place where the file cannot be renamed over) and a secret.
//
// Each operation runs once per call it makes with the power cut before that
// call (and once after it returned), in the plain and the harsh mode of the
// simulated disk, and once per call with that call failing. Read back as the
// program does after a restart, the file holds the whole old or the whole
// new content; after a reported success the new one; after a reported
// failure the old one, also once the power is cut.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agent/hosts.h"
#include "agent/secret_store.h"
#include "core/store/store.h"
#include "platform/file.h"
#include "tests/crash/sim_disk.h"
#include "tests/support/child.h"

namespace zelm::crash {
namespace {

namespace fs = std::filesystem;

struct Operation {
  std::string name;
  // Puts the old state into the folder (real calls).
  std::function<void(const os::Path& dir)> set_up;
  // The operation; false when it reported a failure.
  std::function<bool(const os::Path& dir)> run;
  // What the program reads after a restart; std::nullopt: nothing there.
  std::function<std::optional<std::string>(const os::Path& dir)> read_back;
  std::optional<std::string> old_content;
  std::optional<std::string> new_content;  // std::nullopt: removed
  // The harshest power cut the operation promises to survive.
  CutMode worst = CutMode::Harsh;
  // Renames fail with this error (0: they work).
  int refuse_renames = 0;
  // False for a writer that tells nobody of a failure (the secret store):
  // then either content is fine after a failure.
  bool reports_failure = true;
};

std::string describe(const std::optional<std::string>& got, const Operation& op) {
  if (!got) return "nothing";
  if (got->empty()) return "an empty file";
  if (op.old_content && *got == *op.old_content) return "the old content";
  if (op.new_content && *got == *op.new_content) return "the new content";
  return std::to_string(got->size()) + " bytes that are neither old nor new (\"" +
         got->substr(0, 60) + "\")";
}

bool is_old(const std::optional<std::string>& got, const Operation& op) { return got == op.old_content; }
bool is_new(const std::optional<std::string>& got, const Operation& op) {
  return got == op.new_content;
}

const char* mode_name(CutMode m) { return m == CutMode::Plain ? "plain" : "harsh"; }

// Every finding, each naming the operation and the step.
std::vector<std::string> check(const Operation& op) {
  std::vector<std::string> findings;
  test::TempDir tmp;
  const os::Path data = tmp.path() / "data";
  const os::Path dir = data / "box";
  auto fresh = [&] {
    fs::remove_all(data);
    fs::create_directories(dir);
    op.set_up(dir);
  };

  std::vector<std::string> calls;
  {
    fresh();
    SimDisk disk(dir);
    disk.refuse_renames(op.refuse_renames);
    disk.install();
    const bool ok = op.run(dir);
    disk.uninstall();
    calls = disk.trace();
    if (!ok || !is_new(op.read_back(dir), op)) {
      findings.push_back(op.name + ": fails without any fault:\n" + disk.trace_text());
      return findings;
    }
  }

  for (CutMode mode : {CutMode::Plain, CutMode::Harsh}) {
    if (mode == CutMode::Harsh && op.worst == CutMode::Plain) continue;
    for (std::size_t k = 0; k <= calls.size(); ++k) {
      fresh();
      SimDisk disk(dir);
      disk.refuse_renames(op.refuse_renames);
      if (k < calls.size()) disk.cut_before(k, mode);
      disk.install();
      const bool ok = op.run(dir);
      disk.uninstall();
      const bool returned = k == calls.size();
      const std::vector<Image> images = returned ? disk.cut_now(mode) : disk.captured();
      // The worst image found: one that reads neither content, else one
      // that lost a reported success.
      std::optional<std::pair<const Image*, std::optional<std::string>>> worst;
      for (const Image& img : images) {
        SimDisk::restore(dir, img);
        auto got = op.read_back(dir);
        if (is_old(got, op) || is_new(got, op)) {
          if (!returned || !ok || is_new(got, op) || worst) continue;
          worst.emplace(&img, std::move(got));
          continue;
        }
        worst.emplace(&img, std::move(got));
        break;
      }
      if (worst) {
        const Image& img = *worst->first;
        const auto& got = worst->second;
        const std::string when = returned ? std::string("after it returned ") +
                                                (ok ? "success" : "a failure")
                                          : "before step " + std::to_string(k) + " (" +
                                                calls[k] + ")";
        findings.push_back(op.name + ": " + mode_name(mode) + " power cut " + when + ", " +
                           img.how + ": reads " + describe(got, op) + "; its calls:\n" +
                           disk.trace_text());
      }
    }
  }

  for (std::size_t k = 0; k < calls.size(); ++k) {
    std::vector<Fault> faults{Fault::Refuse};
    if (calls[k].starts_with("write")) faults.push_back(Fault::ShortThenFull);
    for (Fault fault : faults) {
      fresh();
      SimDisk disk(dir);
      disk.refuse_renames(op.refuse_renames);
      disk.fail_at(k, fault);
      disk.install();
      const bool ok = op.run(dir);
      const std::vector<Image> cut = disk.cut_now(CutMode::Plain);
      disk.uninstall();
      const std::string what = op.name + ": step " + std::to_string(k) + " (" + calls[k] + ") " +
                               (fault == Fault::Refuse ? "failing" : "writing half, disk full");
      const auto got = op.read_back(dir);
      if (!op.reports_failure) {
        if (!is_old(got, op) && !is_new(got, op)) {
          findings.push_back(what + ": reads " + describe(got, op) + "; its calls:\n" +
                             disk.trace_text());
        }
        continue;
      }
      if (ok) {
        // A failure the operation worked around (the in-place write after a
        // refused rename) or may ignore (the folder flush after the rename).
        if (!is_new(got, op)) {
          findings.push_back(what + ": success reported, reads " + describe(got, op) +
                             "; its calls:\n" + disk.trace_text());
        }
        continue;
      }
      if (!is_old(got, op)) {
        findings.push_back(what + ": failure reported, reads " + describe(got, op) +
                           "; its calls:\n" + disk.trace_text());
        continue;
      }
      for (const Image& img : cut) {
        SimDisk::restore(dir, img);
        const auto after = op.read_back(dir);
        if (!is_old(after, op)) {
          findings.push_back(what + ": failure reported, after a power cut reads " +
                             describe(after, op) + "; its calls:\n" + disk.trace_text());
          break;
        }
      }
    }
  }
  return findings;
}

void write_plain(const os::Path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// --- the store --------------------------------------------------------------

constexpr std::string_view kDoc = "profiles.json";

std::optional<std::string> read_doc(const os::Path& dir) {
  auto r = store::read_store_file(dir, kDoc);
  if (!r) return "unreadable: " + r.error().text();
  return *r;
}

Operation store_replace(std::optional<std::string> old_doc, std::string new_doc) {
  Operation op;
  op.name = old_doc ? "store: replacing a document" : "store: writing a first document";
  op.set_up = [old_doc](const os::Path& dir) {
    if (old_doc) write_plain(dir / std::string(kDoc), *old_doc);
  };
  op.run = [new_doc](const os::Path& dir) {
    return store::store_atomic(dir, kDoc, new_doc).ok();
  };
  op.read_back = read_doc;
  op.old_content = std::move(old_doc);
  op.new_content = std::move(new_doc);
  return op;
}

// The store is opened for the first time: its folder is created, then the
// first document written.
Operation store_first_open() {
  Operation op = store_replace(std::nullopt, std::string(300, 'n'));
  op.name = "store: creating the store and its first document";
  op.run = [new_doc = *op.new_content](const os::Path& dir) {
    return store::create_store_dir(dir / "store").ok() &&
           store::store_atomic(dir / "store", kDoc, new_doc).ok();
  };
  op.read_back = [](const os::Path& dir) { return read_doc(dir / "store"); };
  return op;
}

// --- the hosts file ---------------------------------------------------------

const std::string kOldHosts = "127.0.0.1 localhost\n::1 localhost\n";

std::optional<std::string> read_hosts(const os::Path& dir) {
  auto r = os::read_file(dir / "hosts");
  if (!r) return "unreadable: " + r.error().text();
  return *r;
}

Operation hosts_rewrite(bool in_place) {
  static const std::vector<std::string> kBlocked{"example.com", "example.org"};
  Operation op;
  op.name = in_place ? "hosts: rewriting in place" : "hosts: replacing through a temp file";
  op.set_up = [](const os::Path& dir) { write_plain(dir / "hosts", kOldHosts); };
  op.run = [](const os::Path& dir) { return agent::apply_hosts(dir / "hosts", kBlocked).ok(); };
  op.read_back = read_hosts;
  op.old_content = kOldHosts;
  op.new_content = *agent::hosts_text(kOldHosts, kBlocked);
  if (in_place) {
    // A file that cannot be renamed over is written in place: it cannot
    // come through a torn write whole, only through a cut before its flush.
    op.refuse_renames = EBUSY;
    op.worst = CutMode::Plain;
  }
  return op;
}

// --- a secret ---------------------------------------------------------------

constexpr std::string_view kSecret = "account/device-key";

// The secrets folder inside the data folder; a first secret creates it.
std::optional<std::string> read_secret(const os::Path& dir) {
  agent::DpapiSecretStore store(dir / "secrets", /*read_only=*/true);
  auto value = store.get(kSecret);
  if (!value) return std::nullopt;
  return std::string(value->begin(), value->end());
}

void put_secret(const os::Path& dir, const std::string& value) {
  agent::DpapiSecretStore store(dir / "secrets", /*read_only=*/false);
  store.put(kSecret, std::span(reinterpret_cast<const std::uint8_t*>(value.data()), value.size()));
}

// An empty value removes the secret (the account was left).
Operation secret_write(std::optional<std::string> old_value, std::string new_value) {
  Operation op;
  op.name = new_value.empty() ? "secrets: removing a secret"
            : old_value       ? "secrets: replacing a secret"
                              : "secrets: storing a first secret";
  op.set_up = [old_value](const os::Path& dir) {
    if (old_value) put_secret(dir, *old_value);
  };
  op.run = [new_value](const os::Path& dir) {
    put_secret(dir, new_value);
    return true;
  };
  op.read_back = read_secret;
  op.old_content = std::move(old_value);
  if (!new_value.empty()) op.new_content = std::move(new_value);
  op.reports_failure = false;
  return op;
}

TEST(CrashConsistency, EveryPowerCutAndEveryFailedCallLeavesOldOrNew) {
  const Operation ops[] = {
      store_replace(std::string(200, 'o'), std::string(300, 'n')),
      store_replace(std::nullopt, std::string(300, 'n')),
      store_first_open(),
      hosts_rewrite(/*in_place=*/false),
      hosts_rewrite(/*in_place=*/true),
      secret_write(std::string(32, 'o'), std::string(32, 'n')),
      secret_write(std::nullopt, std::string(32, 'n')),
      secret_write(std::string(32, 'o'), std::string()),
  };
  for (const Operation& op : ops) {
    SCOPED_TRACE(op.name);
    const auto findings = check(op);
    EXPECT_TRUE(findings.empty()) << findings.size() << " findings; the first:\n" << findings.front();
  }
}

// The check itself: writers that leave out a flush are caught, and the
// finding names the operation and the step.
TEST(CrashConsistency, AWriterWithoutItsFlushesIsCaught) {
  struct Case {
    std::string name;
    bool flush_file;
    bool flush_folder;
    std::vector<std::string> expected;  // parts of one finding
  };
  const Case cases[] = {
      {"no flush at all", false, false,
       {"harsh power cut after it returned success", "reads an empty file"}},
      {"no flush of the file", false, true,
       {"harsh power cut before step", "(fsync folder .)", "reads an empty file"}},
      {"no flush of the folder", true, false,
       {"plain power cut after it returned success", "reads the old content"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Operation op = store_replace(std::string(200, 'o'), std::string(300, 'n'));
    op.name = "careless writer (" + c.name + ")";
    op.run = [c](const os::Path& dir) {
      const os::Path temp = dir / ".profiles.json.tmp";
      if (!os::write_file(temp, std::string(300, 'n'), c.flush_file)) return false;
      if (!os::rename_replace(temp, dir / std::string(kDoc))) return false;
      if (c.flush_folder) (void)os::flush_dir(dir);
      return true;
    };
    const auto findings = check(op);
    const bool named = std::any_of(findings.begin(), findings.end(), [&](const std::string& f) {
      return f.starts_with(op.name + ": ") &&
             std::all_of(c.expected.begin(), c.expected.end(),
                         [&](const std::string& part) { return f.find(part) != f.npos; });
    });
    EXPECT_TRUE(named) << findings.size() << " findings:\n"
                       << (findings.empty() ? std::string() : findings.front());
  }
}

}  // namespace
}  // namespace zelm::crash
