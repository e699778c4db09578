// Ports: the language's handles on files, the console and sockets.  A port is an object! with
// the 45 fields of the port template and three hidden fields: `__port` (true), `__kind` (the
// word tcp, udp, file or console) and `__sys`, an opaque integer id into the table of live
// PortHandles.  The id is checked on every use: it must name a live slot of this generation
// whose owner is this very port object, so a forged, copied or stale id never reaches a
// handle; a closed port's id names nothing and the port behaves as closed.
//
// This header also holds the resolver every file name goes through (`resolve_file_path`) and
// the extension points that the socket, protocol and sound layers fill in.
#pragma once

#include "core/value.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vemla {

// The 45 fields of a port object, in order (the molder writes ports in this order too).
constexpr int PORT_FIELD_COUNT = 45;
extern const char* const PORT_FIELDS[PORT_FIELD_COUNT];

// Core port kinds (the numbers of `port_kind`).
enum PortKind : int {
    PORT_NONE = 0,
    PORT_TCP = 1,
    PORT_UDP = 2,
    PORT_FILE = 3,
    PORT_CONSOLE = 4,
};

// The operating-system side of a core port.  Lives outside the collector's heap (it holds no
// values); the handle table owns it until the port is closed or the port object is reclaimed.
struct PortHandle {
    int kind = PORT_NONE;
    bool listening = false;  // a TCP listener
    bool connected = false;  // a connected TCP socket
    bool at_end = false;     // peer closed, receive failed, or the port was closed
    bool binary = false;     // data comes back as binary! (/binary or /seek)
    bool lines = false;      // data comes back as a block of lines; writes get a line end
    bool direct = false;     // unbuffered: reads go to the file (/direct or /seek)
    bool seek = false;       // random access (/seek)
    int socket = -1;         // socket descriptor
    int file = -1;           // file descriptor
    int64_t position = 0;    // offset of the next file read or write
    int64_t size = 0;        // file size: the size at open, or the largest offset written
    int timeout = 3000;      // receive timeout in milliseconds
    std::vector<uint8_t> pending;  // a loaded file's content, or received bytes not handed out
    sockaddr_storage peer{};       // UDP destination
    socklen_t peer_length = 0;
    bool peer_set = false;
    std::string host_text;     // TCP client: the host name
    std::string address_text;  // TCP client: the peer's address
    // File ports.
    std::string path_text;  // the resolved name the file was opened under
    bool writable = false;  // opened for writing
    bool loaded = false;    // `pending` mirrors the whole file (opened with /read or /seek)
};

// ---- the port object ----------------------------------------------------------------------

// A new port object of a kind: the template fields all none except `scheme` (the kind's word)
// and `rts-cts` (true), then the hidden fields; `__sys` is 0 until a handle is attached.
void make_port_object(Value* out, PortKind kind);
// Registers a new handle for the port object (taking ownership of it) and stores its id in
// `__sys`.  When the port object is reclaimed unclosed, the handle is closed with it.
void attach_port_handle(const Value* port, PortHandle* handle);
// Stores a new state object in the port's `state` field (fields of the port-state template).
void init_port_state(const Value* port, int64_t flags, int64_t func, const char* line_end,
                     int64_t num);
// The kind of a core port (its `__kind` word), or PORT_NONE for anything else.
int port_kind(const Value* v);
// The live handle of a core port, or null when the port is closed (or its id names nothing).
// An id that names a live handle of another port object raises invalid-arg.
PortHandle* port_handle(const Value* port);
// A field of a port or state object, or null.
Value* port_field(const Value* port, const char* name);
// The port's state/flags integer slot, or null.
Value* port_state_field(const Value* port, const char* name);

// ---- port specs ---------------------------------------------------------------------------

struct PortSpec {
    std::string scheme, user, pass, host, path, target;
    int64_t port_id = 0;
    bool has_port = false;
    bool from_url = false;  // the spec was a url!
    std::string url;        // the url's own text
};

// The refinements of `open` that have an effect.
struct OpenFlags {
    bool binary = false, direct = false, seek = false, is_new = false, read = false,
         write = false, lines = false;
};

// Reduces a url!, file!, block! or object! to its fields.  Block specs evaluate their
// expressions.
void parse_port_spec(PortSpec* out, const Value* spec);
// Opens a core port from a spec (a core port is returned as it is); returns false (and leaves
// `out` alone) for an unknown scheme.  tcp and udp go to socket_port_ops.open, and raise
// cannot-open while no socket layer is installed.
bool open_port(Value* out, const Value* spec, const OpenFlags& flags);

// ---- port operations ------------------------------------------------------------------------

// Reads from a port: the whole data, or at most `length` bytes with `part` (see io/file.cpp).
// A closed port or one at its end gives none.
void port_read(Value* result, const Value* port, bool part, int64_t length);
// Writes a value to a port (its bytes; a line end under the lines mark).
void port_write(const Value* port, const Value* value);
// Closes a core port; its handle is released.
void port_close(const Value* port);
// Releases the port's handle (its descriptors are closed); the port reads as closed from then
// on.  A failed close of a file raises cannot-write.
void port_release(const Value* port);
// `read-io`: appends at most `length` bytes to the buffer; the count.
int64_t port_read_io(const Value* port, Value* buffer, int64_t length);
// `write-io`: writes at most `length` bytes of the buffer's bytes; the count.
int64_t port_write_io(const Value* port, const Value* buffer, int64_t length);

