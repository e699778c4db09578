// Registration of the network subsystem: the socket port kinds and the URL clients it defines.
#include "io/net/net_init.hpp"

#include "io/net/dns.hpp"
#include "io/net/ftp.hpp"
#include "io/net/socket_port.hpp"
#include "io/port.hpp"
#include "io/net/http.hpp"
#include "io/net/imap.hpp"
#include "io/net/pop3.hpp"
#include "io/net/smtp.hpp"
#include "io/scheme.hpp"

namespace vemla {

namespace {

// `read dns://name` gives text whatever the refinements ask for.
void dns_scheme_read(Value* result, const Value* url, bool, bool) { dns_read_url(url, result); }

const SchemeOps DNS_SCHEME = {.name = "dns", .read = dns_scheme_read};
const SchemeOps HTTP_SCHEME = {.name = "http", .read = http_read_url, .write = http_write_url};
const SchemeOps HTTPS_SCHEME = {.name = "https", .read = http_read_url, .write = http_write_url};
const SchemeOps FTP_SCHEME = {.name = "ftp",
                               .read = ftp_read_url,
                               .write = ftp_write_url,
                               .dir = ftp_dir_url,
                               .exists = ftp_exists_url,
                               .size = ftp_size_url,
                               .remove = ftp_delete_url,
                               .make_dir = ftp_make_dir_url,
                               .rename = ftp_rename_url};

}  // namespace

void net_init() {
    register_port_kind(&TCP_PORT_OPS, PORT_TCP);
    register_port_kind(&UDP_PORT_OPS, PORT_UDP);
    register_scheme(&DNS_SCHEME);
    register_scheme(&HTTP_SCHEME);
    register_scheme(&HTTPS_SCHEME);
    register_scheme(&FTP_SCHEME);
    smtp_register();
    pop3_register();
    imap_register();
}

}  // namespace vemla
