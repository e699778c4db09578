// The http:// and https:// clients: `read` (and `load`) of a url! is a GET, `write` to one a
// POST.
#pragma once

#include "core/value.hpp"

namespace vemla {

// `read` of an http or https url!: the body of the reply (any status) as string!, binary!
// with `binary`, a block of lines with `lines`; none for an empty body or any failure.
void http_read_url(Value* result, const Value* url, bool binary, bool lines);
// `write` to an http or https url!: the bytes of `data` POSTed; the reply's body as string!,
// none for an empty body or any failure.
void http_write_url(Value* result, const Value* url, const Value* data, bool append);

}  // namespace vemla
