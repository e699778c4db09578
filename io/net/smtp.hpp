// The SMTP client: the mail port `open` makes from a block whose scheme is smtp or esmtp,
// `insert` of a [sender recipients message] block into it, and `close`.
#pragma once

#include "core/value.hpp"

#include <string>
#include <string_view>

namespace vemla {

// Registers the smtp and esmtp clients in the scheme table.
void smtp_register();

// The DATA body of a message: lines split at CR LF, lone LF and lone CR, every line that starts
// with "." given one more, every line ended by CR LF (an empty message is one empty line); the
// final "." line is not included.
std::string smtp_data_body(std::string_view message);

}  // namespace vemla
