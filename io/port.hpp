// Ports: the language's handles on files, the console and sockets.  A port is an object! with
// the 45 fields of the port template and three hidden fields: `__port` (true), `__kind` (the
// kind's word: tcp, udp, file, console, or one a layer registered) and `__sys`, an opaque
// integer id into the table of live PortHandles.  The id is checked on every use: it must name
// a live slot of this generation whose owner is this very port object, so a forged, copied or
// stale id never reaches a handle; a closed port's id names nothing and the port behaves as
// closed.
//
// Every kind is a table of operations (PortOps) that the layer owning the kind registers at
// start-up, and every handle points at its kind's table: the port layer itself knows no file,
// console or socket, it checks the handle and calls through the table.  File and console
// ports are registered by io_init like any other kind.
//
// This header also holds the resolver every file name goes through (`resolve_file_path`).
#pragma once

#include "core/value.hpp"
#include "platform/socket.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vemla {

// The 45 fields of a port object, in order (the molder writes ports in this order too).
constexpr int PORT_FIELD_COUNT = 45;
extern const char* const PORT_FIELDS[PORT_FIELD_COUNT];

// The kinds every build knows by number (the numbers of `port_kind`); kinds registered later
// (register_port_kind) get the numbers after these.
enum PortKind : int {
    PORT_NONE = 0,
    PORT_TCP = 1,
    PORT_UDP = 2,
    PORT_FILE = 3,
    PORT_CONSOLE = 4,
    PORT_FIRST_EXTRA = 5,
};

struct PortOps;

// The operating-system side of a core port.  Lives outside the collector's heap (it holds no
// values); the handle table owns it until the port is closed or the port object is reclaimed.
struct PortHandle {
    int kind = PORT_NONE;
    const PortOps* ops = nullptr;  // the kind's table; set when the handle is attached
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
    SocketAddress peer;            // UDP destination (length 0 until set)
    std::string host_text;     // TCP client: the host name
    std::string address_text;  // TCP client: the peer's address
    // File ports.
    std::string path_text;  // the resolved name the file was opened under
    bool writable = false;  // opened for writing
    bool loaded = false;    // `pending` mirrors the whole file (opened with /read or /seek)
    void* data = nullptr;   // a registered kind's own state; its close entry frees it
};

struct PortSpec;
struct OpenFlags;

// The operations of one port kind.  The port layer checks the port and its handle (a closed
// port reads as none and ignores writes) before it calls an entry, so entries get a live
// handle unless said otherwise.  A null entry means the kind has no such operation: reads give
// none, writes and the io counts do nothing (0), `first` raises invalid-action, `length?` and
// `query` give none, and `wait` has no descriptor to poll.
struct PortOps {
    // The kind's word: the `scheme` of its specs and the `__kind` of its ports.
    const char* name = nullptr;
    // Opens a port of the kind from its spec (url!, file!, block! or object!, already parsed
    // into `ps`): makes the port object (make_port_object), attaches a new handle.
    void (*open)(Value* out, const Value* spec, const PortSpec& ps,
                 const OpenFlags& flags) = nullptr;
    // `read`/`copy`: the whole data, or at most `length` bytes with `part`.
    void (*read)(Value* result, const Value* port, PortHandle* h, bool part,
                 int64_t length) = nullptr;
    // `write`/`insert`: the bytes of the value (a line end added already under /lines).
    void (*write)(const Value* port, PortHandle* h, const uint8_t* bytes, size_t length) = nullptr;
    // `read-io`: appends at most `length` (> 0) bytes to a string! or binary! buffer; the count.
    int64_t (*read_io)(const Value* port, PortHandle* h, Value* buffer, int64_t length) = nullptr;
    // `write-io`: writes the bytes; the count written.
    int64_t (*write_io)(const Value* port, PortHandle* h, const uint8_t* bytes,
                        size_t length) = nullptr;
    // Releases what the handle holds (descriptors, `data`).  `port` is null when the port
    // object was reclaimed without a close.  Never raises: a failure is returned as a negative
    // errno, which `close` reports as cannot-write.
    int (*close)(const Value* port, PortHandle* h) = nullptr;
    // `first` of the port: accepts a connection on a listener; raises invalid-action when the
    // port cannot accept.
    void (*accept)(Value* result, const Value* port, PortHandle* h) = nullptr;
    // `length?`; `h` is null when the port is closed.
    void (*length)(Value* result, const Value* port, PortHandle* h) = nullptr;
    // `query`; `h` is null when the port is closed.
    void (*query)(Value* result, const Value* port, PortHandle* h) = nullptr;
    // The descriptor `wait` polls for input, or -1.
    int (*descriptor)(const PortHandle* h) = nullptr;
    // Whether input is ready without polling (data buffered in the handle).
    bool (*ready)(const PortHandle* h) = nullptr;

