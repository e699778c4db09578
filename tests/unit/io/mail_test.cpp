// The mail clients' pure parts: client URLs split and percent-decoded, the DATA body with its
// line splitting and dot-stuffing, Base64, and IMAP quoted strings.
#include "io/net/client.hpp"
#include "io/net/imap.hpp"
#include "io/net/mail_common.hpp"
#include "io/net/smtp.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace vemla;

TEST(ClientUrl, PartsAndLimits) {
    struct Case {
        std::string url;
        bool ok;
        std::string scheme, user, pass, host, path;
        int64_t port;
        bool userinfo;
    };
    const std::string long_scheme(16, 's');
    const Case cases[] = {
        {"pop://alice:secret@127.0.0.1:1100/", true, "pop", "alice", "secret", "127.0.0.1", "/",
         1100, true},
        {"IMAP://x%20y:p%3Aw@host/Archive", true, "imap", "x y", "p:w", "host", "/Archive", 0,
         true},
        // the last "@" ends the user information; the first ":" splits it
        {"imap://a@b:c:d@h/", true, "imap", "a@b", "c:d", "h", "/", 0, true},
        {"pop://h", true, "pop", "", "", "h", "", 0, false},
        {"pop://@h/", true, "pop", "", "", "h", "/", 0, true},
        {"imap://u:p@[::1]:143/box", true, "imap", "u", "p", "::1", "/box", 143, true},
        // a "%" without two hex digits stays; %0D%0A decodes (the clients refuse it later)
        {"pop://a%zz%4:b%0D%0A@h/%41", true, "pop", "a%zz%4", "b\r\n", "h", "/A", 0, true},
        {"pop:/h/", false, "", "", "", "", "", 0, false},
        {"://h/", false, "", "", "", "", "", 0, false},
        {long_scheme + "://h/", false, "", "", "", "", "", 0, false},
        {"pop://u:p@/", false, "", "", "", "", "", 0, false},
        {"pop://[::1/", false, "", "", "", "", "", 0, false},
        {"pop://h:12x/", false, "", "", "", "", "", 0, false},
        {"pop://" + std::string(256, 'h') + "/", false, "", "", "", "", "", 0, false},
        {"pop://h/" + std::string(2047, 'p'), false, "", "", "", "", "", 0, false},
        // one set of rules for every client: no port above 65535, no control byte or space
        // in the host, an IPv6 literal only of hexadecimal digits, ":" and "."
        {"pop://h:65535/", true, "pop", "", "", "h", "/", 65535, false},
        {"pop://h:65536/", false, "", "", "", "", "", 0, false},
        {"imap://h:99999999999999999999/", false, "", "", "", "", "", 0, false},
        {"imap://u:p@h%0D/", true, "imap", "u", "p", "h%0D", "/", 0, true},
        {"imap://u:p@h\r/", false, "", "", "", "", "", 0, false},
        {"imap://u:p@a b/", false, "", "", "", "", "", 0, false},
        {"smtp://h\x7f/", false, "", "", "", "", "", 0, false},
        {"pops://[fe80::1%eth0]:995/", false, "", "", "", "", "", 0, false},
        {"pops://[host]/", false, "", "", "", "", "", 0, false},
        {"imaps://[::ffff:127.0.0.1]/", true, "imaps", "", "", "::ffff:127.0.0.1", "/", 0, false},
    };
    for (const Case& c : cases) {
        ClientUrl u;
        ASSERT_EQ(parse_client_url(c.url, &u), c.ok) << c.url;
        if (!c.ok) continue;
        EXPECT_EQ(u.scheme, c.scheme) << c.url;
        EXPECT_EQ(u.user, c.user) << c.url;
        EXPECT_EQ(u.pass, c.pass) << c.url;
        EXPECT_EQ(u.host, c.host) << c.url;
        EXPECT_EQ(u.path, c.path) << c.url;
        EXPECT_EQ(u.port, c.port) << c.url;
        EXPECT_EQ(u.has_userinfo, c.userinfo) << c.url;
    }
}

TEST(SmtpData, LinesAndDots) {
    struct Case {
        std::string message, body;
    };
    const Case cases[] = {
        {"a\n.\nb", "a\r\n..\r\nb\r\n"},
        {"", "\r\n"},
        {"a\n", "a\r\n\r\n"},
        {"x\r\ny", "x\r\ny\r\n"},
        // a lone CR ends a line too, so "\r.\r" cannot end the data
        {"one\r.\rtwo", "one\r\n..\r\ntwo\r\n"},
        {".\n..\n.x", "..\r\n...\r\n..x\r\n"},
        {"\n\n", "\r\n\r\n\r\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(smtp_data_body(c.message), c.body) << c.message;
}

TEST(MailBase64, Rfc4648Vectors) {
    const char* vectors[][2] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                                {"foobar", "Zm9vYmFy"}};
    for (auto& v : vectors) EXPECT_EQ(base64_encode(v[0]), v[1]) << v[0];
    EXPECT_EQ(base64_encode(std::string("\0bob\0pw", 7)), "AGJvYgBwdw==");
    EXPECT_EQ(base64_encode(std::string(2000, 'a')).size(), 2668u);  // never cut
}

TEST(ImapQuote, EscapesAndRefusals) {
    struct Case {
        std::string text;
        bool ok;
        std::string quoted;
    };
    const Case cases[] = {
        {"INBOX", true, "\"INBOX\""},
        {"q\"b\\s", true, "\"q\\\"b\\\\s\""},
        {"", true, "\"\""},
        {"a\r\nb", false, ""},
        {std::string("a\0b", 3), false, ""},
        {"caf\xe9", false, ""},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(imap_quote(c.text, &out), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(out, c.quoted) << c.text;
        }
    }
}
