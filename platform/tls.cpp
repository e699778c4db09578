// TLS client sessions through libssl, loaded at the first session (see tls.hpp).
//
// libssl is opened with dlopen and its functions found by name, as the other lazily loaded
// libraries are: linking it would load it (and libcrypto) at every start.  Its headers give
// the types; the macros that wrap SSL_ctrl are spelled out with their control numbers.
#include "platform/tls.hpp"

#include "platform/dl.hpp"
#include "platform/net.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <pthread.h>

namespace vemla {

// Pairs the libssl session with its descriptor, so that every wait can poll the same socket libssl
// reads and writes. tls_connect makes it with new and tls_close deletes it; the descriptor itself
// is never closed here.
struct TlsSession {
    SSL* ssl = nullptr;
    int fd = -1;
};

namespace {

// Entry points filled in by load_ssl, each typed by decltype from the OpenSSL headers, so a call
// through a pointer is checked like a direct call would be. They may be used only after load_ssl
// has returned true.
struct Ssl {
    decltype(&OPENSSL_init_ssl) init_ssl;
    decltype(&TLS_client_method) client_method;
    decltype(&SSL_CTX_new) ctx_new;
    decltype(&SSL_CTX_free) ctx_free;
    decltype(&SSL_CTX_ctrl) ctx_ctrl;
    decltype(&SSL_CTX_set_verify) ctx_set_verify;
    decltype(&SSL_CTX_set_default_verify_paths) ctx_default_paths;
    decltype(&SSL_new) ssl_new;
    decltype(&SSL_free) ssl_free;
    decltype(&SSL_set_fd) set_fd;
    decltype(&SSL_ctrl) ctrl;
    decltype(&SSL_set1_host) set1_host;
    decltype(&SSL_get0_param) get0_param;
    decltype(&X509_VERIFY_PARAM_set1_ip_asc) param_set1_ip_asc;
    decltype(&X509_VERIFY_PARAM_set_hostflags) param_set_hostflags;
    decltype(&SSL_connect) connect;
    decltype(&SSL_read) read;
    decltype(&SSL_write) write;
    decltype(&SSL_pending) pending;
    decltype(&SSL_get_error) get_error;
    decltype(&SSL_shutdown) shutdown;
    decltype(&SSL_get_verify_result) verify_result;
    decltype(&SSL_get_version) get_version;
    decltype(&X509_verify_cert_error_string) verify_text;
    decltype(&ERR_get_error) err_get;
    decltype(&ERR_error_string_n) err_text;
    decltype(&ERR_clear_error) err_clear;
};

Ssl ssl;
// The reason libssl could not be used; tls_connect hands it back on every later call, because
// loading is never retried.
std::string ssl_missing;

// std::call_once runs the loading at most once per process, and concurrent first callers wait for
// it. A failure is remembered: later calls return false at once with the same ssl_missing text.
bool load_ssl() {
    static std::once_flag once;
    static bool loaded = false;
    std::call_once(once, [] {
        std::string why;
        void* lib = dl_open("libssl.so.3", &why);
        if (!lib) {
            ssl_missing = why;
            return;
        }
        // Every lookup is made first and checked together by f.ok(), so one missing symbol leaves
        // loaded false and names that symbol in the reason.
        DlFunctions f(lib);
        f.find(ssl.init_ssl, "OPENSSL_init_ssl");
        f.find(ssl.client_method, "TLS_client_method");
        f.find(ssl.ctx_new, "SSL_CTX_new");
        f.find(ssl.ctx_free, "SSL_CTX_free");
        f.find(ssl.ctx_ctrl, "SSL_CTX_ctrl");
        f.find(ssl.ctx_set_verify, "SSL_CTX_set_verify");
        f.find(ssl.ctx_default_paths, "SSL_CTX_set_default_verify_paths");
        f.find(ssl.ssl_new, "SSL_new");
        f.find(ssl.ssl_free, "SSL_free");
        f.find(ssl.set_fd, "SSL_set_fd");
        f.find(ssl.ctrl, "SSL_ctrl");
        f.find(ssl.set1_host, "SSL_set1_host");
        f.find(ssl.get0_param, "SSL_get0_param");
        f.find(ssl.param_set1_ip_asc, "X509_VERIFY_PARAM_set1_ip_asc");
        f.find(ssl.param_set_hostflags, "X509_VERIFY_PARAM_set_hostflags");
        f.find(ssl.connect, "SSL_connect");
        f.find(ssl.read, "SSL_read");
        f.find(ssl.write, "SSL_write");
        f.find(ssl.pending, "SSL_pending");
        f.find(ssl.get_error, "SSL_get_error");
        f.find(ssl.shutdown, "SSL_shutdown");
        f.find(ssl.verify_result, "SSL_get_verify_result");
        f.find(ssl.get_version, "SSL_get_version");
        f.find(ssl.verify_text, "X509_verify_cert_error_string");
        f.find(ssl.err_get, "ERR_get_error");
        f.find(ssl.err_text, "ERR_error_string_n");
        f.find(ssl.err_clear, "ERR_clear_error");
        if (!f.ok()) {
            ssl_missing = std::string("libssl lacks ") + f.missing();
            return;
        }
        // The library must initialise before any other libssl call; 0 options and no settings ask
        // for its defaults.
        if (ssl.init_ssl(0, nullptr) != 1) {
            ssl_missing = "libssl failed to initialise";
            return;
        }
        loaded = true;
    });
    return loaded;
}

// The client context: TLS 1.2 at least, peers verified against the system store, or the
// SSL_CERT_FILE / SSL_CERT_DIR the environment names.  Made again when those variables
// change (a script may set them), else shared by every session.
SSL_CTX* client_context() {
    static SSL_CTX* context = nullptr;
    static std::string made_for;
    // The key records whether each variable is set ("f"/"-", "d"/"-") and its text, with a zero
    // byte between the two parts so the file's text cannot run into the directory's marker. For
    // example, SSL_CERT_FILE=/ca.pem with SSL_CERT_DIR unset gives "f/ca.pem\0-".
    const char* file = std::getenv("SSL_CERT_FILE");
    const char* dir = std::getenv("SSL_CERT_DIR");
    std::string key = std::string(file ? "f" : "-") + (file ? file : "") + '\0' +
                      (dir ? "d" : "-") + (dir ? dir : "");
    if (context && key == made_for) return context;
    SSL_CTX* fresh = ssl.ctx_new(ssl.client_method());
    // When a new context cannot be made, the previous one (possibly null) is returned and made_for
    // is kept, so the next call tries again.
    if (!fresh) return context;
    // SSL_CTX_set_min_proto_version spelled out as its SSL_CTX_ctrl call, since a macro cannot go
    // through the loaded pointer.
    ssl.ctx_ctrl(fresh, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr);
    // No callback: a chain or name that fails verification fails SSL_connect, and
    // SSL_get_verify_result then tells why.
    ssl.ctx_set_verify(fresh, SSL_VERIFY_PEER, nullptr);
    // libssl's default paths follow SSL_CERT_FILE and SSL_CERT_DIR when they are set, which is why
    // the key above watches them.
    ssl.ctx_default_paths(fresh);
    // Sessions made with the old context hold their own reference to it.
    if (context) ssl.ctx_free(context);
    context = fresh;
    made_for = key;
    return context;
}

// libssl writes to the socket with write(), which raises SIGPIPE when the peer has gone.  The
// signal is blocked for this thread while libssl runs, and one that arrived meanwhile is taken
// off before it is unblocked.
class NoSigpipe {
public:
    // Records whether SIGPIPE was already pending before blocking it. Such a signal was not caused
    // by libssl's call and is left for the thread to receive.
    NoSigpipe() {
        sigset_t pipe_only;
        sigemptyset(&pipe_only);
        sigaddset(&pipe_only, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_only, &old_);
    }
    ~NoSigpipe() {
        // With a zero timeout, sigtimedwait takes each SIGPIPE raised during the call off the
        // pending set without waiting. It returns -1 once none is left, so no signal is delivered
        // when the old mask comes back.
        if (!was_pending_) {
            sigset_t pipe_only;
            sigemptyset(&pipe_only);
            sigaddset(&pipe_only, SIGPIPE);
            timespec zero{0, 0};
            while (sigtimedwait(&pipe_only, nullptr, &zero) == SIGPIPE) {
            }
        }
        // Restores the exact previous mask, so a thread that had SIGPIPE blocked before keeps it
        // blocked.
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }

private:
    sigset_t old_;
    bool was_pending_ = false;
};

// Waits for the socket as libssl asks; 1 ready, 0 timed out, negative on error.
int wait_socket(int fd, bool write, const NetDeadline& deadline) {
    // The direction comes from libssl's WANT_READ or WANT_WRITE answer. Only the remaining time of
    // the caller's deadline is given, so repeated waits in one loop together stay within one
    // budget.
    NetPollItem item;
    item.fd = fd;
    item.want_read = !write;
    item.want_write = write;
    return net_poll(&item, 1, net_remaining_ms(deadline));
}

// Drains the thread's libssl error queue, joining entries with "; ", and leaves it empty. Nothing
// queued gives "". Each entry is cut to 255 bytes by ERR_error_string_n.
std::string error_queue_text() {
    std::string out;
    while (unsigned long e = ssl.err_get()) {
        char buf[256];
        ssl.err_text(e, buf, sizeof buf);
        if (!out.empty()) out += "; ";
        out += buf;
    }
    return out;
}

// An IPv4 or IPv6 literal as inet_pton parses it; 16 bytes holds either. A bracketed "[::1]" does
// not parse, so it is treated as a name.
bool is_address_literal(const std::string& host) {
    unsigned char buf[16];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

}  // namespace

// TLS_E_* codes have their own text; everything else, such as negative errno values, goes to
// net_error_text.
const char* tls_error_text(int err) {
    switch (err) {
        case TLS_E_LIBRARY: return "TLS library unavailable";
        case TLS_E_HANDSHAKE: return "TLS handshake failed";
        case TLS_E_VERIFY: return "certificate not trusted for this host";
        case TLS_E_PROTOCOL: return "TLS session failed";
        default: return net_error_text(err);
    }
}

int tls_connect(int fd, const std::string& host, int timeout_ms, TlsSession** out,
                std::string* why) {
    *out = nullptr;
    // Stores the reason only when the caller asked for one, and gives back the code to return.
    auto fail = [&](int code, const std::string& text) {
        if (why) *why = text;
        return code;
    };
    if (!load_ssl()) return fail(TLS_E_LIBRARY, ssl_missing);
    // A name with a zero byte is refused: as a C string it would be checked as a shorter name than
    // the one asked for.
    if (host.empty() || host.find('\0') != std::string::npos)
        return fail(TLS_E_VERIFY, "no host name to check");
    NoSigpipe guard;
    // Cleared so that error_queue_text later reports only this handshake's errors.
    ssl.err_clear();
    SSL_CTX* context = client_context();
    if (!context) return fail(TLS_E_LIBRARY, "no TLS context");
    SSL* s = ssl.ssl_new(context);
    if (!s) return fail(TLS_E_LIBRARY, "no TLS session");
    ssl.set_fd(s, fd);
    // The session's own verification parameters: settings made here affect this session only, not
    // the shared context.
    X509_VERIFY_PARAM* param = ssl.get0_param(s);
    bool checked;
    // An address must appear as an IP entry in the certificate. No SNI is sent for it, because SNI
    // carries host names only.
    if (is_address_literal(host)) {
        checked = ssl.param_set1_ip_asc(param, host.c_str()) == 1;
    } else {
        // Wildcards must stand for a whole label: "*.example.com" can match, "w*.example.com"
        // cannot.
        ssl.param_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        checked = ssl.set1_host(s, host.c_str()) == 1;
        // SSL_set_tlsext_host_name spelled out as SSL_ctrl; the cast is needed because the control
        // call takes a non-const pointer.
        ssl.ctrl(s, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                 const_cast<char*>(host.c_str()));
    }
    // No handshake is tried unless there is a name or address to check against the certificate.
    if (!checked) {
        ssl.ssl_free(s);
        return fail(TLS_E_VERIFY, "host name cannot be checked");
    }
    // One deadline for the whole handshake. With timeout_ms 5000, a first wait of 3000 ms leaves
    // the next one 2000 ms.
    NetDeadline deadline = net_deadline(timeout_ms);
    for (;;) {
        // On a non-blocking socket, SSL_connect returns ≤ 0 with WANT_READ or WANT_WRITE until the
        // data can move. The loop waits in that direction and calls it again.
        int rc = ssl.connect(s);
        if (rc == 1) break;
        int e = ssl.get_error(s, rc);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            int w = wait_socket(fd, e == SSL_ERROR_WANT_WRITE, deadline);
            if (w > 0) continue;
            ssl.ssl_free(s);
            // 0 from the wait means the deadline passed; a negative result is passed on as it is.
            return fail(w == 0 ? -ETIMEDOUT : w, w == 0 ? "TLS handshake timed out"
                                                        : net_error_text(w));
        }
        // The verify result is checked first, because a failed chain or name check gives its
        // specific reason there. Otherwise the queued libssl text is used, and SSL_ERROR_SYSCALL
        // with an empty queue means the socket failed or closed mid-handshake.
        long verify = ssl.verify_result(s);
        std::string text;
        int code = TLS_E_HANDSHAKE;
        if (verify != X509_V_OK) {
            code = TLS_E_VERIFY;
            text = std::string("certificate verify failed: ") + ssl.verify_text(verify);
        } else {
            text = error_queue_text();
            if (text.empty())
                text = e == SSL_ERROR_SYSCALL ? "connection closed during the TLS handshake"
                                              : "TLS handshake failed";
        }
        // Leaves the queue empty for this thread's next call.
        ssl.err_clear();
        ssl.ssl_free(s);
        return fail(code, text);
    }
    *out = new TlsSession{s, fd};
    return 0;
}

int64_t tls_recv(TlsSession* t, void* buffer, size_t n, int timeout_ms) {
    // Zero is refused: SSL_read of 0 bytes would return 0 and look like the end of the session.
    if (n == 0) return -EINVAL;
    // SSL_read takes an int, so each call asks for at most 2^30 bytes. A 3 GiB buffer receives at
    // most 1 GiB per call.
    int want = n > size_t(1) << 30 ? 1 << 30 : int(n);
    NetDeadline deadline = net_deadline(timeout_ms);
    NoSigpipe guard;
    for (;;) {
        int rc = ssl.read(t->ssl, buffer, want);
        // Any positive count is returned at once, even if it is below `want`. Bytes libssl has
        // already decrypted come back without a wait.
        if (rc > 0) return rc;
        int e = ssl.get_error(t->ssl, rc);
        // libssl may need to write before it can read, so the wait's direction follows its answer.
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            int w = wait_socket(t->fd, e == SSL_ERROR_WANT_WRITE, deadline);
            if (w > 0) continue;
            return w == 0 ? -ETIMEDOUT : w;
        }
        ssl.err_clear();
        // The peer sent its close notification: a clean end, reported as 0.
        if (e == SSL_ERROR_ZERO_RETURN) return 0;
        // A peer that closes the socket without ending the session: taken as its end, as a
        // plain socket's close is; the protocol above decides whether what came was whole.
        if (e == SSL_ERROR_SYSCALL) return errno == 0 || errno == EAGAIN ? 0 : -errno;
        // Any other failure after the handshake.
        return TLS_E_PROTOCOL;
    }
}

