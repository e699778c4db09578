// Port objects and the table of live handles, port specs, file-name resolution, and
// the natives open, close, read-io, write-io, query, update and port?.
#include "io/port.hpp"

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/memory.hpp"
#include "core/names.hpp"
#include "core/series.hpp"
#include "core/typeops.hpp"
#include "eval/eval.hpp"
#include "eval/natives.hpp"
#include "io/process.hpp"
#include "io/scheme.hpp"
#include "io/sound.hpp"
#include "natives/data/series_hooks.hpp"
#include "platform/fs.hpp"
#include "platform/socket.hpp"
#include "syntax/mold.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vemla {

// The port template, in its order.  ORDER PORT: the same words as system/standard/port in
// the boot block.
const char* const PORT_FIELDS[PORT_FIELD_COUNT] = {
    "scheme", "host", "port-id", "user", "pass", "target", "path", "proxy", "access",
    "allow", "buffer-size", "limit", "handler", "status", "size", "date", "url", "sub-port",
    "locals", "state", "timeout", "local-ip", "local-service", "remote-service",
    "last-remote-service", "direction", "key", "strength", "algorithm", "block-chaining",
    "init-vector", "padding", "async-modes", "remote-ip", "local-port", "remote-port",
    "backlog", "device", "speed", "data-bits", "parity", "stop-bits", "rts-cts", "user-data",
    "awake",
};


