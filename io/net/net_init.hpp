// The network subsystem's entry in the start-up list of subsystems.
#pragma once

namespace vemla {

// Registers the network URL clients (dns, http and https) in the scheme table.
void net_init();

}  // namespace vemla
