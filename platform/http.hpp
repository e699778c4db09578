// The HTTP and HTTPS client over libcurl: one synchronous request per call, a fresh easy handle
// each time, libcurl itself loaded at the first request.  Plain C++ types only; nothing here
// raises language errors.
//
// The rules every request follows:
// - Only http and https are spoken; redirects are followed (at most 10) to http or https from
//   an http URL and to https only from an https URL, so a secure request never falls back to
//   plain text.
// - User information in the URL ("user:password@") is removed before the request: it is never
//   sent, as Basic authentication or otherwise.
// - Certificates and host names are verified.  When SSL_CERT_FILE (or else CURL_CA_BUNDLE) is
//   set, that file is the set of trusted authorities.
// - HTTP/1.1, the user agent "VEMLA2-clone/1.0", no Accept header, the body as the server
//   sent it (no content decoding), cookies kept across the redirects of one request only, the
//   proxy from libcurl's usual environment variables.
// - Connecting may take 15 s; after that the transfer ends when no byte has moved for 15 s (a
//   reply that keeps trickling completes), and no request runs longer than 10 minutes.
// - Any failure, a body cut short included, is a failure: no partial body is handed back.
#pragma once

#include <cstddef>
#include <string>

namespace vemla {

// The limits checked before any request: the whole URL, its host, its path with the query.
constexpr size_t HTTP_URL_MAX = 2048;
constexpr size_t HTTP_HOST_MAX = 255;
constexpr size_t HTTP_PATH_MAX = 2047;

// Where the body of a reply goes, piece by piece as it arrives, so that a caller can keep it
// where it will stay (no copy of the whole body at the end).  `take` returns false when it
// cannot keep a piece, which fails the transfer; it must not throw.
class HttpBody {
public:
    virtual ~HttpBody() = default;
    virtual bool take(const char* data, size_t length) noexcept = 0;
    virtual size_t size() const = 0;
    virtual void clear() = 0;  // after a failure: no partial body is handed back
};

// A GET of `url` (POST of `post`'s `post_length` bytes when `post` is not null).  The body of
// the reply, whatever its status, goes to `body` (cleared first); at most `max_body` bytes,
// more is a failure.  0 on success, else a negative code (a libcurl code negated, -1 for a
// refused URL, or HTTP_NO_CLIENT when libcurl cannot be loaded).
int http_request(const std::string& url, const void* post, size_t post_length, size_t max_body,
                 HttpBody* body);

// Returned when libcurl, loaded at the first request, is missing or unusable: a different
// failure from a request that went wrong, since no request can ever succeed.
constexpr int HTTP_NO_CLIENT = -1000;

// Returned when the body is longer than `max_body`: announced so by the server (the transfer
// then ends before any of it is received) or found so while it arrives.
constexpr int HTTP_TOO_LARGE = -1001;

// Why libcurl cannot be used (the loader's message), after http_request returned
// HTTP_NO_CLIENT.
const std::string& http_unavailable_reason();

}  // namespace vemla
