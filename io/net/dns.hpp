// `read dns://name`: the local host name, or a name's numeric address.
#pragma once

#include "core/value.hpp"

namespace vemla {

// Whether a url's text (from its position) asks for a name lookup: it starts with "dns://"
// (the scheme in any case).
bool is_dns_url(const Value* url);
// The result of reading dns://`host`: an empty host gives the machine's host name; any other
// name its first address as numeric text (IPv4 preferred), a numeric name itself; none when
// the name does not resolve.  There is no reverse lookup.
void dns_read(const char* host, Value* out);
// The same for a url! value (the text after "dns://"); a name holding a zero byte gives none.
void dns_read_url(const Value* url, Value* out);

}  // namespace vemla