namespace {


// The port-state template, in its order.
const char* const STATE_FIELDS[] = {"flags", "misc", "tail", "num", "with", "custom",
                                    "index", "func", "fpos", "inBuffer", "outBuffer"};

struct PortSymbols {
    Symbol* port_flag = intern("__port");
    Symbol* kind = intern("__kind");
    Symbol* sys = intern("__sys");
    Symbol* state = intern("state");
};

const PortSymbols& syms() {
    static const PortSymbols s;
    return s;
}

// ---- the kinds ------------------------------------------------------------------------------
//
// Entry k holds kind k's word and table.  The kinds below PORT_FIRST_EXTRA have their words from
// the start, so a port object of a kind whose layer is not in the build still reads as that
// kind; their tables come from the layers' init functions.

struct KindEntry {
    Symbol* word;
    const PortOps* ops;
};

std::vector<KindEntry>& kinds() {
    static std::vector<KindEntry> table = {
        {nullptr, nullptr},
        {intern("tcp"), nullptr},
        {intern("udp"), nullptr},
        {intern("file"), nullptr},
        {intern("console"), nullptr},
    };
    return table;
}

// The kind whose word is `name` (letter case ignored), or PORT_NONE.
int kind_named(const Symbol* name) {
    const std::vector<KindEntry>& k = kinds();
    for (size_t i = 1; i < k.size(); i++)
        if (same_word(name, k[i].word)) return int(i);
    return PORT_NONE;
}

// ---- the handle table -----------------------------------------------------------------------
//
// Slot i of the table holds a handle, the generation of the id that names it and its owner (the
// port object's context, kept as a hidden pointer so the table does not keep it alive).  An id
// is generation << 24 | slot; releasing a slot bumps its generation, so old ids name nothing.

struct HandleSlot {
    PortHandle* handle = nullptr;
    uint32_t generation = 1;
    uintptr_t owner = 0;  // ~address of the owning context
};

constexpr int SLOT_BITS = 24;
constexpr uint32_t SLOT_LIMIT = 1u << SLOT_BITS;

std::vector<HandleSlot>& slots() {
    static std::vector<HandleSlot> table;
    return table;
}
std::vector<uint32_t>& free_slots() {
    static std::vector<uint32_t> list;
    return list;
}

int64_t make_id(uint32_t slot, uint32_t generation) {
    return int64_t(uint64_t(generation) << SLOT_BITS | slot);
}

void finalize_port(void* object, void* data);

// Takes back the finalizer the slot's handle put on its owner: a closed port is then plain
// garbage, reclaimed by the next collection with everything it references, instead of waiting
// in the collector's queue until finalizers next run.  A finalizer that is not this handle's
// (the owner's object got another one since) is put back as it was.
void drop_finalizer(Context* owner, int64_t id) {
    GC_finalization_proc old = nullptr;
    void* old_data = nullptr;
    GC_register_finalizer_no_order(owner, nullptr, nullptr, &old, &old_data);
    if (old && (old != finalize_port || old_data != reinterpret_cast<void*>(uintptr_t(id))))
        GC_register_finalizer_no_order(owner, old, old_data, nullptr, nullptr);
}

// Closes what the handle holds (its kind's close, then any descriptor left open) and frees its
// slot.  `port` is null when the port object was reclaimed.  Never raises.
int release_slot(uint32_t slot, const Value* port) {
    HandleSlot& s = slots()[slot];
    if (port && s.handle && port->type == T_OBJECT &&
        s.owner == ~reinterpret_cast<uintptr_t>(port->p.context))
        drop_finalizer(port->p.context, make_id(slot, s.generation));
    PortHandle* h = s.handle;
    s.handle = nullptr;
    s.owner = 0;
    s.generation = s.generation + 1 == 0 ? 1 : s.generation + 1;
    free_slots().push_back(slot);
    int rc = 0;
    if (h) {
        if (h->ops && h->ops->close) rc = h->ops->close(port, h);
        if (h->socket >= 0) socket_close(h->socket);
        h->socket = -1;
        if (h->file >= 0) {
            int closed = fs_close(h->file);
            if (rc == 0) rc = closed;
        }
        h->file = -1;
        delete h;
    }
    return rc;
}

// Runs when a port object that was never closed is reclaimed.
void finalize_port(void* object, void* data) {
    int64_t id = int64_t(reinterpret_cast<uintptr_t>(data));
    uint32_t slot = uint32_t(id & (SLOT_LIMIT - 1));
    uint32_t generation = uint32_t(uint64_t(id) >> SLOT_BITS);
    if (slot >= slots().size()) return;
    HandleSlot& s = slots()[slot];
    if (s.handle && s.generation == generation && s.owner == ~reinterpret_cast<uintptr_t>(object))
        release_slot(slot, nullptr);
}

// Decodes the id in `field` (`__sys` of a core port) into a live slot, or -1.
int64_t live_slot(const Value* port, Symbol* field) {
    const Value* sys = context_find(port->p.context, field);
    if (!sys || sys->type != T_INTEGER || sys->p.integer <= 0) return -1;
    uint64_t id = uint64_t(sys->p.integer);
    uint32_t slot = uint32_t(id & (SLOT_LIMIT - 1));
    uint64_t generation = id >> SLOT_BITS;
    if (slot >= slots().size()) return -1;
    const HandleSlot& s = slots()[slot];
    if (!s.handle || s.generation != generation) return -1;
    if (s.owner != ~reinterpret_cast<uintptr_t>(port->p.context))
        raise_error("invalid-arg", "port", "handle belongs to another port");
    return slot;
}
int64_t live_slot(const Value* port) { return live_slot(port, syms().sys); }

void set_field(Context* c, const char* name, const Value* v) { context_set(c, intern(name), v); }

// ---- port specs -----------------------------------------------------------------------------

std::string word_text(const Value* v) { return std::string(v->p.name->text, v->p.name->length); }

// Applies one `name: value` pair of a block or object spec; other datatypes are ignored.
void apply_spec_field(PortSpec* out, const Symbol* name, const Value* v) {
    const char* n = name->canon->text;
    bool text = v->type == T_STRING || v->type == T_FILE;
    bool word = v->type == T_WORD || v->type == T_LIT_WORD;
    if (std::strcmp(n, "scheme") == 0) {
        if (word) out->scheme = word_text(v);
    } else if (std::strcmp(n, "host") == 0) {
        if (text) out->host = value_file_text(v);
        else if (word) out->host = word_text(v);
    } else if (std::strcmp(n, "port-id") == 0) {
        if (v->type == T_INTEGER) {
            out->port_id = v->p.integer;
            out->has_port = v->p.integer > 0;
        }
    } else if (std::strcmp(n, "user") == 0) {
        if (text) out->user = value_file_text(v);
    } else if (std::strcmp(n, "pass") == 0) {
        if (text) out->pass = value_file_text(v);
    } else if (std::strcmp(n, "path") == 0) {
        if (text) out->path = value_file_text(v);
    } else if (std::strcmp(n, "target") == 0) {
        if (text) {
            out->target = value_file_text(v);
            if (out->scheme.empty()) out->scheme = "file";
        }
    }
}

void parse_url(PortSpec* out, const std::string& text) {
    out->from_url = true;
    out->url = text;
    size_t start = 0;
    size_t sep = text.find("://");
    if (sep != std::string::npos && sep < 16) {
        out->scheme = text.substr(0, sep);
        start = sep + 3;
    }
    size_t slash = text.find('/', start);
    std::string authority = text.substr(start, slash == std::string::npos ? std::string::npos
                                                                          : slash - start);
    if (slash != std::string::npos) out->path = text.substr(slash);
    size_t at = authority.rfind('@');
    std::string host_part = authority;
    if (at != std::string::npos) {
        std::string info = authority.substr(0, at);
        size_t colon = info.find(':');
        if (colon == std::string::npos) {
            out->user = info;
        } else {
            out->user = info.substr(0, colon);
            out->pass = info.substr(colon + 1);
        }
        host_part = authority.substr(at + 1);
    }
    // An IPv6 literal is written in brackets ("[::1]:8000"): the host is what is inside them.
    size_t colon;
    if (!host_part.empty() && host_part[0] == '[' && host_part.find(']') != std::string::npos) {
        size_t close = host_part.find(']');
        std::string rest = host_part.substr(close + 1);
        host_part = host_part.substr(1, close - 1) + rest;
        colon = rest.empty() || rest[0] != ':' ? std::string::npos : close - 1;
    } else {
        colon = host_part.find(':');
    }
    if (colon == std::string::npos) {
        out->host = host_part;
    } else {
        out->host = host_part.substr(0, colon);
        int64_t n = 0;
        for (size_t i = colon + 1; i < host_part.size() && host_part[i] >= '0' &&
                                   host_part[i] <= '9' && n < 100000000;
             i++)
            n = n * 10 + (host_part[i] - '0');
        if (n > 0) {
            out->port_id = n;
            out->has_port = true;
        }
    }
}

bool equal_folded(const std::string& a, const char* b) {
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; i++) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x + 32);
        if (y >= 'A' && y <= 'Z') y = char(y + 32);
        if (x != y) return false;
    }
    return true;
}

