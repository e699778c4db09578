// The POP3 client: `read pop://user:pass@host[:port]/` gives the mailbox's messages.
#pragma once

#include "core/value.hpp"

namespace vemla {

// Registers the pop client in the scheme table.
void pop3_register();

}  // namespace vemla