    // Kinds whose ports are objects a client made, with no handle (a sound, a mail port):
    // `port_kind` reads them as no core port, and these two entries take `insert` (the value
    // whole; the result is the port, or what the client gives) and `close` of the object.
    bool object_port = false;
    void (*insert_object)(Value* result, const Value* port, const Value* value) = nullptr;
    void (*close_object)(const Value* port) = nullptr;
};

// The port test, the one every layer uses (the molder, `type?`, `port?`, `wait`): an object!
// whose context has a field `__port` holding logic true.
bool value_is_port(const Value* v);
bool context_is_port(const Context* c);

// Registers a kind's table.  `kind` is one of PortKind's numbers below PORT_FIRST_EXTRA (the
// table replaces the one before), or PORT_NONE for a new kind: it gets the next number, its
// word is `ops->name`.  Returns the kind's number.  The table must outlive the program.
int register_port_kind(const PortOps* ops, int kind = PORT_NONE);
// The table of a kind, or null when no layer registered it.
const PortOps* port_kind_ops(int kind);

// Fills the port layer's rows at start-up: the file and console kinds, the socket kinds' open
// (which says there is no socket layer until one registers), the series natives' row for
// ports, the sound client and the collection of started programs at exit.  Part of the
// subsystem list.
void io_init();

// ---- the port object ----------------------------------------------------------------------

// A new port object of a kind: the template fields all none except `scheme` (the kind's word)
// and `rts-cts` (true), then the hidden fields; `__sys` is 0 until a handle is attached.
void make_port_object(Value* out, int kind);
// Registers a new handle for the port object (taking ownership of it) and stores its id in
// `__sys`; the handle gets its kind's table.  When the port object is reclaimed unclosed, the
// handle is closed with it.
void attach_port_handle(const Value* port, PortHandle* handle);
// The same table for an object that is not a core port but owns a descriptor (the mail port
// keeps its socket so): the handle's id goes into the object's `field`, checked on every use
// like `__sys`.  `object_handle` gives the live handle or null (an id naming another object's
// handle raises invalid-arg); `release_object_handle` closes it (its table's close, then any
// descriptor left open) and frees the slot, returning what the close returned.  The field is
// left as it is: the owner sets it to what a released handle reads as.
void attach_object_handle(const Value* object, const char* field, PortHandle* handle);
PortHandle* object_handle(const Value* object, const char* field);
int release_object_handle(const Value* object, const char* field);
// Stores a new state object in the port's `state` field (fields of the port-state template).
void init_port_state(const Value* port, int64_t flags, int64_t func, const char* line_end,
                     int64_t num);
// The kind of a core or registered port (its `__kind` word), or PORT_NONE for anything else
// (the ports of an object-port kind too).
int port_kind(const Value* v);
// The table of the object-port kind a port's `__kind` names (a sound, a mail port), or null.
const PortOps* port_object_ops(const Value* v);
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
// Opens a port from a spec through the open entry of the kind its scheme names (a port is
// returned as it is); returns false (and leaves `out` alone) for a scheme no kind has.
bool open_port(Value* out, const Value* spec, const OpenFlags& flags);
// What `open` gives for a spec that opens no port (an unknown scheme, a string): a plain object
// with the fields `feel`, `spec`, `state` and `data`, all none.
void plain_open_object(Value* out);

// ---- port operations ------------------------------------------------------------------------

// Reads from a port: the whole data, or at most `length` bytes with `part` (see io/file.cpp).
// A closed port or one at its end gives none.
void port_read(Value* result, const Value* port, bool part, int64_t length);
// Writes a value to a port (its bytes; a line end under the lines mark).
void port_write(const Value* port, const Value* value);
// Closes a core port; its handle is released.
void port_close(const Value* port);
// Releases the port's handle (the kind's close entry, then any descriptor it left open); the
// port reads as closed from then on.  A failed close raises cannot-write.
void port_release(const Value* port);
// `read-io`: appends at most `length` bytes to the buffer; the count.
int64_t port_read_io(const Value* port, Value* buffer, int64_t length);
// `write-io`: writes at most `length` bytes of the buffer's bytes; the count.
int64_t port_write_io(const Value* port, const Value* buffer, int64_t length);
// `query` of a port: what its kind reports, none for anything else.
void port_query(Value* result, const Value* port);
// What `wait` polls: the descriptor of an open port's input (-1 when it has none or is closed),
// and whether its input is ready already.
int port_descriptor(const Value* port);
bool port_ready(const Value* port);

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

// ---- file and console ports (io/file.cpp) ------------------------------------------------

// The tables of the file and console kinds (registered by io_init).
extern const PortOps FILE_PORT_OPS;
extern const PortOps CONSOLE_PORT_OPS;
// A console port writing to the standard output, or to the standard error stream
// (system/ports/output and system/ports/error).
void make_console_port(Value* out, bool error_stream);
// Opens the file port for `name` (resolved here); `spec_name` is the spec's own file name, for
// the `target` field.  Raises cannot-open when the file cannot be opened.
void open_file_port(Value* out, const std::string& name, const std::string* spec_name,
                    const OpenFlags& flags);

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

}  // namespace vemla
