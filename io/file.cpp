// File and console ports: opening a file as a port, reading its content whole, by parts or at
// its position, writing at the position, and the console's line-at-a-time input and output;
// the two kinds' operation tables.
#include "core/context.hpp"
#include "core/error.hpp"
#include "core/memory.hpp"
#include "core/names.hpp"
#include "core/series.hpp"
#include "io/port.hpp"
#include "platform/fs.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vemla {

namespace {

// State flags: bit 0 readable, bit 1 writable, bit 3 created new, bit 19 unbuffered.
constexpr int64_t FLAGS_FILE = 515;
constexpr int64_t FLAG_NEW = 8;
constexpr int64_t FLAG_UNBUFFERED = 524288;
constexpr int64_t FLAGS_CONSOLE = 4719107;
constexpr size_t CONSOLE_LINE_MAX = 4095;

[[noreturn]] void raise_cannot_open(const std::string& name, int err) {
    raise_error("cannot-open", name.c_str(), err ? fs_error_text(err) : nullptr);
}

// Opens a file, making room by reclaiming unreferenced ports when descriptors run out.
int open_with_retry(const char* name, FsOpenMode mode) {
    int fd = fs_open(name, mode);
    if (fd == -EMFILE || fd == -ENFILE) {
        GC_gcollect();
        GC_invoke_finalizers();
        fd = fs_open(name, mode);
    }
    return fd;
}

// Reads the whole file from offset 0 into `out`, in large chunks; 0 or a negative errno.
int read_whole(int fd, int64_t size_hint, std::vector<uint8_t>* out) {
    out->clear();
    size_t capacity = size_hint > 0 ? size_t(size_hint) : 0;
    out->resize(capacity);
    size_t used = 0;
    for (;;) {
        if (used == out->size()) {
            if (used >= size_t(SERIES_MAX)) return -EFBIG;
            out->resize(used < 65536 ? 65536 : used * 2);
        }
        int64_t got = fs_pread(fd, out->data() + used, out->size() - used, int64_t(used));
        if (got < 0) return int(got);
        if (got == 0) break;
        used += size_t(got);
    }
    out->resize(used);
    return 0;
}

void set_port_field(const Value* port, const char* name, const Value* v) {
    context_set(port->p.context, intern(name), v);
}

void set_state_field(const Value* port, const char* name, const Value* v) {
    if (Value* slot = port_state_field(port, name)) *slot = *v;
}

// Appends bytes to a string! or binary! buffer.
void append_to_buffer(Value* buffer, const uint8_t* bytes, size_t n) {
    series_append_bytes(buffer->p.series, bytes, n);
}

}  // namespace

void open_file_port(Value* out, const std::string& name, const std::string* spec_name,
                    const OpenFlags& flags) {
    std::string resolved = resolve_file_text(name, true);
    std::string full = resolved;
    if (full.empty() || full[0] != '/') {
        std::string cwd;
        if (fs_current_dir(&cwd) == 0) full = cwd + "/" + full;
    }
    full = normalize_path(full);

    FsStat st;
    int found = fs_stat(resolved.c_str(), &st);
    bool exists = found == 0;
    if (!exists && found != -ENOENT) raise_cannot_open(resolved, found);
    if (exists && st.is_dir) raise_cannot_open(resolved, -EISDIR);
    // Reading alone never creates a file.
    if (!exists && flags.read && !flags.write && !flags.is_new) raise_cannot_open(resolved, -ENOENT);
    FsOpenMode mode = (!exists || flags.is_new) ? FS_CREATE_RW
                      : (flags.read && !flags.write) ? FS_READ
                                                     : FS_READ_WRITE;
    int fd = open_with_retry(resolved.c_str(), mode);
    if (fd < 0) raise_cannot_open(resolved, fd);

    PortHandle* h = new PortHandle;
    h->kind = PORT_FILE;
    h->file = fd;
    h->binary = flags.binary || flags.seek;
    h->lines = flags.lines;
    h->direct = flags.direct || flags.seek;
    h->seek = flags.seek;
    h->writable = mode != FS_READ;
    h->path_text = resolved;
    FsStat now;
    h->size = fs_fstat(fd, &now) == 0 ? now.size : 0;

    make_port_object(out, PORT_FILE);
    attach_port_handle(out, h);  // from here on the handle belongs to the port

    Value v;
    std::string target = normalize_path(spec_name ? *spec_name : resolved);
    value_text(&v, T_FILE, target.data(), target.size());
    set_port_field(out, "target", &v);
    size_t slash = full.rfind('/');
    std::string dir = slash == std::string::npos ? std::string("./") : full.substr(0, slash + 1);
    value_text(&v, T_FILE, dir.data(), dir.size());
    set_port_field(out, "path", &v);
    value_word(&v, T_WORD, "file");
    set_port_field(out, "status", &v);
    value_integer(&v, h->size);
    set_port_field(out, "size", &v);

    int64_t state_flags = FLAGS_FILE;
    if (flags.read && !flags.write) state_flags -= 2;
    if (flags.write && !flags.read) state_flags -= 1;
    if (flags.is_new) state_flags += FLAG_NEW;
    if (flags.direct || flags.seek) state_flags += FLAG_UNBUFFERED;
    init_port_state(out, state_flags, 1, "\r\n", 2048);
    value_string(&v, "");
    set_state_field(out, "inBuffer", &v);

    if (flags.seek || (flags.read && !flags.is_new)) {
        int rc = read_whole(fd, h->size, &h->pending);
        if (rc < 0) {
            port_release(out);
            raise_cannot_open(resolved, rc);
        }
        h->loaded = true;
        h->size = int64_t(h->pending.size());
        h->position = flags.seek ? 0 : h->size;
        bytes_to_value(&v, h->pending.data(), h->pending.size(), false, false);
        set_state_field(out, "inBuffer", &v);
        value_integer(&v, 1);
        set_state_field(out, "num", &v);
        value_integer(&v, h->pending.empty() ? 0 : 1);
        set_state_field(out, "tail", &v);
        value_integer(&v, h->size);
        set_port_field(out, "size", &v);
    }
}

