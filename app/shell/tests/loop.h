// What the shell's tests share on every system: small page sets served
// from memory, the JSON text of a value, waiting for a condition, and a run
// of an application whose loop runs on the test's thread while a driver
// thread acts on it. (fixture.h adds the Linux tests' display.)
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "app/shell/shell.h"
#include "core/json/writer.h"

namespace zelm::shell::test {

inline constexpr std::string_view kTestPolicy =
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; script-src 'self'";

// Pages by path; the content type follows the extension.
inline PageResolver pages(std::map<std::string, std::string> files) {
  return [files = std::move(files)](std::string_view path) -> std::optional<ServedFile> {
    auto it = files.find(std::string(path));
    if (it == files.end()) return std::nullopt;
    std::string type = "application/octet-stream";
    if (path.ends_with(".html")) type = "text/html";
    if (path.ends_with(".js")) type = "text/javascript";
    if (path.ends_with(".css")) type = "text/css";
    return ServedFile{it->second, type};
  };
}

inline AppConfig config(std::map<std::string, std::string> files) {
  return AppConfig{"zelm-test", std::string(kTestPolicy), pages(std::move(files))};
}

inline std::string json_text(const json::Value& v) {
  std::string out;
  json::Writer w(out, json::Style::Compact);
  json::write_generic(w, v);
  return out;
}

// Waits until `done` holds, checking every few milliseconds.
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Runs the application's loop here and `drive` on a thread of its own;
// the driver ends the loop with app.exit. Returns run()'s result.
inline Result<int, ShellError> run_with_driver(App& app, const std::function<void(App&)>& drive,
                                               RunEventHandler on_run = {}) {
  std::thread driver([&app, &drive] {
    drive(app);
    // A driver stopped by a failed assertion still ends the loop.
    (void)app.post([app] { app.exit(99); });
  });
  auto code = app.run(std::move(on_run));
  driver.join();
  return code;
}

}  // namespace zelm::shell::test