// The bytes of a value as ports send them: a char!'s byte, the bytes of a string-like or
// binary! value from its position, or the molded text of anything else.  `storage` holds the
// bytes when they had to be made.
struct ByteView {
    const uint8_t* data;
    size_t length;
};
ByteView value_to_bytes(const Value* v, std::string* storage);
// Bytes as a value: a block of lines (split at LF, a CR before the LF dropped, a final
// unterminated line kept) with `lines`, else binary! with `binary`, else string!.
void bytes_to_value(Value* out, const uint8_t* bytes, size_t length, bool binary, bool lines);

// The series natives' side of ports (installed into their hooks at start-up).
void port_copy(Value* result, const Value* port, const Value* part);
void port_insert(Value* result, Value* args, int count);
void port_length(Value* result, const Value* port);
void port_first(Value* result, const Value* port);

// ---- file and console ports (io/file.cpp) ------------------------------------------------

// Opens the file port for `name` (resolved here); `spec_name` is the spec's own file name, for
// the `target` field.  Raises cannot-open when the file cannot be opened.
void open_file_port(Value* out, const std::string& name, const std::string* spec_name,
                    const OpenFlags& flags);
void open_console_port(Value* out);
void file_port_read(Value* result, const Value* port, PortHandle* h, bool part, int64_t length);
// Writes at the port's position; a failed write raises cannot-write.
void file_port_write(const Value* port, PortHandle* h, const uint8_t* bytes, size_t length);
int64_t file_port_read_io(PortHandle* h, Value* buffer, int64_t length);
void console_port_read(Value* result);
void console_port_write(const uint8_t* bytes, size_t length);
int64_t console_port_read_io(Value* buffer, int64_t length);

// ---- whole files (io/filesystem.cpp) ----------------------------------------------------

// Reads a whole file, or its first `limit` bytes when limit >= 0, into a new value of `type`
// (string! or binary!), in large chunks.  0, or a negative errno when the file cannot be
// opened or read.
int read_file_value(Value* out, uint32_t type, const std::string& path, int64_t limit);
// Whether a name (as given, before resolution) asks for a directory listing: the empty name,
// a name ending in "/", or one whose last segment is "." or "..".
bool names_directory(const std::string& name);
// The entries of a directory as a block of file! names, directories with a trailing "/",
// sorted by name.  0 or a negative errno.
int directory_listing(Value* out, const std::string& path);
// A resolved name made absolute (joined to the working directory) and normalised.
std::string absolute_name(const std::string& resolved);

// ---- file names -----------------------------------------------------------------------------

// Resolves a file name (the text of a file! or string! from its position; any other value is
// the empty name) against system/script/path: a name starting with "/" is used as it is; the
// empty name, "." and "./" give the base; any other name is joined to the base with one "/".
// The base is system/script/path when it is a non-empty file! (or string!, with
// `string_base`), else "./".  A name holding a zero byte, longer than the system's path limit
// or with a segment longer than its name limit raises cannot-open.
std::string resolve_file_path(const Value* name, bool string_base = false);
// The same for a name given as text.
std::string resolve_file_text(const std::string& name, bool string_base = false);
// Tidies a path: empty and "." segments dropped, ".." removes the segment before it in an
// absolute path (and stays in a relative one), a leading "/" kept; the empty result is ".".
std::string normalize_path(const std::string& path);
// The text of a file! or string! from its position ("" for other values).
std::string value_file_text(const Value* v);

// ---- extension points ---------------------------------------------------------------------
// Filled by the socket, protocol-client and sound layers; null entries mean "not available".

struct SocketPortOps {
    // Opens a tcp or udp port from a parsed spec into `out`.
    void (*open)(Value* out, const PortSpec& spec, const OpenFlags& flags) = nullptr;
    void (*read)(Value* result, const Value* port, PortHandle* h, bool part,
                 int64_t length) = nullptr;
    void (*write)(const Value* port, PortHandle* h, const uint8_t* bytes,
                  size_t length) = nullptr;
    // Releases what the socket layer holds beyond the socket descriptor (closed by the port
    // layer afterwards).
    void (*close)(PortHandle* h) = nullptr;
    int64_t (*read_io)(PortHandle* h, Value* buffer, int64_t length) = nullptr;
    int64_t (*write_io)(PortHandle* h, const uint8_t* bytes, size_t length) = nullptr;
    // `first` of a listener: accept.
    void (*accept)(Value* result, const Value* port, PortHandle* h) = nullptr;
};
extern SocketPortOps socket_port_ops;

// What `read`, `write`, `open`, `close` and `dir?` hand to the protocol clients and the sound
// layer.
struct ResourceOps {
    // read of a url! (dns, ftp, pop, imap, http...): result, url, binary, lines.
    void (*read_url)(Value* result, const Value* url, bool binary, bool lines) = nullptr;
    // write to a url!: result, url, data, append.
    void (*write_url)(Value* result, const Value* url, const Value* data, bool append) = nullptr;
    // dir? of an ftp url.
    void (*dir_url)(Value* result, const Value* url) = nullptr;
    // open of a sound:// url and of an smtp/esmtp block spec.
    void (*open_sound)(Value* result, const Value* spec) = nullptr;
    void (*open_smtp)(Value* result, const Value* spec) = nullptr;
    // close of a port that is not a core port: an SMTP port (`__kind` smtp) or a sound.
    void (*close_smtp)(const Value* port) = nullptr;
    void (*stop_sound)(const Value* port) = nullptr;
};
extern ResourceOps resource_ops;

}  // namespace vemla