bool starts_folded(const std::string& text, const char* prefix) {
    size_t n = std::strlen(prefix);
    return text.size() >= n && equal_folded(text.substr(0, n), prefix);
}

// The base every relative name is joined to.
std::string script_base(bool string_base) {
    Value* sys = context_find(Root, intern("system"));
    if (sys && sys->type == T_OBJECT) {
        Value* script = context_find(sys->p.context, intern("script"));
        if (script && script->type == T_OBJECT) {
            Value* path = context_find(script->p.context, intern("path"));
            if (path && (path->type == T_FILE || (string_base && path->type == T_STRING))) {
                std::string base = value_file_text(path);
                if (!base.empty()) return base;
            }
        }
    }
    return "./";
}

}  // namespace

// The plain object `open` gives for specs it does not open as ports.
void plain_open_object(Value* out) {
    Context* c = context_new(Root);
    Value none{};
    for (const char* name : {"feel", "spec", "state", "data"}) context_append(c, intern(name), &none);
    value_object(out, c);
}

// ---- the port object --------------------------------------------------------------------------

void make_port_object(Value* out, int kind) {
    Context* c = context_new(Root);
    Value none{};
    for (int i = 0; i < PORT_FIELD_COUNT; i++) context_append(c, intern(PORT_FIELDS[i]), &none);
    Value v;
    Symbol* word = kind > PORT_NONE && size_t(kind) < kinds().size() ? kinds()[size_t(kind)].word
                                                                     : nullptr;
    if (word) {
        value_word_sym(&v, T_WORD, word);
        set_field(c, "scheme", &v);
    }
    value_logic(&v, true);
    set_field(c, "rts-cts", &v);
    context_append(c, syms().port_flag, &v);
    if (word) value_word_sym(&v, T_WORD, word);
    else value_none(&v);
    context_append(c, syms().kind, &v);
    value_integer(&v, 0);
    context_append(c, syms().sys, &v);
    value_object(out, c);
}

namespace {

// Registers a handle owned by `port` and stores its id in `field`.
void attach_handle(const Value* port, Symbol* field, PortHandle* handle) {
    // A handle always has a table: one of a kind nobody registered has every entry empty.
    static constexpr PortOps NO_OPERATIONS{};
    if (!handle->ops) handle->ops = port_kind_ops(handle->kind);
    if (!handle->ops) handle->ops = &NO_OPERATIONS;
    uint32_t slot;
    if (!free_slots().empty()) {
        slot = free_slots().back();
        free_slots().pop_back();
    } else {
        if (slots().size() >= SLOT_LIMIT - 1) {
            delete handle;
            raise_error("cannot-open", "port", "too many open ports");
        }
        slots().push_back(HandleSlot{});
        slot = uint32_t(slots().size() - 1);
    }
    HandleSlot& s = slots()[slot];
    s.handle = handle;
    s.owner = ~reinterpret_cast<uintptr_t>(port->p.context);
    int64_t id = make_id(slot, s.generation);
    Value v;
    value_integer(&v, id);
    context_set(port->p.context, field, &v);
    // Table work is complete before the collector is called: a finalizer it runs may free
    // other slots.
    GC_register_finalizer_no_order(port->p.context, finalize_port,
                                   reinterpret_cast<void*>(uintptr_t(id)), nullptr, nullptr);
}

}  // namespace