namespace {

// The name a file spec opens: a file! as given; from a url or block, the target joined to the
// path (a relative target), else whichever of them is there, else the url's own text.
void open_file_spec(Value* out, const Value* spec, const PortSpec& ps, const OpenFlags& flags) {
    std::string name;
    if (spec->type == T_FILE) name = ps.target;
    else if (!ps.path.empty() && !ps.target.empty() && ps.target[0] != '/')
        name = ps.path + ps.target;
    else if (!ps.target.empty()) name = ps.target;
    else if (!ps.path.empty()) name = ps.path;
    else if (ps.from_url) name = ps.url;
    open_file_port(out, name, spec->type == T_FILE ? &ps.target : nullptr, flags);
}

// A console port on the standard error stream is a console port whose `data` is this mark
// (a console port has no close entry, so nothing frees it).
char error_stream_mark;

void open_console_port(Value* out, const Value*, const PortSpec&, const OpenFlags&) {
    PortHandle* h = new PortHandle;
    h->kind = PORT_CONSOLE;
    make_port_object(out, PORT_CONSOLE);
    attach_port_handle(out, h);
    init_port_state(out, FLAGS_CONSOLE, 1, "\r\n", 0);
}

std::FILE* console_stream(const PortHandle* h) {
    return h->data == &error_stream_mark ? stderr : stdout;
}

void file_port_read(Value* result, const Value*, PortHandle* h, bool part, int64_t length) {
    if (h->loaded && !h->pending.empty()) {
        const uint8_t* data = h->pending.data();
        int64_t total = int64_t(h->pending.size());
        if (h->seek) {
            if (!part) {
                value_binary(result, data, size_t(total));
                return;
            }
            int64_t from = h->position < 0 ? 0 : (h->position > total ? total : h->position);
            int64_t n = length < 0 ? 0 : (length > total - from ? total - from : length);
            value_binary(result, data + from, size_t(n));
            h->position = from + n;
            return;
        }
        int64_t n = part ? (length < 0 ? 0 : (length > total ? total : length)) : total;
        bytes_to_value(result, data, size_t(n), h->binary, h->lines);
        return;
    }
    int64_t remaining = h->size - h->position;
    if (!h->direct || remaining <= 0) {
        value_string(result, "");
        return;
    }
    int64_t n = (part && length > 0 && length < remaining) ? length : remaining;
    if (n > int64_t(SERIES_MAX)) raise_error("out-of-memory");
    if (!h->lines) {
        // Straight into the series of the result: one buffer of the known size, no copy.
        Series* s = series_new(h->binary ? KIND_BYTES : KIND_TEXT, int32_t(n));
        int64_t used = 0;
        while (used < n) {
            int64_t got = fs_pread(h->file, s->bytes() + used, size_t(n - used), h->position + used);
            if (got < 0) raise_error("cannot-read", h->path_text.c_str(), fs_error_text(int(got)));
            if (got == 0) break;
            used += got;
        }
        h->position += used;
        series_set_length(s, int32_t(used));
        value_series(result, h->binary ? T_BINARY : T_STRING, s);
        return;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(n));
    size_t used = 0;
    while (used < bytes.size()) {
        int64_t got = fs_pread(h->file, bytes.data() + used, bytes.size() - used,
                               h->position + int64_t(used));
        if (got < 0) raise_error("cannot-read", h->path_text.c_str(), fs_error_text(int(got)));
        if (got == 0) break;
        used += size_t(got);
    }
    h->position += int64_t(used);
    bytes_to_value(result, bytes.data(), used, h->binary, h->lines);
}

void file_port_write(const Value* port, PortHandle* h, const uint8_t* bytes, size_t length) {
    if (!h->writable) raise_error("cannot-write", h->path_text.c_str(), "port not open for writing");
    int rc = fs_pwrite_all(h->file, bytes, length, h->position);
    if (rc < 0) raise_error("cannot-write", h->path_text.c_str(), fs_error_text(rc));
    if (h->loaded) {
        // Keep the loaded content the same as the file.
        size_t end = size_t(h->position) + length;
        if (h->pending.size() < end) h->pending.resize(end);
        std::memcpy(h->pending.data() + h->position, bytes, length);
    }
    h->position += int64_t(length);
    if (h->position > h->size) h->size = h->position;
    Value v;
    value_integer(&v, h->size);
    set_port_field(port, "size", &v);
}

int64_t file_port_write_io(const Value* port, PortHandle* h, const uint8_t* bytes, size_t length) {
    file_port_write(port, h, bytes, length);
    return int64_t(length);
}

int64_t file_port_read_io(const Value*, PortHandle* h, Value* buffer, int64_t length) {
    int64_t remaining = h->size - h->position;
    int64_t n = length < remaining ? length : remaining;
    if (n <= 0) return 0;
    Series* s = buffer->p.series;
    if (int64_t(s->length) + n > int64_t(SERIES_MAX)) raise_error("out-of-memory");
    series_reserve(s, int64_t(s->length) + n);
    int64_t got = fs_pread(h->file, s->bytes() + s->length, size_t(n), h->position);
    if (got < 0) raise_error("cannot-read", h->path_text.c_str(), fs_error_text(int(got)));
    series_set_length(s, s->length + int32_t(got));
    h->position += got;
    return got;
}

// Closes the descriptor; the port then holds the size the file has now, as the operating
// system reports it.
int file_port_close(const Value* port, PortHandle* h) {
    int rc = h->file >= 0 ? fs_close(h->file) : 0;
    h->file = -1;
    if (port && rc == 0 && !h->path_text.empty()) {
        FsStat st;
        Value v;
        value_integer(&v, fs_stat(h->path_text.c_str(), &st) == 0 ? st.size : 0);
        if (Value* size = port_field(port, "size")) *size = v;
    }
    return rc;
}

// A closed file port keeps the size it had when it was closed; a direct-only port is a
// stream without a length.
void file_port_length(Value* result, const Value* port, PortHandle* h) {
    if (!h) {
        if (const Value* size = port_field(port, "size"))
            if (size->type == T_INTEGER) *result = *size;
        return;
    }
    if (h->direct && !h->seek) return;
    value_integer(result, h->size);
}

int file_port_descriptor(const PortHandle* h) { return h->file; }
// A file never makes a reader wait.
bool file_port_ready(const PortHandle*) { return true; }

void console_port_read(Value* result, const Value*, PortHandle*, bool, int64_t) {
    char line[CONSOLE_LINE_MAX + 1];
    if (!std::fgets(line, sizeof line, stdin)) {
        value_none(result);
        return;
    }
    value_text(result, T_STRING, line, std::strlen(line));
}

void console_port_write(const Value*, PortHandle* h, const uint8_t* bytes, size_t length) {
    std::FILE* to = console_stream(h);
    if (to != stdout) std::fflush(stdout);  // what was printed before comes first
    bool ok = std::fwrite(bytes, 1, length, to) == length;
    if (std::fflush(to) != 0) ok = false;
    if (!ok) raise_error("cannot-write", to == stderr ? "error" : "console",
                         std::strerror(errno ? errno : EIO));
}

int64_t console_port_write_io(const Value* port, PortHandle* h, const uint8_t* bytes,
                              size_t length) {
    console_port_write(port, h, bytes, length);
    return int64_t(length);
}

int console_port_descriptor(const PortHandle*) { return 0; }  // standard input

int64_t console_port_read_io(const Value*, PortHandle*, Value* buffer, int64_t length) {
    char line[CONSOLE_LINE_MAX + 1];
    if (!std::fgets(line, sizeof line, stdin)) return 0;
    size_t n = std::strlen(line);
    if (uint64_t(length) < n) n = size_t(length);
    append_to_buffer(buffer, reinterpret_cast<const uint8_t*>(line), n);
    return int64_t(n);
}

}  // namespace

void make_console_port(Value* out, bool error_stream) {
    open_console_port(out, nullptr, PortSpec{}, OpenFlags{});
    if (error_stream) {
        if (PortHandle* h = port_handle(out)) h->data = &error_stream_mark;
    }
}

const PortOps FILE_PORT_OPS = {
    .name = "file",
    .open = open_file_spec,
    .read = file_port_read,
    .write = file_port_write,
    .read_io = file_port_read_io,
    .write_io = file_port_write_io,
    .close = file_port_close,
    .length = file_port_length,
    .descriptor = file_port_descriptor,
    .ready = file_port_ready,
};

// Console input is line-buffered by the C library, which may hold a line already: `wait` polls
// standard input and is not told about that buffer.
const PortOps CONSOLE_PORT_OPS = {
    .name = "console",
    .open = open_console_port,
    .read = console_port_read,
    .write = console_port_write,
    .read_io = console_port_read_io,
    .write_io = console_port_write_io,
    .descriptor = console_port_descriptor,
};

}  // namespace vemla
