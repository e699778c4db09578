// The HTTP and HTTPS client over libcurl.
//
// libcurl is loaded with dlopen at the first request, not linked: it pulls in some thirty
// libraries (TLS, Kerberos, LDAP, SSH...), many bound at once, whose loading and relocation
// cost every start of the interpreter more than the rest of its start-up.  Only the header's
// declarations are used here, for the types of the functions looked up.
#include "platform/http.hpp"

#include "platform/dl.hpp"

#include <curl/curl.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <type_traits>

namespace vemla {

namespace {

constexpr char USER_AGENT[] = "VEMLA2-clone/1.0";
constexpr long CONNECT_TIMEOUT_MS = 15000;
constexpr int64_t IDLE_TIMEOUT_MS = 15000;
constexpr long TOTAL_TIMEOUT_MS = 10L * 60 * 1000;
constexpr long MAX_REDIRECTS = 10;

// What the callbacks of one request share.
struct Transfer {
    HttpBody* body = nullptr;
    size_t max_body = 0;
    curl_off_t last_moved = -1;  // the byte count (down plus up) seen last
    int64_t moved_at = 0;        // when it last changed (monotonic ms)
    bool too_large = false;      // the body passed max_body
};

int64_t clock_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The body callback: each piece goes straight to the caller's body.  No exception may cross
// libcurl's C frames: a piece the body cannot keep ends the transfer (a count other than the
// one given is an error for libcurl).
size_t on_body(char* data, size_t size, size_t count, void* user) noexcept {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    if (n > t->max_body - t->body->size()) {  // over the cap: the transfer fails
        t->too_large = true;
        return 0;
    }
    return t->body->take(data, n) ? n : 0;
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

// The libcurl functions the client calls, looked up in the loaded library.
struct Curl {
    decltype(&curl_global_init) global_init;
    decltype(&curl_url) url;
    decltype(&curl_url_set) url_set;
    decltype(&curl_url_get) url_get;
    decltype(&curl_url_cleanup) url_cleanup;
    decltype(&curl_free) free;
    decltype(&curl_easy_init) easy_init;
    decltype(&curl_easy_setopt) easy_setopt;
    decltype(&curl_easy_perform) easy_perform;
    decltype(&curl_easy_cleanup) easy_cleanup;
    decltype(&curl_slist_append) slist_append;
    decltype(&curl_slist_free_all) slist_free_all;
};

Curl curl;
std::string curl_missing;  // why the library cannot be used; empty once it is loaded

// Loads the library, finds every function and initialises it, once per process; the library
// stays loaded until the process ends.  False (with curl_missing set) when it cannot be used.
bool load_curl() {
    static std::once_flag once;
    static bool loaded = false;
    std::call_once(once, [] {
        std::string error;
        void* lib = nullptr;
        // Debian's OpenSSL build first, its GnuTLS build when only that one is installed.
        for (const char* name : {"libcurl.so.4", "libcurl-gnutls.so.4"}) {
            std::string why;
            lib = dl_open(name, &why);
            if (lib) break;
            if (error.empty()) error = why;
        }
        if (!lib) {
            curl_missing = error;
            return;
        }
        DlFunctions fns(lib);
        fns.find(curl.global_init, "curl_global_init");
        fns.find(curl.url, "curl_url");
        fns.find(curl.url_set, "curl_url_set");
        fns.find(curl.url_get, "curl_url_get");
        fns.find(curl.url_cleanup, "curl_url_cleanup");
        fns.find(curl.free, "curl_free");
        fns.find(curl.easy_init, "curl_easy_init");
        fns.find(curl.easy_setopt, "curl_easy_setopt");
        fns.find(curl.easy_perform, "curl_easy_perform");
        fns.find(curl.easy_cleanup, "curl_easy_cleanup");
        fns.find(curl.slist_append, "curl_slist_append");
        fns.find(curl.slist_free_all, "curl_slist_free_all");
        if (!fns.ok()) {
            curl_missing = std::string("libcurl lacks ") + fns.missing();
            return;
        }
        if (curl.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            curl_missing = "libcurl failed to initialise";
            return;
        }
        loaded = true;
    });
    return loaded;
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
        if (easy) curl.easy_cleanup(easy);
        if (url) curl.url_cleanup(url);
        if (headers) curl.slist_free_all(headers);
    }
};

}  // namespace

int http_request(const std::string& url, const void* post, size_t post_length, size_t max_body,
                 HttpBody* body) {
    body->clear();
    if (url.size() > HTTP_URL_MAX || url.find('\0') != std::string::npos) return -1;
    if (!load_curl()) return HTTP_NO_CLIENT;
    Handles h;
    h.url = curl.url();
    if (!h.url) return -CURLE_OUT_OF_MEMORY;
    if (curl.url_set(h.url, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return -1;
    // The user information is never sent.
    curl.url_set(h.url, CURLUPART_USER, nullptr, 0);
    curl.url_set(h.url, CURLUPART_PASSWORD, nullptr, 0);
    curl.url_set(h.url, CURLUPART_OPTIONS, nullptr, 0);
    char* part = nullptr;
    if (curl.url_get(h.url, CURLUPART_HOST, &part, 0) != CURLUE_OK) return -1;
    size_t host_length = std::strlen(part);
    curl.free(part);
    if (host_length == 0 || host_length > HTTP_HOST_MAX) return -1;
    size_t path_length = 0;
    for (CURLUPart p : {CURLUPART_PATH, CURLUPART_QUERY}) {
        part = nullptr;
        if (curl.url_get(h.url, p, &part, 0) == CURLUE_OK && part) {
            path_length += std::strlen(part) + (p == CURLUPART_QUERY ? 1 : 0);
            curl.free(part);
        }
    }
    if (path_length > HTTP_PATH_MAX) return -1;
    part = nullptr;
    if (curl.url_get(h.url, CURLUPART_SCHEME, &part, 0) != CURLUE_OK) return -1;
    bool secure = starts_with_ci(part, "https") && std::strlen(part) == 5;
    bool plain = starts_with_ci(part, "http") && std::strlen(part) == 4;
    curl.free(part);
    if (!secure && !plain) return -1;

    h.easy = curl.easy_init();
    if (!h.easy) return -CURLE_OUT_OF_MEMORY;
    h.headers = curl.slist_append(nullptr, "Accept:");
    if (h.headers) h.headers = curl.slist_append(h.headers, "Expect:");
    if (!h.headers) return -CURLE_OUT_OF_MEMORY;

    Transfer t;
    t.body = body;
    t.max_body = max_body;
    t.moved_at = clock_ms();
    CURL* e = h.easy;
    curl.easy_setopt(e, CURLOPT_CURLU, h.url);
    curl.easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl.easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    curl.easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl.easy_setopt(e, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    curl.easy_setopt(e, CURLOPT_USERAGENT, USER_AGENT);
    curl.easy_setopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl.easy_setopt(e, CURLOPT_HTTPHEADER, h.headers);
    curl.easy_setopt(e, CURLOPT_COOKIEFILE, "");
    curl.easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, CONNECT_TIMEOUT_MS);
    curl.easy_setopt(e, CURLOPT_TIMEOUT_MS, TOTAL_TIMEOUT_MS);
    curl.easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(max_body));  // an announced size
    curl.easy_setopt(e, CURLOPT_NOSIGNAL, 0L);
    curl.easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl.easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (const char* ca = ca_file()) curl.easy_setopt(e, CURLOPT_CAINFO, ca);
    curl.easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
    curl.easy_setopt(e, CURLOPT_BUFFERSIZE, 256L * 1024);  // fewer, larger pieces of the body
    curl.easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl.easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl.easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl.easy_setopt(e, CURLOPT_XFERINFODATA, &t);
    if (post) {
        curl.easy_setopt(e, CURLOPT_POST, 1L);
        curl.easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(post_length));
        curl.easy_setopt(e, CURLOPT_POSTFIELDS, post_length ? post : "");
    }
    CURLcode rc = curl.easy_perform(e);
    if (rc != CURLE_OK) {
        body->clear();
        return t.too_large || rc == CURLE_FILESIZE_EXCEEDED ? HTTP_TOO_LARGE : -int(rc);
    }
    return 0;
}

const std::string& http_unavailable_reason() { return curl_missing; }

}  // namespace vemla
