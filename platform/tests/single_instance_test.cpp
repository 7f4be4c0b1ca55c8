// The session's single-instance claim and the show event: a second claim of
// the same name sees the first; a signal wakes the waiter once, and signals
// that pile up while nobody waits count as one.
#include "platform/single_instance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/process.h"

namespace zelm::os {
namespace {

std::string unique_name(std::string_view what) {
  return "zelm-test-" + std::string(what) + "-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

TEST(SingleInstance, ASecondClaimSeesTheFirstUntilItEnds) {
  const std::string name = unique_name("tray");
  {
    InstanceClaim first = claim_instance(name);
    ASSERT_FALSE(first.another_runs);
    ASSERT_NE(first.lock, nullptr);
    InstanceClaim second = claim_instance(name);
    EXPECT_TRUE(second.another_runs);
    EXPECT_EQ(second.lock, nullptr);
    // Another name is another session's tray app.
    EXPECT_FALSE(claim_instance(unique_name("other")).another_runs);
  }
  // The first holder has gone: the name is free again.
  InstanceClaim again = claim_instance(name);
  EXPECT_FALSE(again.another_runs);
  EXPECT_NE(again.lock, nullptr);
}

TEST(SingleInstance, ShowEventWakesOncePerBurstOfSignals) {
  const std::string name = unique_name("show");
  EXPECT_FALSE(signal_show_event(name)) << "no event exists yet";
  auto event = create_show_event(name);
  ASSERT_NE(event, nullptr);

  // Three signals before anyone waits: one wake-up.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(signal_show_event(name));
  EXPECT_TRUE(event->wait());

  // A waiter blocks until the next signal.
  std::atomic<int> wakes{0};
  std::thread waiter([&] {
    if (event->wait()) ++wakes;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(wakes.load(), 0) << "the burst above was taken in one wait";
  EXPECT_TRUE(signal_show_event(name));
  waiter.join();
  EXPECT_EQ(wakes.load(), 1);
}

}  // namespace
}  // namespace zelm::os
