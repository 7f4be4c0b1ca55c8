// Stand-in for the LAN service until it is merged (see tray_parts.h): nothing
// is started, and at the exit the responder slot, which then stays empty, is
// emptied.
#include "app/tray_parts.h"

namespace zelm::app {

void lan_start_for(const std::shared_ptr<agent::Agent>&) {}

void lan_stop_responder(agent::Agent& agent) {
  std::shared_ptr<agent::MdnsComponent> responder;
  {
    std::lock_guard lock(agent.lan->mdns_mutex);
    responder = std::move(agent.lan->mdns_service);
  }
}

}  // namespace zelm::app
