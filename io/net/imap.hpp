// The IMAP client: `read imap://user:pass@host[:port]/mailbox` gives the mailbox's messages.
#pragma once

#include "core/value.hpp"

#include <string>
#include <string_view>

namespace vemla {

// Registers the imap client in the scheme table.
void imap_register();

// A text as an IMAP quoted string: in double quotes, with a backslash before every double quote
// and backslash.  False when the text cannot be quoted (CR, LF, NUL or a byte above 127).
bool imap_quote(std::string_view text, std::string* out);

}  // namespace vemla
