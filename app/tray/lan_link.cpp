// The tray app's hold on the LAN part: started once the shell's loop is
// ready, and at the exit the mDNS responder dropped, which withdraws this
// PC's announcement.
#include "agent/lan_service.h"
#include "app/tray/tray_parts.h"

namespace zelm::app {

void lan_start_for(const std::shared_ptr<agent::Agent>& agent) {
  if (agent && agent->lan) agent::lan_start(agent->lan);
}

void lan_stop_responder(agent::Agent& agent) {
  std::shared_ptr<agent::MdnsComponent> responder;
  {
    std::lock_guard lock(agent.lan->mdns_mutex);
    responder = std::move(agent.lan->mdns_service);
  }
}

}  // namespace zelm::app