// stall_ms bounds each wait separately: a new deadline is made per wait. A slow peer that keeps
// taking bytes never times out, while one that takes none for stall_ms does.
int tls_send_all(TlsSession* t, const void* data, size_t n, int stall_ms) {
    const char* p = static_cast<const char*>(data);
    NoSigpipe guard;
    while (n > 0) {
        int chunk = n > size_t(1) << 30 ? 1 << 30 : int(n);
        // After WANT_*, p and chunk are unchanged when the write is tried again; libssl requires a
        // retried write to repeat the same arguments.
        int rc = ssl.write(t->ssl, p, chunk);
        if (rc > 0) {
            p += rc;
            n -= size_t(rc);
            continue;
        }
        int e = ssl.get_error(t->ssl, rc);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            int w = wait_socket(t->fd, e == SSL_ERROR_WANT_WRITE, net_deadline(stall_ms));
            if (w > 0) continue;
            return w == 0 ? -ETIMEDOUT : w;
        }
        ssl.err_clear();
        // With SIGPIPE blocked, a peer that has gone shows up here as errno EPIPE and returns
        // -EPIPE.
        if (e == SSL_ERROR_SYSCALL && errno != 0) return -errno;
        return TLS_E_PROTOCOL;
    }
    return 0;
}

// Null is accepted and does nothing. The guard ends before delete; only the libssl calls can write
// to the socket.
void tls_close(TlsSession* t) {
    if (!t) return;
    {
        NoSigpipe guard;
        ssl.shutdown(t->ssl);  // sends the close notification; the answer is not waited for
        ssl.err_clear();
        ssl.ssl_free(t->ssl);
    }
    delete t;
}

// Gives "" for a null session; otherwise libssl's name for the version.
std::string tls_version(TlsSession* t) { return t ? ssl.get_version(t->ssl) : ""; }

}  // namespace vemla
