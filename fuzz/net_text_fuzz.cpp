// Fuzz entry over the protocol clients' text readers that take a whole text: FTP passive
// replies (PASV, EPSV), directory listings, and the one URL reader of every client scheme.  Each result keeps the
// promises the readers make about hostile servers and URLs.
#include "fuzz/fuzz_support.hpp"

#include "io/net/client.hpp"
#include "io/net/ftp.hpp"

#include <string>
#include <vector>

using namespace vemla;

namespace {

void check_port(int port) {
    if (port != -1 && (port < 1 || port > 65535)) fuzz_fail();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text = fuzz_text(data, size);
    check_port(ftp_pasv_port(text));
    check_port(ftp_epsv_port(text));

    std::vector<std::string> names;
    ftp_parse_listing(text, &names);
    for (const std::string& name : names) {
        std::string bare = name;
        if (!bare.empty() && bare.back() == '/') bare.pop_back();
        if (bare.empty() || bare == "." || bare == ".." ||
            bare.find_first_of(std::string("/\r\0", 3)) != std::string::npos)
            fuzz_fail();
    }

    ClientUrl url;
    if (parse_client_url(text, &url)) {
        if (url.host.empty() || url.host.size() > 255 || url.port < 0 || url.port > 65535 ||
            url.user.size() > 255 || url.pass.size() > 255)
            fuzz_fail();
        for (unsigned char c : url.host)
            if (c <= ' ' || c == 0x7f) fuzz_fail();
    }
    return 0;
}
