// Name lookups for `read dns://`.
#include "io/net/dns.hpp"

#include "core/series.hpp"
#include "io/net/client.hpp"
#include "platform/net.hpp"

#include <cstring>
#include <string>

namespace vemla {

namespace {

constexpr char DNS_PREFIX[] = "dns://";
constexpr size_t DNS_PREFIX_LENGTH = sizeof DNS_PREFIX - 1;


}  // namespace

bool is_dns_url(const Value* url) {
    if (url->type != T_URL) return false;
    std::string text = url_text(url);
    if (text.size() < DNS_PREFIX_LENGTH) return false;
    for (size_t i = 0; i < DNS_PREFIX_LENGTH; i++) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
        if (c != DNS_PREFIX[i]) return false;
    }
    return true;
}

void dns_read(const char* host, Value* out) {
    std::string text;
    // An empty host asks for this machine's own name through net_host_name; otherwise the host is
    // looked up as given.
    int rc = *host ? net_lookup_address_text(host, std::strlen(host), &text)
                   : net_host_name(&text);
    // A failed lookup gives none rather than an error.
    if (rc < 0) value_none(out);
    else value_text(out, T_STRING, text.data(), text.size());
}

void dns_read_url(const Value* url, Value* out) {
    std::string name = url_text(url).substr(DNS_PREFIX_LENGTH);
    // The name is checked for a NUL because c_str() would otherwise end it there.
    if (name.find('\0') != std::string::npos) {
        value_none(out);  // no shorter name is looked up in its place
        return;
    }
    dns_read(name.c_str(), out);
}

}  // namespace vemla
