// What the mail clients (SMTP, POP3, IMAP) share: the client URL, the connection, Base64, the
// texts of values, the settings under system/schemes, and the trace that never shows a secret.
#pragma once

#include "core/value.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace vemla {

// A client URL split into its parts; user, password and path percent-decoded.
struct MailUrl {
    std::string scheme, user, pass, host, path;
    int64_t port = 0;           // 0 when the URL names none
    bool has_userinfo = false;  // the authority held an "@"
};

// Splits a URL text: the scheme (1 to 15 characters before "://", lowercased), the user
// information before the authority's last "@" (its first ":" separates user and password,
// each at most 255 characters), the host (a "[...]" literal or the text up to ":" or "/", at
// most 255 characters, never empty), the decimal port after it, the path from the first "/"
// (at most 2047 characters).  False when the URL breaks one of these rules.
bool parse_mail_url(std::string_view text, MailUrl* out);

// The url!'s (or string's) text from its position.
std::string mail_value_text(const Value* v);

// Connects to the host and port: a lookup, then each address in turn with the client
// connect limit.  0 with the descriptor in `*fd`, or a negative code.
constexpr int MAIL_CONNECT_MS = 12000;
// The longest a whole read of a mailbox, or the sending of one message, may take: a server
// that keeps sending a byte now and then is cut off after this.
constexpr int MAIL_OVERALL_MS = 10 * 60 * 1000;
int mail_connect(const std::string& host, int64_t port, int* fd);

// Base64 with the RFC 4648 alphabet and "=" padding.
std::string base64_encode(std::string_view bytes);

// The text of a value as the mail clients take it: an any-string!'s text from its position, a
// word!'s or lit-word!'s name, else the empty text.
std::string mail_text_of(const Value* v);

// The value at system/schemes/<scheme>/<field>, or null when any step is missing.
const Value* scheme_setting(const char* scheme, const char* field);
// The value at system/<a>/<b>, or null.
const Value* system_setting(const char* a, const char* b);

// Whether the mail trace is on (the VEMLA_MAIL_TRACE environment variable is set); the trace
// goes to standard error, one line per command and reply.
bool mail_trace_on();
// Traces one line; from `secret_from` on (a password, credentials in Base64) only the length
// of the rest is shown.
constexpr size_t MAIL_NO_SECRET = size_t(-1);
void mail_trace(const char* direction, std::string_view line,
                size_t secret_from = MAIL_NO_SECRET);

}  // namespace vemla