void attach_port_handle(const Value* port, PortHandle* handle) {
    attach_handle(port, syms().sys, handle);
}

void attach_object_handle(const Value* object, const char* field, PortHandle* handle) {
    attach_handle(object, intern(field), handle);
}

PortHandle* object_handle(const Value* object, const char* field) {
    if (object->type != T_OBJECT) return nullptr;
    int64_t slot = live_slot(object, intern(field));
    return slot < 0 ? nullptr : slots()[size_t(slot)].handle;
}

int release_object_handle(const Value* object, const char* field) {
    if (object->type != T_OBJECT) return 0;
    int64_t slot = live_slot(object, intern(field));
    return slot < 0 ? 0 : release_slot(uint32_t(slot), object);
}

void init_port_state(const Value* port, int64_t flags, int64_t func, const char* line_end,
                     int64_t num) {
    static int64_t port_counter = 0;
    Context* c = context_new(Root);
    Value v, none{};
    value_integer(&v, flags);
    context_append(c, intern(STATE_FIELDS[0]), &v);
    Value misc;
    value_block(&misc);
    value_integer(&v, 172 + 4 * port_counter++);
    series_append_cell(misc.p.series, &v, false);
    value_block(&v);
    series_append_cell(misc.p.series, &v, false);
    value_integer(&v, 0);
    series_append_cell(misc.p.series, &v, false);
    context_append(c, intern(STATE_FIELDS[1]), &misc);
    value_integer(&v, 0);
    context_append(c, intern(STATE_FIELDS[2]), &v);
    value_integer(&v, num);
    context_append(c, intern(STATE_FIELDS[3]), &v);
    value_string(&v, line_end);
    context_append(c, intern(STATE_FIELDS[4]), &v);
    context_append(c, intern(STATE_FIELDS[5]), &none);
    value_integer(&v, 0);
    context_append(c, intern(STATE_FIELDS[6]), &v);
    value_integer(&v, func);
    context_append(c, intern(STATE_FIELDS[7]), &v);
    value_integer(&v, 0);
    context_append(c, intern(STATE_FIELDS[8]), &v);
    context_append(c, intern(STATE_FIELDS[9]), &none);
    context_append(c, intern(STATE_FIELDS[10]), &none);
    value_object(&v, c);
    context_set(port->p.context, syms().state, &v);
}

int register_port_kind(const PortOps* ops, int kind) {
    std::vector<KindEntry>& k = kinds();
    if (kind > PORT_NONE && kind < PORT_FIRST_EXTRA) {
        k[size_t(kind)].ops = ops;
        return kind;
    }
    int known = kind_named(intern(ops->name));
    if (known != PORT_NONE) {
        k[size_t(known)].ops = ops;
        return known;
    }
    k.push_back({intern(ops->name), ops});
    return int(k.size() - 1);
}

const PortOps* port_kind_ops(int kind) {
    if (kind <= PORT_NONE || size_t(kind) >= kinds().size()) return nullptr;
    return kinds()[size_t(kind)].ops;
}

bool context_is_port(const Context* c) {
    const Value* flag = c ? context_find(c, syms().port_flag) : nullptr;
    return flag && flag->type == T_LOGIC && flag->p.flag;
}

bool value_is_port(const Value* v) { return v->type == T_OBJECT && context_is_port(v->p.context); }

namespace {

// The kind a port's `__kind` names, object-port kinds included; PORT_NONE for anything else.
int any_port_kind(const Value* v) {
    if (!value_is_port(v)) return PORT_NONE;
    const Value* k = context_find(v->p.context, syms().kind);
    if (!k || k->type != T_WORD) return PORT_NONE;
    return kind_named(k->p.name);
}

}  // namespace

int port_kind(const Value* v) {
    const int kind = any_port_kind(v);
    const PortOps* ops = port_kind_ops(kind);
    return ops && ops->object_port ? PORT_NONE : kind;
}

const PortOps* port_object_ops(const Value* v) {
    const PortOps* ops = port_kind_ops(any_port_kind(v));
    return ops && ops->object_port ? ops : nullptr;
}

PortHandle* port_handle(const Value* port) {
    int kind = port_kind(port);
    if (kind == PORT_NONE) return nullptr;
    int64_t slot = live_slot(port);
    if (slot < 0) return nullptr;
    PortHandle* h = slots()[size_t(slot)].handle;
    if (h->kind != kind) raise_error("invalid-arg", "port", "kind does not match its handle");
    return h;
}

