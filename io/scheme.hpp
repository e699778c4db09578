// The scheme table: URL clients (protocol clients such as http, ftp or mail, and the sound
// device) registered by name.  `read` and `write` of a url!, `load` of a url!, `open` of a url!
// or of a block spec naming a scheme, `insert` into and `close` of a port a client made whose
// `__kind` names the scheme and no port kind, `dir?`, `exists?`, `size?`, `delete`, `make-dir`
// and `rename` of a url find their client here.  A scheme nobody registered behaves as the
// build without that client: reads give none, writes nothing, `dir?` false.  File, console and
// socket ports are port kinds (io/port.hpp), not schemes; so are the ports of the sound and
// mail clients (kinds of port objects without a handle).
#pragma once

#include "core/value.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace vemla {

struct SchemeOps {
    // The scheme's word, matched ignoring letter case ("http", "smtp", "sound").
    const char* name = nullptr;
    // `open` of a url! of the scheme, or of a block spec whose `scheme:` names it (the block
    // unevaluated, as the client reads it).
    void (*open)(Value* result, const Value* spec) = nullptr;
    // `read` (and `load`) of a url!: binary! with `binary`, a block of lines with `lines`.
    void (*read)(Value* result, const Value* url, bool binary, bool lines) = nullptr;
    // `write` to a url!: `append` keeps what is there.
    void (*write)(Value* result, const Value* url, const Value* data, bool append) = nullptr;
    // `insert` (and `append`) of a value into a port the client made; the result is the port
    // (the mail client gives the message block it sent).
    void (*insert)(Value* result, const Value* port, const Value* value) = nullptr;
    // `close` of a port the client made.
    void (*close)(const Value* port) = nullptr;
    // `dir?` of a url!.
    void (*dir)(Value* result, const Value* url) = nullptr;
    // The other file-system natives on a url! (ftp): `exists?` gives true or false, `size?` an
    // integer! or none; `delete`, `make-dir` (with `deep` each leading folder first) and
    // `rename` (to a url! on the same server, or a name there) ignore failures, as they do
    // for files.
    void (*exists)(Value* result, const Value* url) = nullptr;
    void (*size)(Value* result, const Value* url) = nullptr;
    void (*remove)(const Value* url) = nullptr;
    void (*make_dir)(const Value* url, bool deep) = nullptr;
    void (*rename)(const Value* from, const Value* to) = nullptr;
    // Data of the client's own media format loaded by `load` (the sound client reads WAVE);
    // false when the bytes are not of that format.
    bool (*decode)(Value* out, const uint8_t* bytes, size_t length) = nullptr;
};

// Registers a client; one registered before under the same name is replaced.  The table must
// outlive the program.
void register_scheme(const SchemeOps* ops);
// The client of a scheme name, or null.
const SchemeOps* find_scheme(const std::string& name);
// The scheme of a url!'s text: what comes before its first ":" (empty when there is none).
std::string url_scheme(const Value* url);

}  // namespace vemla
