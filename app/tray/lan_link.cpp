// The tray app's hold on the LAN part: started once the shell's loop is
// ready, and at the exit the mDNS responder dropped, which withdraws this
// PC's announcement.
#include <fmt/format.h>

#include "agent/lan_service.h"
#include "agent/log.h"
#include "agent/texts.h"
#include "app/tray/tray_parts.h"

namespace zelm::app {

void lan_start_for(const std::shared_ptr<agent::Agent>& agent) {
  if (!agent || !agent->lan) return;
  agent::lan_start(agent->lan);
  // The first bind has been tried: the port that the server really holds
  // (a new one at every start unless ZELM_LAN_PORT names one), or why not.
  std::optional<std::uint16_t> port;
  std::string error;
  {
    std::lock_guard lock(agent->lan->lan_state_mutex);
    port = agent->lan->lan_state.listen_port;
    error = agent->lan->lan_state.listen_error.value_or("");
  }
  const std::string line = port ? fmt::format(fmt::runtime(kLanListeningLog), *port)
                                : fmt::format(fmt::runtime(kLanNotListeningLog), error);
  agent::log_line(agent->data_dir, agent::kLogTray, std::string(agent::kLogLanPrefix) + line);
}

void lan_stop_responder(agent::Agent& agent) {
  std::shared_ptr<agent::MdnsComponent> responder;
  {
    std::lock_guard lock(agent.lan->mdns_mutex);
    responder = std::move(agent.lan->mdns_service);
  }
}

}  // namespace zelm::app