Value* port_field(const Value* port, const char* name) {
    if (port->type != T_OBJECT) return nullptr;
    return context_find(port->p.context, intern(name));
}

Value* port_state_field(const Value* port, const char* name) {
    Value* state = port_field(port, "state");
    if (!state || state->type != T_OBJECT) return nullptr;
    return context_find(state->p.context, intern(name));
}

void port_release(const Value* port) {
    int64_t slot = live_slot(port);
    if (slot >= 0) {
        int rc = release_slot(uint32_t(slot), port);
        if (rc < 0) {
            Value* target = port_field(port, "target");
            std::string name = target ? value_file_text(target) : std::string();
            raise_error("cannot-write", name.c_str(), fs_error_text(rc));
        }
    }
}

// ---- port specs -----------------------------------------------------------------------------

void parse_port_spec(PortSpec* out, const Value* spec) {
    *out = PortSpec{};
    switch (spec->type) {
        case T_URL: parse_url(out, value_file_text(spec)); return;
        case T_FILE:
            out->scheme = "file";
            out->target = value_file_text(spec);
            return;
        case T_BLOCK: {
            Series* s = spec->p.series;
            int32_t pos = spec->index < 0 ? 0 : spec->index;
            while (pos < s->length) {
                const Value cell = s->cells()[pos];
                if (cell.type != T_SET_WORD) {
                    pos++;
                    continue;
                }
                Value v;
                pos = do_next_infix(&v, s, pos + 1);
                apply_spec_field(out, cell.p.name, &v);
            }
            return;
        }
        case T_OBJECT: {
            for (const char* name : {"scheme", "host", "port-id", "user", "pass", "path", "target"})
                if (const Value* v = context_find(spec->p.context, intern(name)))
                    apply_spec_field(out, intern(name), v);
            return;
        }
        default: return;
    }
}

bool open_port(Value* out, const Value* spec, const OpenFlags& flags) {
    if (port_kind(spec) != PORT_NONE) {
        *out = *spec;
        return true;
    }
    PortSpec ps;
    parse_port_spec(&ps, spec);
    if (ps.scheme.empty()) ps.scheme = (!ps.host.empty() || ps.has_port) ? "tcp" : "file";
    if (std::getenv("V2_SPEC_DEBUG"))
        std::fprintf(stderr, "[port] scheme=%s host=%s port=%d path='%s' target='%s'\n",
                     ps.scheme.c_str(), ps.host.c_str(), int(ps.port_id), ps.path.c_str(),
                     ps.target.c_str());
    int kind = kind_named(intern(ps.scheme.c_str()));
    const PortOps* ops = port_kind_ops(kind);
    if (!ops || !ops->open) return false;
    ops->open(out, spec, ps, flags);
    return true;
}

// ---- port operations --------------------------------------------------------------------------

ByteView value_to_bytes(const Value* v, std::string* storage) {
    if (v->type == T_CHAR) {
        storage->assign(1, char(v->p.chr));
        return {reinterpret_cast<const uint8_t*>(storage->data()), 1};
    }
    if (is_any_string(v->type) || v->type == T_BINARY) {
        const Series* s = v->p.series;
        int32_t from = v->index < 0 ? 0 : (v->index > s->length ? s->length : v->index);
        return {s->bytes() + from, size_t(s->length - from)};
    }
    size_t length = 0;
    const char* text = mold_to_text(v, MOLD, &length);
    storage->assign(text, length);
    return {reinterpret_cast<const uint8_t*>(storage->data()), storage->size()};
}

void bytes_to_value(Value* out, const uint8_t* bytes, size_t length, bool binary, bool lines) {
    if (length > size_t(SERIES_MAX)) raise_error("out-of-memory");
    if (lines) {
        Value block, line;
        value_block(&block);
        size_t start = 0;
        while (start < length) {
            const void* lf = std::memchr(bytes + start, '\n', length - start);
            size_t end = lf ? size_t(static_cast<const uint8_t*>(lf) - bytes) : length;
            size_t stop = end;
            if (lf && stop > start && bytes[stop - 1] == '\r') stop--;
            value_text(&line, T_STRING, reinterpret_cast<const char*>(bytes + start), stop - start);
            series_append_cell(block.p.series, &line, false);
            start = lf ? end + 1 : length;
        }
        *out = block;
    } else if (binary) {
        value_binary(out, bytes, length);
    } else {
        value_text(out, T_STRING, reinterpret_cast<const char*>(bytes), length);
    }
}

