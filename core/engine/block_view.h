// What this PC must block now. Enforcement asks once a second: the service
// ends the programs in `apps`, sends `hosts` nowhere through the hosts file
// and the tray app locks the whole screen while `full_screen` holds.
//
// The queries only read: the documents are loaded without the store lock
// and no rule runs, so a block whose maximum duration has passed drops out
// at once, before any transaction ends it in the state. A store that cannot
// be read means nothing to block; the failure leaves a diagnostic line.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/docs/doc_set.h"

namespace zelm::engine {

class Core;

// One block that holds on this device.
struct ActiveBlock {
  std::string profile_id;
  std::optional<std::string> murv_id;      // the scan token that switched it on
  std::int64_t started_at = 0;             // changed_at of the profile's state
  std::optional<std::int64_t> ends_at;     // when the profile has a maximum duration
  std::optional<std::int64_t> paused_until;  // while an emergency pause runs
  std::optional<std::uint32_t> pauses_left;  // none: unlimited
  bool operator==(const ActiveBlock&) const = default;
};

// What this device must block. Sets are ordered by bytes.
struct BlockView {
  std::vector<std::string> profile_ids;  // counted blocks, in ActiveBlock order
  std::set<std::string> apps;            // executable names
  std::set<std::string> domains;         // as stored in the profiles
  std::set<std::string> hosts;           // host names for the hosts file
  bool active = false;
  bool full_screen = false;
  bool operator==(const BlockView&) const = default;
};

// The blocks of a loaded document set that hold on this device at `now`
// (the rules' time; pauses are judged by the set's late time), ordered by
// start, equal starts by profile id.
std::vector<ActiveBlock> active_blocks(const Core& core, const docs::DocSet& docs,
                                       std::int64_t now);

// The block view of a loaded document set; blocks with a running pause do
// not count.
BlockView block_view_of(const Core& core, const docs::DocSet& docs);

// The host names for one stored domain entry: without its leading "*."s,
// and its "www." form; none when the rest is no valid host name.
std::vector<std::string> hosts_for_domain(std::string_view domain);

// The documents for a read-only query, loaded without the lock; when they
// cannot be read, one "state unreadable" diagnostic line and nothing.
std::optional<docs::DocSet> load_for_query(const Core& core);

BlockView effective_block(const Core& core);
std::vector<ActiveBlock> current_blocks(const Core& core);
bool is_blocking(const Core& core, std::string_view profile_id);

}  // namespace zelm::engine
