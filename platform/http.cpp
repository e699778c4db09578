// The HTTP and HTTPS client over libcurl.
#include "platform/http.hpp"

#include <curl/curl.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

namespace vemla {

namespace {

constexpr char USER_AGENT[] = "VEMLA2-clone/1.0";
constexpr long CONNECT_TIMEOUT_MS = 15000;
constexpr int64_t IDLE_TIMEOUT_MS = 15000;
constexpr long TOTAL_TIMEOUT_MS = 10L * 60 * 1000;
constexpr long MAX_REDIRECTS = 10;

// What the callbacks of one request share.
struct Transfer {
    std::string* body = nullptr;
    size_t max_body = 0;
    curl_off_t last_moved = -1;  // the byte count (down plus up) seen last
    int64_t moved_at = 0;        // when it last changed (monotonic ms)
};

int64_t clock_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The body callback.  No exception may cross libcurl's C frames: a failed append ends the
// transfer (a count other than the one given is an error for libcurl).
size_t on_body(char* data, size_t size, size_t count, void* user) noexcept {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    if (n > t->max_body - t->body->size()) return 0;  // over the cap: the transfer fails
    try {
        t->body->append(data, n);
    } catch (...) {
        return 0;
    }
    return n;
}

// The progress callback measures idleness: nonzero (abort) once no byte has moved for the idle
// limit.  libcurl calls it about once a second even while nothing arrives.
int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) noexcept {
    auto* t = static_cast<Transfer*>(user);
    int64_t now = clock_ms();
    curl_off_t moved = dlnow + ulnow;
    if (moved != t->last_moved) {
        t->last_moved = moved;
        t->moved_at = now;
        return 0;
    }
    return now - t->moved_at >= IDLE_TIMEOUT_MS ? 1 : 0;
}

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The CA file named by the environment, or null for libcurl's built-in choice.
const char* ca_file() {
    for (const char* name : {"SSL_CERT_FILE", "CURL_CA_BUNDLE"}) {
        const char* v = std::getenv(name);
        if (v && *v) return v;
    }
    return nullptr;
}

bool starts_with_ci(const char* text, const char* prefix) {
    for (; *prefix; text++, prefix++) {
        char c = *text;
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
        if (c != *prefix) return false;
    }
    return true;
}

// The owner of a request's libcurl objects.
struct Handles {
    CURLU* url = nullptr;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    ~Handles() {
        if (easy) curl_easy_cleanup(easy);
        if (url) curl_url_cleanup(url);
        if (headers) curl_slist_free_all(headers);
    }
};

}  // namespace

int http_request(const std::string& url, const void* post, size_t post_length, size_t max_body,
                 std::string* body) {
    body->clear();
    if (url.size() > HTTP_URL_MAX || url.find('\0') != std::string::npos) return -1;
    global_init();
    Handles h;
    h.url = curl_url();
    if (!h.url) return -CURLE_OUT_OF_MEMORY;
    if (curl_url_set(h.url, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return -1;
    // The user information is never sent.
    curl_url_set(h.url, CURLUPART_USER, nullptr, 0);
    curl_url_set(h.url, CURLUPART_PASSWORD, nullptr, 0);
    curl_url_set(h.url, CURLUPART_OPTIONS, nullptr, 0);
    char* part = nullptr;
    if (curl_url_get(h.url, CURLUPART_HOST, &part, 0) != CURLUE_OK) return -1;
    size_t host_length = std::strlen(part);
    curl_free(part);
    if (host_length == 0 || host_length > HTTP_HOST_MAX) return -1;
    size_t path_length = 0;
    for (CURLUPart p : {CURLUPART_PATH, CURLUPART_QUERY}) {
        part = nullptr;
        if (curl_url_get(h.url, p, &part, 0) == CURLUE_OK && part) {
            path_length += std::strlen(part) + (p == CURLUPART_QUERY ? 1 : 0);
            curl_free(part);
        }
    }
    if (path_length > HTTP_PATH_MAX) return -1;
    part = nullptr;
    if (curl_url_get(h.url, CURLUPART_SCHEME, &part, 0) != CURLUE_OK) return -1;
    bool secure = starts_with_ci(part, "https") && std::strlen(part) == 5;
    bool plain = starts_with_ci(part, "http") && std::strlen(part) == 4;
    curl_free(part);
    if (!secure && !plain) return -1;

    h.easy = curl_easy_init();
    if (!h.easy) return -CURLE_OUT_OF_MEMORY;
    h.headers = curl_slist_append(nullptr, "Accept:");
    if (h.headers) h.headers = curl_slist_append(h.headers, "Expect:");
    if (!h.headers) return -CURLE_OUT_OF_MEMORY;

    Transfer t;
    t.body = body;
    t.max_body = max_body;
    t.moved_at = clock_ms();
    CURL* e = h.easy;
    curl_easy_setopt(e, CURLOPT_CURLU, h.url);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    curl_easy_setopt(e, CURLOPT_USERAGENT, USER_AGENT);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, h.headers);
    curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, CONNECT_TIMEOUT_MS);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, TOTAL_TIMEOUT_MS);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (const char* ca = ca_file()) curl_easy_setopt(e, CURLOPT_CAINFO, ca);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
    if (post) {
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(post_length));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, post_length ? post : "");
    }
    CURLcode rc = curl_easy_perform(e);
    if (rc != CURLE_OK) {
        body->clear();
        return -int(rc);
    }
    return 0;
}

}  // namespace vemla