void port_read(Value* result, const Value* port, bool part, int64_t length) {
    value_none(result);
    PortHandle* h = port_handle(port);
    if (!h || h->at_end || !h->ops->read) return;
    h->ops->read(result, port, h, part, length);
}

void port_write(const Value* port, const Value* value) {
    PortHandle* h = port_handle(port);
    if (!h || h->at_end) return;  // a closed port ignores writes
    std::string storage;
    ByteView bytes = value_to_bytes(value, &storage);
    if (h->lines && (bytes.length == 0 || bytes.data[bytes.length - 1] != '\n')) {
        if (bytes.data != reinterpret_cast<const uint8_t*>(storage.data()))
            storage.assign(reinterpret_cast<const char*>(bytes.data), bytes.length);
        storage += "\r\n";
        bytes = {reinterpret_cast<const uint8_t*>(storage.data()), storage.size()};
    }
    if (h->ops->write) h->ops->write(port, h, bytes.data, bytes.length);
}

void port_close(const Value* port) {
    int kind = port_kind(port);
    if (kind == PORT_NONE) return;
    PortHandle* h = port_handle(port);
    if (h) {
        h->at_end = true;
        h->pending.clear();
        h->pending.shrink_to_fit();
    }
    port_release(port);  // the kind's close, then the descriptors
    if (Value* flags = port_state_field(port, "flags")) value_integer(flags, 1024);
}

int64_t port_read_io(const Value* port, Value* buffer, int64_t length) {
    PortHandle* h = port_handle(port);
    if (!h || h->at_end || length <= 0 || !h->ops->read_io) return 0;
    if (buffer->type != T_STRING && buffer->type != T_BINARY) return 0;
    return h->ops->read_io(port, h, buffer, length);
}

int64_t port_write_io(const Value* port, const Value* buffer, int64_t length) {
    PortHandle* h = port_handle(port);
    if (!h || h->at_end || length <= 0 || !h->ops->write_io) return 0;
    std::string storage;
    ByteView bytes = value_to_bytes(buffer, &storage);
    size_t n = uint64_t(length) < bytes.length ? size_t(length) : bytes.length;
    return h->ops->write_io(port, h, bytes.data, n);
}

void port_query(Value* result, const Value* port) {
    value_none(result);
    const PortOps* ops = port_kind_ops(port_kind(port));
    if (ops && ops->query) ops->query(result, port, port_handle(port));
}

int port_descriptor(const Value* port) {
    PortHandle* h = port_handle(port);
    if (!h || h->at_end || !h->ops->descriptor) return -1;
    return h->ops->descriptor(h);
}

bool port_ready(const Value* port) {
    PortHandle* h = port_handle(port);
    return h && !h->at_end && h->ops->ready && h->ops->ready(h);
}

// ---- the series natives on ports --------------------------------------------------------------

