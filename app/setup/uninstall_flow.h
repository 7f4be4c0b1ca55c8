// Removing zelm from this computer (`zelm --uninstall`).
//
// Without administrator rights it runs itself elevated with "--uninstall"
// and ends with that copy's exit code ("Zum Entfernen braucht zelm
// Administratorrechte." and 1 when elevation fails). With them: asks
// "zelm entfernen?" (No: 1); refuses while a block is active, found by one
// probe round of the service (1); then logs "Entferne zelm", stops and
// deletes the service, ends the other copies, removes the hosts block (its
// error shown and 1 when that fails: nothing further is removed), flushes
// the DNS cache, removes the firewall rule, the autostart and the program
// entry, deletes the data folder, says "zelm wurde entfernt." and, once
// that box is closed, starts the delayed removal of the install folder
// (0). Only elevation, an active block and the hosts file stop it; every
// other failure is ignored.
#pragma once

#include "app/setup/install_flow.h"

namespace zelm::app {

int uninstall_flow(SetupPlatform& platform);
int uninstall_flow();

}  // namespace zelm::app
