// The ftp:// client: `read` of a file or a directory listing, `write` (STOR, or APPE with
// `/append`) and `dir?`, each one whole exchange on a control connection of its own, with
// passive data connections that always go to the control connection's peer.
#pragma once

#include "core/value.hpp"
#include "io/net/client.hpp"

#include <string>
#include <vector>

namespace vemla {

// `read` of an ftp url!: the file as string!, binary! with `binary`, a block of lines with
// `lines`; a directory (a path that is empty or ends in "/", or a file name the server lets
// us CWD into) as a block of file! names, a "/" after each directory.  None on any failure.
void ftp_read_url(Value* result, const Value* url, bool binary, bool lines);
// `write` to an ftp url!: the data stored (appended with `append`).  The url on success,
// none on any failure.
void ftp_write_url(Value* result, const Value* url, const Value* data, bool append);
// `dir?` of an ftp url!: true for an empty path and "/", else whether the server accepts a
// CWD to the path.
void ftp_dir_url(Value* result, const Value* url);
// `exists?`: whether the server knows the path as a file (SIZE) or a directory (CWD); the
// root is there whenever the login succeeds.
void ftp_exists_url(Value* result, const Value* url);
// `size?`: the size the server gives for a file (SIZE, in binary mode), else none.
void ftp_size_url(Value* result, const Value* url);
// `delete` (DELE: files only), `make-dir` (MKD, with `deep` each leading folder first) and
// `rename` (RNFR and RNTO; the new name is a url! on the same server, an absolute name on
// it, or a name in the old one's folder).  Failures are ignored.
void ftp_delete_url(const Value* url);
void ftp_make_dir_url(const Value* url, bool deep);
void ftp_rename_url(const Value* from, const Value* to);

// ---- internals, exposed for their unit tests ---------------------------------------------------

// The port of a passive reply's numbers, 1..65535, or -1 when the reply is malformed: a 227
// text needs six numbers 0..255 in parentheses, a 229 text "(|||port|)".  The address in a
// 227 reply is read and checked but never used.
int ftp_pasv_port(const std::string& reply);
int ftp_epsv_port(const std::string& reply);

// The names of a directory listing (MLSD facts lines or Unix LIST lines), each directory
// with a "/" after it, in listing order.  Names a server could use to reach outside the
// listed folder or into the client's own paths ("." and "..", names holding "/", CR or a
// zero byte) are left out.
void ftp_parse_listing(const std::string& data, std::vector<std::string>* names);

}  // namespace vemla