namespace {

// A count argument: an integer, or a decimal truncated; false for anything else.
bool count_of(const Value* v, int64_t* n) {
    if (v->type == T_INTEGER) {
        *n = v->p.integer;
        return true;
    }
    if (v->type == T_DECIMAL && v->p.decimal == v->p.decimal) {
        double d = v->p.decimal;
        *n = d >= 9.2e18 ? INT64_MAX : (d <= -9.2e18 ? INT64_MIN : int64_t(d));
        return true;
    }
    return false;
}

// `copy` of a port: a read, /part as a count of bytes.
void port_copy(Value* result, const Value* port, const Value* part) {
    if (port_kind(port) == PORT_NONE) {
        *result = *port;
        return;
    }
    int64_t n = 0;
    bool has_part = part && count_of(part, &n);
    port_read(result, port, has_part, n);
}

// The URL client that made a port that is not a core port and of no object-port kind: the
// client its `__kind` names; null when there is none.
const SchemeOps* port_client(const Value* port) {
    const Value* kind = context_find(port->p.context, syms().kind);
    if (!kind || kind->type != T_WORD) return nullptr;
    return find_scheme(std::string(kind->p.name->text, kind->p.name->length));
}

// `insert`/`append` to a port: writes the value, /part bytes of it, /dup times.  `args` is
// insert's argument vector (append's has the same layout).  A port a client made takes the
// value through its client (a mail port sends it as a message), once.
void port_insert(Value* result, Value* args, [[maybe_unused]] int count) {
    const Value* port = &args[arg_insert::series];
    const Value* value = &args[arg_insert::value];
    *result = *port;
    if (port_kind(port) == PORT_NONE) {
        // A port a client made takes the value whole: /part and /dup are the core ports'.
        if (!value_is_port(port)) return;
        if (const PortOps* ops = port_object_ops(port)) {
            if (ops->insert_object) ops->insert_object(result, port, value);
            return;
        }
        const SchemeOps* client = port_client(port);
        if (client && client->insert) client->insert(result, port, value);
        return;
    }
    int64_t limit = -1, times = 1;
    if (value_is_true(&args[arg_insert::part])) count_of(&args[arg_insert::range], &limit);
    if (value_is_true(&args[arg_insert::dup])) count_of(&args[arg_insert::count], &times);
    Value piece = *value;
    if (limit >= 0 && (is_any_string(value->type) || value->type == T_BINARY)) {
        // /part: at most `limit` bytes of the value.
        std::string storage;
        ByteView bytes = value_to_bytes(value, &storage);
        size_t n = uint64_t(limit) < bytes.length ? size_t(limit) : bytes.length;
        value_binary(&piece, bytes.data, n);
    }
    for (int64_t i = 0; i < times; i++) port_write(port, &piece);
}

// `length?`: what the kind reports (a file its size), none for other ports.
void port_length(Value* result, const Value* port) {
    value_none(result);
    const PortOps* ops = port_kind_ops(port_kind(port));
    if (ops && ops->length) ops->length(result, port, port_handle(port));
}

// `first`: a listener accepts a connection; no other port has a first element.
void port_first(Value* result, const Value* port, int64_t) {
    value_none(result);
    int kind = port_kind(port);
    if (kind == PORT_NONE) return;
    PortHandle* h = port_handle(port);
    if (!h || !h->ops->accept) raise_error("invalid-action", "first");
    h->ops->accept(result, port, h);
}

// The socket kinds of a build without a socket layer: opening one says so.  The socket layer
// registers its own tables over these.
void open_without_sockets(Value*, const Value*, const PortSpec& ps, const OpenFlags&) {
    raise_error("cannot-open", ps.scheme.c_str(), "no socket support");
}

// A socket port reports no pending change.
void socket_query(Value* result, const Value*, PortHandle*) { value_logic(result, false); }

const PortOps TCP_WITHOUT_SOCKETS = {
    .name = "tcp", .open = open_without_sockets, .query = socket_query,
};
const PortOps UDP_WITHOUT_SOCKETS = {
    .name = "udp", .open = open_without_sockets, .query = socket_query,
};

}  // namespace

void io_init() {
    process_init();
    sound_init();
    register_port_kind(&FILE_PORT_OPS, PORT_FILE);
    register_port_kind(&CONSOLE_PORT_OPS, PORT_CONSOLE);
    register_port_kind(&TCP_WITHOUT_SOCKETS, PORT_TCP);
    register_port_kind(&UDP_WITHOUT_SOCKETS, PORT_UDP);
    TypeOps& ports = type_ops(T_PORT);
    ports.length = port_length;
    ports.pick = port_first;
    ports.insert = port_insert;
    ports.copy = port_copy;
}

// ---- file names -------------------------------------------------------------------------------

std::string value_file_text(const Value* v) {
    if (v->type != T_FILE && v->type != T_STRING && !is_any_string(v->type)) return std::string();
    const Series* s = v->p.series;
    int32_t from = v->index < 0 ? 0 : (v->index > s->length ? s->length : v->index);
    return std::string(s->text() + from, size_t(s->length - from));
}

std::string resolve_file_text(const std::string& name, bool string_base) {
    std::string out;
    if (!name.empty() && name[0] == '/') {
        out = name;
    } else {
        out = script_base(string_base);
        if (!(name.empty() || name == "." || name == "./")) {
            if (out.back() != '/') out += '/';
            out += name;
        }
    }
    // Names the operating system would cut or refuse are refused here, whole.
    if (out.find('\0') != std::string::npos)
        raise_error("cannot-open", out.c_str(), "name holds a zero byte");
    if (out.size() > FS_PATH_MAX) raise_error("cannot-open", out.c_str(), "name too long");
    size_t segment = 0;
    for (char c : out) {
        segment = c == '/' ? 0 : segment + 1;
        if (segment > FS_NAME_MAX) raise_error("cannot-open", out.c_str(), "name too long");
    }
    return out;
}

std::string resolve_file_path(const Value* name, bool string_base) {
    bool text = name->type == T_FILE || name->type == T_STRING;
    return resolve_file_text(text ? value_file_text(name) : std::string(), string_base);
}

