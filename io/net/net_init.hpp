// The network subsystem's entry in the start-up list of subsystems.
#pragma once

namespace vemla {

// Registers the socket port kinds (tcp and udp, over the placeholders the port layer starts
// with) and the network URL clients (dns, http, https, ftp, and the mail clients).
void net_init();

}  // namespace vemla
