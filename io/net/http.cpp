// The http:// and https:// clients over the platform's HTTP client.
#include "io/net/http.hpp"

#include "core/error.hpp"
#include "core/series.hpp"
#include "io/net/client.hpp"
#include "io/port.hpp"
#include "platform/http.hpp"

#include <string>

namespace vemla {

namespace {


// A failed request gives none; a missing HTTP client is an error, since no request can work.
void body_result(Value* result, int rc, const std::string& body, bool binary, bool lines) {
    if (rc == HTTP_NO_CLIENT)
        raise_error("cannot-open", ("HTTP client libcurl: " + http_unavailable_reason()).c_str());
    if (rc < 0 || body.empty()) {
        value_none(result);
        return;
    }
    bytes_to_value(result, reinterpret_cast<const uint8_t*>(body.data()), body.size(), binary,
                   lines);
}

}  // namespace

void http_read_url(Value* result, const Value* url, bool binary, bool lines) {
    std::string body;
    size_t limit = client_max_read();
    int rc = http_request(url_text(url), nullptr, 0, limit, &body);
    if (rc == HTTP_TOO_LARGE) client_trace_over_limit("http", limit);
    body_result(result, rc, body, binary, lines);
}

void http_write_url(Value* result, const Value* url, const Value* data, bool) {
    std::string storage;
    ByteView bytes = value_to_bytes(data, &storage);
    static const uint8_t NOTHING = 0;  // a POST of no bytes still needs a body pointer
    std::string body;
    size_t limit = client_max_read();
    int rc = http_request(url_text(url), bytes.length ? bytes.data : &NOTHING, bytes.length,
                          limit, &body);
    if (rc == HTTP_TOO_LARGE) client_trace_over_limit("http", limit);
    body_result(result, rc, body, false, false);
}

}  // namespace vemla