std::string normalize_path(const std::string& path) {
    bool absolute = !path.empty() && path[0] == '/';
    std::vector<std::pair<size_t, size_t>> segments;  // start and length in `path`
    size_t i = 0;
    while (i <= path.size()) {
        size_t end = path.find('/', i);
        if (end == std::string::npos) end = path.size();
        size_t n = end - i;
        if (n == 0 || (n == 1 && path[i] == '.')) {
            // dropped
        } else if (absolute && n == 2 && path[i] == '.' && path[i + 1] == '.') {
            if (!segments.empty()) segments.pop_back();
        } else {
            segments.emplace_back(i, n);
        }
        i = end + 1;
    }
    std::string out;
    if (absolute) out = "/";
    for (size_t k = 0; k < segments.size(); k++) {
        if (k) out += '/';
        out.append(path, segments[k].first, segments[k].second);
    }
    if (out.empty()) out = ".";
    return out;
}

// ---- natives ----------------------------------------------------------------------------------

VEMLA_NATIVE(open, "spec /binary /string /direct /seek /new /read /write /no-wait /lines /with end-of-line /allow access /mode args /custom params /skip length") {
    const Value* spec = &args[arg_open::spec];
    auto flag = [&](int slot) { return value_is_true(&args[slot]); };
    if (spec->type == T_URL) {
        // A url of a registered client opens through it; a sound url without a sound client
        // gives none.
        std::string scheme = url_scheme(spec);
        const SchemeOps* client = find_scheme(scheme);
        if (client && client->open) {
            client->open(result, spec);
            return;
        }
        if (starts_folded(value_file_text(spec), "sound://")) return;
    }
    if (spec->type == T_BLOCK) {
        // A client's spec is recognised by its scheme before anything is evaluated twice.
        Series* s = spec->p.series;
        for (int32_t i = spec->index < 0 ? 0 : spec->index; i + 1 < s->length; i++) {
            const Value* c = s->cells() + i;
            if (c->type != T_SET_WORD || std::strcmp(c->p.name->canon->text, "scheme") != 0)
                continue;
            const Value* v = c + 1;
            if (v->type != T_LIT_WORD && v->type != T_WORD) continue;
            const char* name = v->p.name->canon->text;
            const SchemeOps* client = find_scheme(name);
            if (client && client->open) {
                client->open(result, spec);
                return;
            }
            if (std::strcmp(name, "smtp") == 0 || std::strcmp(name, "esmtp") == 0)
                raise_error("cannot-open", "smtp", "no mail support");
        }
    }
    if (spec->type == T_BLOCK || spec->type == T_FILE || spec->type == T_URL ||
        spec->type == T_OBJECT) {
        OpenFlags f;
        f.binary = flag(arg_open::binary);
        f.direct = flag(arg_open::direct);
        f.seek = flag(arg_open::seek);
        f.is_new = flag(arg_open::new_);
        f.read = flag(arg_open::read);
        f.write = flag(arg_open::write);
        f.lines = flag(arg_open::lines);
        if (open_port(result, spec, f)) return;
    }
    plain_open_object(result);
}

VEMLA_NATIVE(close, "port") {
    const Value* port = &args[arg_close::port];
    value_none(result);
    if (!value_is_port(port)) return;
    if (port_kind(port) != PORT_NONE) {
        port_close(port);
        return;
    }
    // A port of an object-port kind (a sound, a mail port) is closed by its kind; any other
    // port a client made by the client its `__kind` names.  Without either nothing changes.
    if (const PortOps* ops = port_object_ops(port)) {
        if (ops->close_object) ops->close_object(port);
        return;
    }
    const SchemeOps* client = port_client(port);
    if (client && client->close) client->close(port);
}

VEMLA_NATIVE(read_io, "port buffer length") {
    const Value* port = &args[arg_read_io::port];
    const Value* length = &args[arg_read_io::length];
    int64_t n = 0;
    if (length->type == T_INTEGER && port_kind(port) != PORT_NONE)
        n = port_read_io(port, &args[arg_read_io::buffer], length->p.integer);
    value_integer(result, n);
}

VEMLA_NATIVE(write_io, "port buffer length") {
    const Value* port = &args[arg_write_io::port];
    const Value* length = &args[arg_write_io::length];
    int64_t n = 0;
    if (length->type == T_INTEGER && port_kind(port) != PORT_NONE)
        n = port_write_io(port, &args[arg_write_io::buffer], length->p.integer);
    value_integer(result, n);
}

VEMLA_NATIVE(query, "target /clear") { port_query(result, &args[arg_query::target]); }

VEMLA_NATIVE(update, "port") { value_none(result); }

VEMLA_NATIVE(port_q, "value") { value_logic(result, value_is_port(&args[arg_port_q::value])); }

}  // namespace vemla
