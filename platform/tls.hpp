// TLS client sessions over a connected socket, through OpenSSL's libssl.  The library is loaded
// with dlopen at the first session, so a script that never speaks TLS never loads it.
//
// Every session made here:
// - asks for TLS 1.2 at least;
// - verifies the server's certificate chain against the system's trust store, or the file named
//   by the SSL_CERT_FILE environment variable (the directory in SSL_CERT_DIR) when set;
// - checks that the certificate names the host the client asked for (a DNS name, or an IP
//   address for an address literal), and sends that name (SNI) when it is not an address;
// - works on the socket's non-blocking descriptor with every wait bounded, like net.hpp;
// - never raises SIGPIPE.
// Calls return 0 (or a count) or a negative code: a negative errno, or one of TLS_E_* below;
// the reason of a failed handshake is kept in words for the trace and the error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vemla {

constexpr int TLS_E_LIBRARY = -200201;    // libssl could not be loaded or set up
constexpr int TLS_E_HANDSHAKE = -200202;  // the handshake failed (protocol, version, cipher)
constexpr int TLS_E_VERIFY = -200203;     // the certificate is not trusted or names another host
constexpr int TLS_E_PROTOCOL = -200204;   // the session broke after the handshake

struct TlsSession;

// Runs a client handshake on the connected socket `fd` for `host` (a name or an address
// literal, without brackets), waiting at most `timeout_ms` in all.  The session in `*out`;
// on failure null, and the reason in `*why` (when given).  The socket stays the caller's.
int tls_connect(int fd, const std::string& host, int timeout_ms, TlsSession** out,
                std::string* why = nullptr);

// Receives at most `n` bytes (n > 0): bytes already decrypted first, else waits up to
// `timeout_ms`.  The count (> 0), 0 when the peer ended the session or closed, -ETIMEDOUT, or
// another negative code.
int64_t tls_recv(TlsSession* s, void* buffer, size_t n, int timeout_ms);

// Sends all `n` bytes, waiting up to `stall_ms` each time the socket cannot take more.
int tls_send_all(TlsSession* s, const void* data, size_t n, int stall_ms);

// Ends the session: a close notification (best effort, not waited for), then frees it.  The
// socket is left open for the caller to close.
void tls_close(TlsSession* s);

// The text of a TLS_E_* code.
const char* tls_error_text(int err);

// The protocol version the session agreed on ("TLSv1.3").
std::string tls_version(TlsSession* s);

}  // namespace vemla
