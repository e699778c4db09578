// Whole-file access and the file system: read, write, directory listings, exists?, size?,
// dir?, make-dir, rename, delete, clean-path, to-local-file and to-vemla-file.
#include "core/context.hpp"
#include "core/error.hpp"
#include "core/names.hpp"
#include "core/series.hpp"
#include "eval/natives.hpp"
#include "io/port.hpp"
#include "io/scheme.hpp"
#include "natives/data/series_hooks.hpp"
#include "platform/fs.hpp"
#include "syntax/mold.hpp"

#include <cerrno>
#include <cstring>

namespace vemla {

namespace {

// The /part size of read and write: an integer!, at least 0; -1 for anything else.
int64_t part_limit(const Value* part, const Value* size) {
    if (!value_is_true(part) || size->type != T_INTEGER) return -1;
    return size->p.integer < 0 ? 0 : size->p.integer;
}

bool is_file_name(const Value* v) { return v->type == T_FILE || v->type == T_STRING; }

// `read` of a url! through the client of its scheme; none without one.
void read_url(Value* result, const Value* url, bool binary, bool lines) {
    const SchemeOps* client = find_scheme(url_scheme(url));
    if (client && client->read) client->read(result, url, binary, lines);
}

// `write` to a url! through the client of its scheme; nothing without one.
void write_url(Value* result, const Value* url, const Value* data, bool append) {
    const SchemeOps* client = find_scheme(url_scheme(url));
    if (client && client->write) client->write(result, url, data, append);
}

// The client of a url!'s scheme, when it is a url! and the client has the operation `op`.
template <typename Op>
Op url_op(const Value* v, Op SchemeOps::*op) {
    if (v->type != T_URL) return nullptr;
    const SchemeOps* client = find_scheme(url_scheme(v));
    return client ? client->*op : nullptr;
}

// A url! made from a block or object spec whose scheme is a protocol's.
void url_from_spec(Value* out, const PortSpec& ps) {
    std::string url = ps.scheme + "://";
    if (!ps.user.empty()) {
        url += ps.user;
        if (!ps.pass.empty()) url += ":" + ps.pass;
        url += "@";
    }
    url += ps.host;
    if (ps.has_port) url += ":" + std::to_string(ps.port_id);
    std::string path = ps.path + ps.target;
    if (path.empty() || path[0] != '/') path = "/" + path;
    url += path;
    value_text(out, T_URL, url.data(), url.size());
}

bool scheme_is(const PortSpec& ps, const char* name) {
    if (ps.scheme.size() != std::strlen(name)) return false;
    for (size_t i = 0; i < ps.scheme.size(); i++) {
        char c = ps.scheme[i];
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
        if (c != name[i]) return false;
    }
    return true;
}

// Reads a file by name for `read`.
void read_file(Value* result, const Value* name, bool binary, bool lines, int64_t limit) {
    std::string resolved = resolve_file_path(name);
    FsStat st;
    if (fs_stat(resolved.c_str(), &st) == 0 && st.is_dir) {
        if (!names_directory(is_file_name(name) ? value_file_text(name) : std::string()))
            raise_error("cannot-open", absolute_name(resolved).c_str());
        if (directory_listing(result, resolved) < 0) value_none(result);
        return;
    }
    Value data;
    if (read_file_value(&data, lines || binary ? T_BINARY : T_STRING, resolved, limit) < 0) {
        value_none(result);
        return;
    }
    if (lines) {
        Series* s = data.p.series;
        bytes_to_value(result, s->bytes(), size_t(s->length), false, true);
        series_discard(s);  // the file's bytes were only read to be split
    } else {
        *result = data;
    }
}

// The bytes `write` stores for a value, in `pieces`; `storage` keeps made texts alive.
void write_material(const Value* value, bool lines, int64_t limit, Value* storage,
                    FsPiece* piece) {
    if (lines) {
        value_text(storage, T_STRING, "", 0);
        Series* out = storage->p.series;
        if (value->type == T_BLOCK) {
            const Series* s = value->p.series;
            for (int32_t i = value->index < 0 ? 0 : value->index; i < s->length; i++) {
                form_value(out, s->cells() + i);
                series_append_byte(out, '\n');
            }
        } else {
            form_value(out, value);
            series_append_byte(out, '\n');
        }
        *piece = {out->bytes(), size_t(out->length)};
        return;
    }
    if (value->type == T_STRING || value->type == T_BINARY) {
        const Series* s = value->p.series;
        // A string is written from its position; a binary always from its head.
        int32_t from = value->type == T_BINARY ? 0
                       : value->index < 0      ? 0
                       : value->index > s->length ? s->length
                                                  : value->index;
        size_t n = size_t(s->length - from);
        if (limit >= 0 && uint64_t(limit) < n) n = size_t(limit);
        *storage = *value;  // keeps the series reachable
        *piece = {s->bytes() + from, n};
        return;
    }
    mold_to_string(storage, value, MOLD);
    const Series* s = storage->p.series;
    *piece = {s->bytes(), size_t(s->length)};
}

// Writes a file by name for `write`; the result is none when the file cannot be opened.
void write_file(Value* result, const Value* name, const Value* value, bool append, bool lines,
                int64_t limit) {
    std::string resolved = resolve_file_path(name);
    Value storage;
    FsPiece piece;
    write_material(value, lines, limit, &storage, &piece);
    bool opened = false;
    int rc = append ? fs_append_file(resolved.c_str(), &piece, 1, &opened)
                    : fs_replace_file(resolved.c_str(), &piece, 1, &opened);
    if (rc < 0) {
        // A write that cannot happen is an error, so a report written into a missing directory
        // never ends the script as a success.  Opened but not written whole: the old content is
        // still there.
        if (!opened) raise_error("cannot-open", resolved.c_str(), fs_error_text(rc));
        raise_error("cannot-write", resolved.c_str(), fs_error_text(rc));
    }
    *result = *name;
}

// Opens a core port from a parsed block or object spec, for read and write.
void open_spec_port(Value* port, const Value* spec, bool read, bool write, bool lines) {
    OpenFlags f;
    f.read = read;
    f.write = write;
    f.lines = lines;
    open_port(port, spec, f);
}

// Closes a port opened for one read or write when the scope ends, also when the read or
// write raised an error (a receive that found no data), so the descriptor never waits for
// the collector.  Socket and console ports close without raising; the catch only keeps the
// destructor from throwing while an error unwinds.
class ClosePortGuard {
public:
    explicit ClosePortGuard(const Value* port) : port_(port) {}
    ClosePortGuard(const ClosePortGuard&) = delete;
    ClosePortGuard& operator=(const ClosePortGuard&) = delete;
    ~ClosePortGuard() {
        try {
            port_close(port_);
        } catch (const LanguageError&) {
        }
    }

private:
    const Value* port_;
};

std::string text_of(const Value* v) { return value_file_text(v); }

}  // namespace

// ---- whole files ------------------------------------------------------------------------------

int read_file_value(Value* out, uint32_t type, const std::string& path, int64_t limit) {
    int fd = fs_open(path.c_str(), FS_READ);
    if (fd < 0) return fd;
    FsStat st;
    int64_t hint = fs_fstat(fd, &st) == 0 && st.is_regular ? st.size : 0;
    if (limit >= 0 && hint > limit) hint = limit;
    if (hint > int64_t(SERIES_MAX)) {
        fs_close(fd);
        raise_error("out-of-memory");
    }
    Series* s = series_new(type == T_STRING ? KIND_TEXT : KIND_BYTES, int32_t(hint));
    int64_t used = 0;
    int rc = 0;
    for (;;) {
        int64_t want = int64_t(s->capacity) - used;
        if (limit >= 0 && want > limit - used) want = limit - used;
        if (want <= 0) {
            if (limit >= 0 && used >= limit) break;
            // The series is full: look for more (the file grew, or its size was unknown)
            // before growing it, so a file of the expected size is read into one buffer.
            uint8_t probe[65536];
            size_t room = sizeof probe;
            if (limit >= 0 && uint64_t(limit - used) < room) room = size_t(limit - used);
            int64_t got = fs_read(fd, probe, room);
            if (got <= 0) {
                rc = int(got);
                break;
            }
            if (used + got > int64_t(SERIES_MAX)) {
                fs_close(fd);
                raise_error("out-of-memory");
            }
            series_set_length(s, int32_t(used));
            series_append_bytes(s, probe, size_t(got));  // grows by doubling
            used += got;
            continue;
        }
        int64_t got = fs_read(fd, s->bytes() + used, size_t(want));
        if (got < 0) {
            rc = int(got);
            break;
        }
        if (got == 0) break;
        used += got;
    }
    int closed = fs_close(fd);
    if (rc == 0) rc = closed;
    if (rc < 0) return rc;
    series_set_length(s, int32_t(used));
    value_series(out, type, s);
    return 0;
}

bool names_directory(const std::string& name) {
    if (name.empty() || name.back() == '/') return true;
    size_t slash = name.rfind('/');
    std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
    return last == "." || last == "..";
}

int directory_listing(Value* out, const std::string& path) {
    std::vector<FsEntry> entries;
    int rc = fs_list_dir(path.c_str(), &entries);
    if (rc < 0) return rc;
    value_block_n(out, T_BLOCK, int32_t(entries.size() < 8 ? 8 : entries.size()));
    Value v;
    for (const FsEntry& e : entries) {
        std::string name = e.is_dir ? e.name + "/" : e.name;
        value_text(&v, T_FILE, name.data(), name.size());
        series_append_cell(out->p.series, &v, false);
    }
    return 0;
}

std::string absolute_name(const std::string& resolved) {
    if (!resolved.empty() && resolved[0] == '/') return normalize_path(resolved);
    std::string cwd;
    if (fs_current_dir(&cwd) < 0) return normalize_path(resolved);
    return normalize_path(cwd + "/" + resolved);
}

// ---- read and write ---------------------------------------------------------------------------

VEMLA_NATIVE(read, "source /binary /string /direct /no-wait /lines /part size /with end-of-line /mode args /custom params /skip length") {
    const Value* source = &args[arg_read::source];
    bool binary = value_is_true(&args[arg_read::binary]);
    bool lines = value_is_true(&args[arg_read::lines]);
    int64_t limit = part_limit(&args[arg_read::part], &args[arg_read::size]);
    value_none(result);
    if (port_kind(source) != PORT_NONE) {
        port_read(result, source, limit >= 0, limit);
        return;
    }
    if (value_is_port(source)) return;  // a sound or mail port holds nothing to read
    if (source->type == T_BLOCK || source->type == T_OBJECT) {
        PortSpec ps;
        parse_port_spec(&ps, source);
        if (scheme_is(ps, "tcp") || scheme_is(ps, "udp") || scheme_is(ps, "console")) {
            Value port;
            open_spec_port(&port, source, true, false, lines);
            ClosePortGuard closer(&port);
            port_read(result, &port, limit >= 0, limit);
        } else if (!ps.scheme.empty() && !scheme_is(ps, "file")) {
            Value url;
            url_from_spec(&url, ps);
            read_url(result, &url, binary, lines);
        } else {
            Value name;
            std::string text = ps.path + ps.target;
            value_text(&name, T_FILE, text.data(), text.size());
            read_file(result, &name, binary, lines, limit);
        }
        return;
    }
    if (source->type == T_URL) {
        read_url(result, source, binary, lines);
        return;
    }
    read_file(result, source, binary, lines, limit);
}

VEMLA_NATIVE(write, "destination value /binary /string /direct /append /no-wait /lines /part size /with end-of-line /allow access /mode args /custom params") {
    const Value* dest = &args[arg_write::destination];
    const Value* value = &args[arg_write::value];
    bool append = value_is_true(&args[arg_write::append]);
    bool lines = value_is_true(&args[arg_write::lines]);
    int64_t limit = part_limit(&args[arg_write::part], &args[arg_write::size]);
    if (port_kind(dest) != PORT_NONE || value_is_port(dest)) {
        if (port_kind(dest) != PORT_NONE) port_write(dest, value);
        *result = *dest;
        return;
    }
    if (dest->type == T_BLOCK || dest->type == T_OBJECT) {
        PortSpec ps;
        parse_port_spec(&ps, dest);
        if (scheme_is(ps, "tcp") || scheme_is(ps, "udp") || scheme_is(ps, "console")) {
            Value port;
            open_spec_port(&port, dest, false, true, lines);
            {
                ClosePortGuard closer(&port);
                port_write(&port, value);
            }
            *result = *dest;
        } else if (!ps.scheme.empty() && !scheme_is(ps, "file")) {
            Value url;
            url_from_spec(&url, ps);
            value_none(result);
            write_url(result, &url, value, append);
        } else {
            Value name;
            std::string text = ps.path + ps.target;
            value_text(&name, T_FILE, text.data(), text.size());
            write_file(result, &name, value, append, lines, limit);
            if (result->type != T_NONE) *result = *dest;
        }
        return;
    }
    if (dest->type == T_URL) {
        value_none(result);
        write_url(result, dest, value, append);
        return;
    }
    write_file(result, dest, value, append, lines, limit);
}

// ---- names in the file system -----------------------------------------------------------------

VEMLA_NATIVE(exists_q, "file") {
    if (auto op = url_op(&args[arg_exists_q::file], &SchemeOps::exists)) {
        op(result, &args[arg_exists_q::file]);
        return;
    }
    std::string name = resolve_file_path(&args[arg_exists_q::file]);
    FsStat st;
    value_logic(result, fs_stat(name.c_str(), &st) == 0);
}

VEMLA_NATIVE(size_q, "target") {
    if (auto op = url_op(&args[arg_size_q::target], &SchemeOps::size)) {
        op(result, &args[arg_size_q::target]);
        return;
    }
    std::string name = resolve_file_path(&args[arg_size_q::target]);
    FsStat st;
    if (fs_stat(name.c_str(), &st) == 0) value_integer(result, st.size);
    else value_none(result);
}

VEMLA_NATIVE(dir_q, "target") {
    const Value* target = &args[arg_dir_q::target];
    if (target->type == T_URL) {
        // A client that lists directories (ftp) answers; any other url is no directory.
        const SchemeOps* client = find_scheme(url_scheme(target));
        if (client && client->dir) client->dir(result, target);
        else value_logic(result, false);
        return;
    }
    std::string name = resolve_file_path(target);
    FsStat st;
    value_logic(result, fs_stat(name.c_str(), &st) == 0 && st.is_dir);
}

VEMLA_NATIVE(make_dir, "path /deep") {
    const Value* path = &args[arg_make_dir::path];
    *result = *path;
    if (auto op = url_op(path, &SchemeOps::make_dir)) {
        op(path, value_is_true(&args[arg_make_dir::deep]));
        return;
    }
    std::string name = resolve_file_path(path);
    if (value_is_true(&args[arg_make_dir::deep]) && is_file_name(path)) {
        // Each leading part that ends before a "/" first, then the whole name.
        for (size_t i = 1; i < name.size(); i++)
            if (name[i] == '/') fs_make_dir(name.substr(0, i).c_str());
    }
    fs_make_dir(name.c_str());
}

VEMLA_NATIVE(rename, "old new") {
    const Value* from = &args[arg_rename::old];
    const Value* to = &args[arg_rename::new_];
    *result = *from;
    if (auto op = url_op(from, &SchemeOps::rename)) {
        op(from, to);
        return;
    }
    if (from->type != T_FILE || to->type != T_FILE) return;
    std::string a = resolve_file_path(from);
    std::string b = resolve_file_path(to);
    if (normalize_path(a) == normalize_path(b)) return;
    // An existing file is never replaced; other failures leave things as they are.
    if (fs_rename_noreplace(a.c_str(), b.c_str()) == -EEXIST)
        raise_error("already-exists", b.c_str());
}

VEMLA_NATIVE(delete, "target") {
    const Value* target = &args[arg_delete::target];
    *result = *target;
    if (auto op = url_op(target, &SchemeOps::remove)) {
        op(target);
        return;
    }
    if (target->type != T_FILE) return;
    fs_remove(resolve_file_path(target).c_str());
}

// ---- names as text ----------------------------------------------------------------------------

VEMLA_NATIVE(clean_path, "target") {
    const Value* target = &args[arg_clean_path::target];
    *result = *target;
    if (!is_file_name(target)) return;
    std::string text = text_of(target);
    std::string path = text;
    if (text.empty() || text[0] != '/') {
        std::string cwd;
        if (fs_current_dir(&cwd) < 0) return;
        path = cwd + "/" + text;
    }
    std::string out = normalize_path(path);  // absolute: ".." never climbs above "/"
    // A name that names a directory keeps saying so.
    if (out != "/" && names_directory(text)) out += '/';
    value_text(result, T_FILE, out.data(), out.size());
}

VEMLA_NATIVE(to_local_file, "path") {
    const Value* path = &args[arg_to_local_file::path];
    *result = *path;
    if (!is_file_name(path)) return;
    std::string text = text_of(path);
    value_text(result, T_STRING, text.data(), text.size());
}

VEMLA_NATIVE(to_vemla_file, "path") {
    const Value* path = &args[arg_to_vemla_file::path];
    *result = *path;
    if (!is_file_name(path)) return;
    std::string text = text_of(path);
    value_text(result, T_FILE, text.data(), text.size());
}

}  // namespace vemla
