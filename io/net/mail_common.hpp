// What the mail clients (SMTP, POP3, IMAP) share beyond the client layer (client.hpp):
// Base64, the texts of values and the settings under system/schemes.
#pragma once

#include "core/value.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace vemla {

// How long the connect, the TLS handshake and each receive may take.
constexpr int MAIL_CONNECT_MS = 12000;
// The longest a whole read of a mailbox, or the sending of one message, may take is max-time
// (client.hpp): a server that keeps sending a byte now and then is cut off after it.

// Base64 with the RFC 4648 alphabet and "=" padding.
std::string base64_encode(std::string_view bytes);

// The text of a value as the mail clients take it: an any-string!'s text from its position, a
// word!'s or lit-word!'s name, else the empty text.
std::string mail_text_of(const Value* v);

// The value at system/schemes/<scheme>/<field>, or null when any step is missing.
const Value* scheme_setting(const char* scheme, const char* field);
// The value at system/<a>/<b>, or null.
const Value* system_setting(const char* a, const char* b);

// Whether credentials may go to a server over a connection without TLS: only when the script
// set system/schemes/<scheme>/clear-text to true (the scheme being "pop", "imap" or "esmtp").
bool clear_text_allowed(const char* scheme);

}  // namespace vemla
