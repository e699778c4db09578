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


// A reply's body kept in a series of the kind the result needs, appended to as it arrives:
// the series grows geometrically (large ones in place, in a page mapping), so no piece and no
// whole body is copied again.
class SeriesBody : public HttpBody {
public:
    explicit SeriesBody(uint32_t kind) : series_(series_new(kind, 0)) {}
    bool take(const char* data, size_t length) noexcept override {
        try {
            if (length > size_t(SERIES_MAX - series_->length)) return false;
            series_append_bytes(series_, data, length);
            return true;
        } catch (...) {
            return false;
        }
    }
    size_t size() const override { return size_t(series_->length); }
    void clear() override { series_set_length(series_, 0); }
    Series* series() const { return series_; }

private:
    Series* series_;  // on the C++ stack with its owner: the collector sees it
};

// A failed request gives none; a missing HTTP client is an error, since no request can work.
void body_result(Value* result, int rc, SeriesBody& body, bool binary, bool lines) {
    if (rc == HTTP_NO_CLIENT)
        raise_error("cannot-open", ("HTTP client libcurl: " + http_unavailable_reason()).c_str());
    Series* s = body.series();
    if (rc < 0 || s->length == 0) {
        value_none(result);
        return;
    }
    if (lines) {
        bytes_to_value(result, s->bytes(), size_t(s->length), binary, lines);
        series_discard(s);
        return;
    }
    value_series(result, binary ? T_BINARY : T_STRING, s);
}

}  // namespace

void http_read_url(Value* result, const Value* url, bool binary, bool lines) {
    SeriesBody body(binary && !lines ? KIND_BYTES : KIND_TEXT);
    size_t limit = client_max_read();
    int rc = http_request(url_text(url), nullptr, 0, limit, &body);
    if (rc == HTTP_TOO_LARGE) client_trace_over_limit("http", limit);
    body_result(result, rc, body, binary, lines);
}

void http_write_url(Value* result, const Value* url, const Value* data, bool) {
    std::string storage;
    ByteView bytes = value_to_bytes(data, &storage);
    static const uint8_t NOTHING = 0;  // a POST of no bytes still needs a body pointer
    SeriesBody body(KIND_TEXT);
    size_t limit = client_max_read();
    int rc = http_request(url_text(url), bytes.length ? bytes.data : &NOTHING, bytes.length,
                          limit, &body);
    if (rc == HTTP_TOO_LARGE) client_trace_over_limit("http", limit);
    body_result(result, rc, body, false, false);
}

}  // namespace vemla
