// The FTP client's parsers, on inputs no test server sends: client URLs at their limits,
// passive replies with numbers out of range, and listing lines of every shape (facts lines,
// Unix lines, and names that must never reach a script's paths).
#include "io/net/ftp.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vemla;

namespace {

struct UrlCase {
    const char* text;
    const char* scheme;
    const char* user;
    const char* pass;
    const char* host;
    int port;
    const char* path;
    bool userinfo;
};

// The scheme is lowercased and an empty port after ":" counts as none. User, password and path are
// percent-decoded, while bad escapes such as "%zz" or a trailing "%2" stay literal. IPv6 brackets
// are removed from the host. Encoded CR LF in the path comes back as raw bytes. A scheme of 15
// characters is accepted.
TEST(FtpUrl, Parts) {
    const UrlCase cases[] = {
        {"ftp://h/a.txt", "ftp", "", "", "h", 0, "/a.txt", false},
        {"FTP://h:2121", "ftp", "", "", "h", 2121, "", false},
        {"ftp://h:/x", "ftp", "", "", "h", 0, "/x", false},
        {"ftp://x%20y:p%3Aw@h/d/", "ftp", "x y", "p:w", "h", 0, "/d/", true},
        {"ftp://a@b:c@h/", "ftp", "a@b", "c", "h", 0, "/", true},  // the last "@" splits
        {"ftp://:@h/", "ftp", "", "", "h", 0, "/", true},
        {"ftp://u@h/a%2", "ftp", "u", "", "h", 0, "/a%2", true},    // a lone "%" stays
        {"ftp://h/a%zz%41", "ftp", "", "", "h", 0, "/a%zzA", false},
        {"ftp://[::1]:21/x", "ftp", "", "", "::1", 21, "/x", false},
        {"ftp://h/a%0D%0Ab", "ftp", "", "", "h", 0, "/a\r\nb", false},
        {"abcdefghijklmno://h/", "abcdefghijklmno", "", "", "h", 0, "/", false},
    };
    for (const UrlCase& c : cases) {
        ClientUrl u;
        ASSERT_TRUE(parse_client_url(c.text, &u)) << c.text;
        EXPECT_EQ(u.scheme, c.scheme) << c.text;
        EXPECT_EQ(u.user, c.user) << c.text;
        EXPECT_EQ(u.pass, c.pass) << c.text;
        EXPECT_EQ(u.host, c.host) << c.text;
        EXPECT_EQ(u.port, c.port) << c.text;
        EXPECT_EQ(u.path, c.path) << c.text;
        EXPECT_EQ(u.has_userinfo, c.userinfo) << c.text;
    }
}

// Each input is rejected: a scheme one character over 15, a missing scheme or a missing slash, an
// empty host even with userinfo, a missing "]", a port over 65535, a port with a trailing
// character or a minus sign, a space in the host, and text after "]".
TEST(FtpUrl, Rejected) {
    const char* rejected[] = {
        "abcdefghijklmnop://h/",  // a scheme of 16 characters
        "://h/", "ftp:/h/",
        "ftp:///x", "ftp://u:p@/x",  // no host
        "ftp://[::1/x",              // no "]"
        "ftp://h:65536/", "ftp://h:21x/", "ftp://h:-1/", "ftp://a b/", "ftp://[::1]x/",
    };
    for (const char* text : rejected) {
        ClientUrl u;
        EXPECT_FALSE(parse_client_url(text, &u)) << text;
    }
}

TEST(FtpUrl, Limits) {
    ClientUrl u;
    std::string host(255, 'h'), user(255, 'u');
    EXPECT_TRUE(parse_client_url("ftp://" + user + ":" + user + "@" + host + "/" +
                                     std::string(2046, 'p'), &u));
    // The path counts its leading slash: 1 + 2046 = 2047 bytes is accepted, and each of the four
    // calls below goes one past a limit (256-character host, user or password, or a 2048-byte
    // path).
    EXPECT_EQ(u.path.size(), 2047u);
    EXPECT_FALSE(parse_client_url("ftp://" + host + "h/", &u));
    EXPECT_FALSE(parse_client_url("ftp://" + user + "u@h/", &u));
    EXPECT_FALSE(parse_client_url("ftp://u:" + user + "p@h/", &u));
    EXPECT_FALSE(parse_client_url("ftp://h/" + std::string(2047, 'p'), &u));
}

// The port is p1*256+p2, so (19,137) gives 19*256+137 = 5001. Spaces inside the parentheses are
// allowed. 300*256+7 is refused rather than wrapped. Exactly six numbers of at most three digits
// are required, and so are the parentheses.
TEST(FtpPassive, PasvReplies) {
    const std::pair<const char*, int> cases[] = {
        {"227 Entering Passive Mode (10,0,0,1,19,137)\n", 5001},
        {"227 =( 127, 0, 0, 1, 255, 255 )", 65535},
        {"227 (127,0,0,1,0,1)", 1},
        {"227 (127,0,0,1,0,0)", -1},      // port 0
        {"227 (127,0,0,1,300,7)", -1},    // would wrap into another port
        {"227 (127,0,0,256,1,1)", -1},    // an address byte out of range
        {"227 (127,0,0,1,1)", -1},
        {"227 (127,0,0,1,1,1,1)", -1},
        {"227 (127,0,0,1,-1,1)", -1},
        {"227 (127,0,0,1,0001,1)", -1},   // more than three digits
        {"227 127,0,0,1,1,1", -1},        // no parenthesis
        {"227 (", -1},
        {"", -1},
    };
    for (const auto& [reply, port] : cases) EXPECT_EQ(ftp_pasv_port(reply), port) << reply;
}

// The port is read between "(|||" and "|)" and must lie in 1..65535. Two bars, a missing ")", a
// non-digit, six digits or no parenthesis give -1.
TEST(FtpPassive, EpsvReplies) {
    const std::pair<const char*, int> cases[] = {
        {"229 Entering Extended Passive Mode (|||5001|)\n", 5001},
        {"229 (|||65535|)", 65535},
        {"229 (|||70000|)", -1},
        {"229 (|||0|)", -1},
        {"229 (||1|)", -1},
        {"229 (|||12|", -1},
        {"229 (|||x|)", -1},
        {"229 (|||123456|)", -1},
        {"229 |||5001|", -1},
    };
    for (const auto& [reply, port] : cases) EXPECT_EQ(ftp_epsv_port(reply), port) << reply;
}

std::vector<std::string> listing(const std::string& data) {
    std::vector<std::string> names;
    ftp_parse_listing(data, &names);
    return names;
}

// Facts end at the first "; ", and the name is everything after it, so "x; y" stays whole.
// type=dir, matched regardless of case, gets a "/" appended. cdir, pdir and lines without "; " are
// dropped, while a line with no type fact still yields its name.
TEST(FtpListing, FactsLines) {
    EXPECT_EQ(listing("type=dir;modify=20200101; docs\r\n"
                      "type=file;size=3; a b.txt\r\n"
                      "Type=DIR;perm=el; Up\n"
                      "type=cdir; .\r\n"
                      "type=pdir; ..\r\n"
                      "modify=1;type=file; x; y\r\n"
                      "size=1;no-gap-here\r\n"
                      "size=1; no type\r\n"),
              (std::vector<std::string>{"docs/", "a b.txt", "Up/", "x; y", "no type"}));
}

// The "total" line, the empty line, ".", the character device and the line with too few fields are
// dropped. Tabs separate fields, the double space in "my  dir" comes back as one, a symlink keeps
// its " -> a.txt", and a last line with no line end is still read.
TEST(FtpListing, UnixLines) {
    EXPECT_EQ(listing("total 12\r\n"
                      "drwxr-xr-x 2 u g 4096 Jan 1 00:00 my  dir\r\n"
                      "-rw-r--r-- 1 u g 3 Jan 1 2020 a.txt\n"
                      "lrwxrwxrwx 1 u g 3 Jan 1 2020 l -> a.txt\n"
                      "-rw-r--r--\t1\tu\tg\t3\tJan\t1\t2020\ttabbed\n"
                      "crw-r--r-- 1 u g 3 Jan 1 2020 device\n"
                      "-rw-r--r-- 1 u g 3 Jan 1 short\n"
                      "drwxr-xr-x 2 u g 4096 Jan 1 00:00 .\n"
                      "\n"
                      "-rw-r--r-- 1 u g 3 Jan 1 2020 last"),
              (std::vector<std::string>{"my dir/", "a.txt", "l -> a.txt", "tabbed", "last"}));
}

TEST(FtpListing, HostileNames) {
    // Names that would climb out of a folder or carry control bytes are left out; so are
    // over-long lines.
    std::string zero("type=file; a\0b\r\n", 16);
    EXPECT_EQ(listing("type=file; ../../etc/passwd\r\n"
                      "type=file; /etc/passwd\r\n"
                      "type=dir; a/b\r\n"
                      "-rw-r--r-- 1 u g 3 Jan 1 2020 x/y\r\n"
                      "type=file; a\rb\r\n" +
                      zero + "type=file; " + std::string(2040, 'n') + "\r\n" +
                      "type=file; ok\r\n"),
              (std::vector<std::string>{"ok"}));
    // "type=file; " is 11 bytes, and 11 + 2036 = 2047 is accepted, while the 2051-byte line above
    // is dropped.
    EXPECT_EQ(listing("type=file; " + std::string(2036, 'n')).size(), 1u);  // 2047 in all
}

}  // namespace
