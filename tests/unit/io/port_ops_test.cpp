// Ports through their kinds' tables: a test-only kind registered like any layer registers one,
// the file kind seen through a wrapping table, the socket kinds of a build without sockets, the
// URL clients of the scheme table, and the routine! row of call_function.
#include "core/context.hpp"
#include "core/error.hpp"
#include "core/memory.hpp"
#include "core/names.hpp"
#include "core/series.hpp"
#include "core/typeops.hpp"
#include "eval/call.hpp"
#include "eval/error.hpp"
#include "eval/function.hpp"
#include "eval/natives.hpp"
#include "io/port.hpp"
#include "io/scheme.hpp"
#include "natives/data/series_hooks.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

using namespace vemla;

namespace {

Value text(uint32_t type, const std::string& t) {
    Value v;
    value_text(&v, type, t.data(), t.size());
    return v;
}

std::string text_of(const Value& v) {
    EXPECT_TRUE(v.type == T_STRING || v.type == T_BINARY) << "type " << v.type;
    if (v.type != T_STRING && v.type != T_BINARY) return "";
    return std::string(reinterpret_cast<const char*>(v.p.series->bytes()) + v.index,
                       size_t(v.p.series->length - v.index));
}

// Calls a native of the table by name with its arguments first and every refinement off.
Value call_native(const char* name, std::initializer_list<Value> args) {
    int row = native_row(name);
    EXPECT_GE(row, 0) << name;
    FunctionRecord* f = native_from_row(NATIVES[row].name, NATIVES[row].spec);
    gc_vector<Value> cells(size_t(f->slot_count()) + 1);
    size_t i = 0;
    for (const Value& a : args) cells[i++] = a;
    Value result;
    call_function(&result, f, cells.data(), f->slot_count());
    return result;
}

// ---- a memory port: bytes in a buffer the kind owns ----------------------------------------

struct MemoryCalls {
    int opens = 0, reads = 0, writes = 0, read_ios = 0, write_ios = 0, closes = 0, accepts = 0;
    bool closed_with_port = false;
};
MemoryCalls calls;

std::string& buffer_of(PortHandle* h) { return *static_cast<std::string*>(h->data); }

int memory_kind = PORT_NONE;

void memory_open(Value* out, const Value*, const PortSpec& ps, const OpenFlags&) {
    calls.opens++;
    PortHandle* h = new PortHandle;
    h->kind = memory_kind;
    h->data = new std::string(ps.host);  // the url's host is the first content
    make_port_object(out, memory_kind);
    attach_port_handle(out, h);
}

void memory_read(Value* result, const Value*, PortHandle* h, bool part, int64_t length) {
    calls.reads++;
    std::string& b = buffer_of(h);
    size_t n = part && length >= 0 && size_t(length) < b.size() ? size_t(length) : b.size();
    value_text(result, T_STRING, b.data(), n);
}

void memory_write(const Value*, PortHandle* h, const uint8_t* bytes, size_t length) {
    calls.writes++;
    buffer_of(h).append(reinterpret_cast<const char*>(bytes), length);
}

int64_t memory_read_io(const Value*, PortHandle* h, Value* buffer, int64_t length) {
    calls.read_ios++;
    std::string& b = buffer_of(h);
    size_t n = size_t(length) < b.size() ? size_t(length) : b.size();
    series_append_bytes(buffer->p.series, b.data(), n);
    return int64_t(n);
}

int64_t memory_write_io(const Value*, PortHandle* h, const uint8_t* bytes, size_t length) {
    calls.write_ios++;
    buffer_of(h).append(reinterpret_cast<const char*>(bytes), length);
    return int64_t(length);
}

int memory_close(const Value* port, PortHandle* h) {
    calls.closes++;
    calls.closed_with_port = port != nullptr;
    delete static_cast<std::string*>(h->data);
    h->data = nullptr;
    return 0;
}

void memory_accept(Value* result, const Value*, PortHandle*) {
    calls.accepts++;
    value_integer(result, 7);
}

void memory_length(Value* result, const Value*, PortHandle* h) {
    if (h) value_integer(result, int64_t(buffer_of(h).size()));
}

void memory_query(Value* result, const Value*, PortHandle* h) { value_logic(result, h != nullptr); }

int memory_descriptor(const PortHandle*) { return 42; }
bool memory_ready(const PortHandle* h) {
    return !static_cast<const std::string*>(h->data)->empty();
}

const PortOps MEMORY_OPS = {
    .name = "memport",
    .open = memory_open,
    .read = memory_read,
    .write = memory_write,
    .read_io = memory_read_io,
    .write_io = memory_write_io,
    .close = memory_close,
    .accept = memory_accept,
    .length = memory_length,
    .query = memory_query,
    .descriptor = memory_descriptor,
    .ready = memory_ready,
};

class MemoryPort : public ::testing::Test {
protected:
    void SetUp() override {
        memory_kind = register_port_kind(&MEMORY_OPS);
        calls = MemoryCalls{};
    }
    Value open(const char* url) {
        Value spec = text(T_URL, url), port;
        EXPECT_TRUE(open_port(&port, &spec, OpenFlags{}));
        return port;
    }
};

}  // namespace

TEST_F(MemoryPort, RegisteredKindOpensReadsWritesAndCloses) {
    ASSERT_GE(memory_kind, int(PORT_FIRST_EXTRA));
    EXPECT_EQ(register_port_kind(&MEMORY_OPS), memory_kind);  // registered again: same kind
    EXPECT_EQ(port_kind_ops(memory_kind), &MEMORY_OPS);

    Value p = open("memport://abc");
    EXPECT_EQ(calls.opens, 1);
    ASSERT_EQ(port_kind(&p), memory_kind);
    PortHandle* h = port_handle(&p);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->ops, &MEMORY_OPS);
    const Value* scheme = port_field(&p, "scheme");
    ASSERT_EQ(scheme->type, uint32_t(T_WORD));
    EXPECT_STREQ(scheme->p.name->text, "memport");

    Value r;
    port_read(&r, &p, false, 0);
    EXPECT_EQ(text_of(r), "abc");
    Value more = text(T_STRING, "de");
    port_write(&p, &more);
    port_read(&r, &p, true, 4);
    EXPECT_EQ(text_of(r), "abcd");
    Value io = text(T_STRING, "fgh");
    EXPECT_EQ(port_write_io(&p, &io, 2), 2);
    Value into = text(T_STRING, "");
    EXPECT_EQ(port_read_io(&p, &into, 3), 3);
    EXPECT_EQ(text_of(into), "abc");
    Value not_a_buffer;
    value_integer(&not_a_buffer, 1);
    EXPECT_EQ(port_read_io(&p, &not_a_buffer, 3), 0);  // refused before the kind is asked
    EXPECT_EQ(calls.read_ios, 1);

    // The series natives' row for ports reaches the kind too.
    type_ops(T_PORT).length(&r, &p);
    ASSERT_EQ(r.type, uint32_t(T_INTEGER));
    EXPECT_EQ(r.p.integer, 7);  // "abcdefg"
    type_ops(T_PORT).pick(&r, &p, 1);
    EXPECT_EQ(calls.accepts, 1);
    port_query(&r, &p);
    EXPECT_TRUE(r.type == T_LOGIC && r.p.flag);
    EXPECT_EQ(port_descriptor(&p), 42);
    EXPECT_TRUE(port_ready(&p));

    port_close(&p);
    EXPECT_EQ(calls.closes, 1);
    EXPECT_TRUE(calls.closed_with_port);
    EXPECT_EQ(port_handle(&p), nullptr);
    // Closed: reads give none, writes and io do nothing, nothing reaches the kind.
    int before = calls.reads + calls.writes + calls.read_ios + calls.write_ios;
    port_read(&r, &p, false, 0);
    EXPECT_EQ(r.type, uint32_t(T_NONE));
    port_write(&p, &more);
    EXPECT_EQ(port_write_io(&p, &io, 2), 0);
    EXPECT_EQ(port_read_io(&p, &into, 2), 0);
    EXPECT_EQ(calls.reads + calls.writes + calls.read_ios + calls.write_ios, before);
    EXPECT_EQ(port_descriptor(&p), -1);
    EXPECT_FALSE(port_ready(&p));
    port_query(&r, &p);
    EXPECT_TRUE(r.type == T_LOGIC && !r.p.flag);  // the kind answers for a closed port
    port_close(&p);
    EXPECT_EQ(calls.closes, 1);  // closing twice closes once
}

TEST_F(MemoryPort, ForgedCopiedAndStaleIdsNeverReachTheKind) {
    Value p = open("memport://xyz");
    Value q = open("memport://");
    Value* p_sys = port_field(&p, "__sys");
    Value* q_sys = port_field(&q, "__sys");
    ASSERT_TRUE(p_sys && q_sys && p_sys->type == T_INTEGER);
    Value p_id = *p_sys;

    // Another live port's id is refused outright.
    Value q_id = *q_sys;
    *q_sys = p_id;
    Value r;
    EXPECT_THROW(port_read(&r, &q, false, 0), LanguageError);
    EXPECT_STREQ(error_state.id, "invalid-arg");
    // A made-up id names nothing: the port reads as closed.
    value_integer(q_sys, 123456789);
    port_read(&r, &q, false, 0);
    EXPECT_EQ(r.type, uint32_t(T_NONE));
    value_string(q_sys, "text");
    EXPECT_EQ(port_handle(&q), nullptr);
    *q_sys = q_id;

    // A closed port's id names nothing, in any port object.
    port_close(&p);
    *q_sys = p_id;
    EXPECT_EQ(port_handle(&q), nullptr);
    int reads = calls.reads;
    port_read(&r, &q, false, 0);
    EXPECT_EQ(r.type, uint32_t(T_NONE));
    EXPECT_EQ(calls.reads, reads);
    *q_sys = q_id;

    // An object that only claims the kind has no handle at all.
    Value fake;
    make_port_object(&fake, memory_kind);
    EXPECT_EQ(port_kind(&fake), memory_kind);
    EXPECT_EQ(port_handle(&fake), nullptr);
    port_close(&q);
    EXPECT_EQ(calls.closes, 2);
}

namespace {

// The file kind wrapped: every call is counted, then handed to the real table.
struct FileCalls {
    int opens = 0, reads = 0, writes = 0, closes = 0;
} file_calls;

PortOps counting_file_ops() {
    PortOps ops = FILE_PORT_OPS;
    ops.open = [](Value* out, const Value* spec, const PortSpec& ps, const OpenFlags& flags) {
        file_calls.opens++;
        FILE_PORT_OPS.open(out, spec, ps, flags);
    };
    ops.read = [](Value* result, const Value* port, PortHandle* h, bool part, int64_t length) {
        file_calls.reads++;
        FILE_PORT_OPS.read(result, port, h, part, length);
    };
    ops.write = [](const Value* port, PortHandle* h, const uint8_t* bytes, size_t length) {
        file_calls.writes++;
        FILE_PORT_OPS.write(port, h, bytes, length);
    };
    ops.close = [](const Value* port, PortHandle* h) {
        file_calls.closes++;
        return FILE_PORT_OPS.close(port, h);
    };
    return ops;
}

// Puts the real file table back however the test ends.
struct FileKindSwap {
    PortOps ops = counting_file_ops();
    FileKindSwap() { register_port_kind(&ops, PORT_FILE); }
    ~FileKindSwap() { register_port_kind(&FILE_PORT_OPS, PORT_FILE); }
};

}  // namespace

TEST(FilePort, GoesThroughItsKindsTable) {
    EXPECT_EQ(port_kind_ops(PORT_FILE), &FILE_PORT_OPS);
    EXPECT_EQ(port_kind_ops(PORT_CONSOLE), &CONSOLE_PORT_OPS);
    char dir[] = "/tmp/vemla-port-ops-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string name = std::string(dir) + "/f.txt";
    {
        FileKindSwap swap;
        file_calls = FileCalls{};
        Value spec = text(T_FILE, name), p;
        OpenFlags write_flags;
        write_flags.write = true;
        ASSERT_TRUE(open_port(&p, &spec, write_flags));
        EXPECT_EQ(port_handle(&p)->ops, &swap.ops);
        Value hello = text(T_STRING, "hello");
        port_write(&p, &hello);
        port_close(&p);
        const Value* size = port_field(&p, "size");
        ASSERT_EQ(size->type, uint32_t(T_INTEGER));
        EXPECT_EQ(size->p.integer, 5);  // the file's size after the close, from the system

        Value url = text(T_URL, "file://" + name);
        OpenFlags read_flags;
        read_flags.read = true;
        ASSERT_TRUE(open_port(&p, &url, read_flags));
        Value r;
        port_read(&r, &p, true, 4);
        EXPECT_EQ(text_of(r), "hell");
        EXPECT_EQ(port_descriptor(&p), port_handle(&p)->file);
        EXPECT_TRUE(port_ready(&p));
        port_close(&p);
        EXPECT_EQ(file_calls.opens, 2);
        EXPECT_EQ(file_calls.writes, 1);
        EXPECT_EQ(file_calls.reads, 1);
        EXPECT_EQ(file_calls.closes, 2);
    }
    EXPECT_EQ(port_kind_ops(PORT_FILE), &FILE_PORT_OPS);
    std::remove(name.c_str());
    rmdir(dir);
}

TEST(SocketPort, PortNumbersOutOfRangeAreRefusedBeforeAnyLookup) {
    // A client says it cannot connect, a listener or UDP socket that it cannot open; the
    // number never wraps into another port.
    const struct {
        const char* url;
        const char* error;
    } cases[] = {
        {"tcp://127.0.0.1:70000", "cannot-connect"},
        {"tcp://:70000", "cannot-open"},
        {"udp://:70000", "cannot-open"},
        {"udp://127.0.0.1:70000", "cannot-open"},
    };
    for (const auto& c : cases) {
        Value spec = text(T_URL, c.url), p;
        EXPECT_THROW(open_port(&p, &spec, OpenFlags{}), LanguageError) << c.url;
        EXPECT_STREQ(error_state.id, c.error) << c.url;
    }
    // A port object that claims to be a socket has no handle; query answers as for a socket.
    Value fake, r;
    make_port_object(&fake, PORT_TCP);
    EXPECT_EQ(port_handle(&fake), nullptr);
    port_query(&r, &fake);
    EXPECT_TRUE(r.type == T_LOGIC && !r.p.flag);
    // A scheme that is neither a kind nor anything else opens no port.
    Value other = text(T_URL, "nothing-here://x");
    EXPECT_FALSE(open_port(&r, &other, OpenFlags{}));
}

// ---- URL clients ------------------------------------------------------------------------

namespace {

struct ClientCalls {
    int opens = 0, reads = 0, writes = 0, closes = 0, dirs = 0, inserts = 0;
    std::string last_insert;
    std::string last_url;
} client;

const SchemeOps TEST_CLIENT = {
    .name = "VTest",
    .open =
        [](Value* result, const Value*) {
            client.opens++;
            make_port_object(result, PORT_NONE);
            static Symbol* const kind = intern("__kind");
            Value word;
            value_word(&word, T_WORD, "vtest");
            context_set(result->p.context, kind, &word);
        },
    .read =
        [](Value* result, const Value* url, bool, bool) {
            client.reads++;
            client.last_url = value_file_text(url);
            value_string(result, "from the client");
        },
    .write =
        [](Value* result, const Value* url, const Value*, bool) {
            client.writes++;
            client.last_url = value_file_text(url);
            value_logic(result, true);
        },
    .insert =
        [](Value* result, const Value*, const Value* value) {
            client.inserts++;
            client.last_insert = value_file_text(value);
            value_integer(result, 7);
        },
    .close = [](const Value*) { client.closes++; },
    .dir =
        [](Value* result, const Value*) {
            client.dirs++;
            value_logic(result, true);
        },
};

}  // namespace

TEST(SchemeTable, UrlNativesFindTheirClient) {
    register_scheme(&TEST_CLIENT);
    EXPECT_EQ(find_scheme("vtest"), &TEST_CLIENT);  // letter case ignored
    EXPECT_EQ(find_scheme("vtes"), nullptr);
    EXPECT_EQ(find_scheme(""), nullptr);
    client = ClientCalls{};

    Value url = text(T_URL, "vtest://host/a");
    Value r = call_native("read", {url});
    EXPECT_EQ(text_of(r), "from the client");
    EXPECT_EQ(client.last_url, "vtest://host/a");
    r = call_native("load", {url});
    ASSERT_EQ(r.type, uint32_t(T_BLOCK));  // the client's text, loaded: three words
    EXPECT_EQ(r.p.series->length, 3);
    EXPECT_EQ(client.reads, 2);

    Value data = text(T_STRING, "x");
    r = call_native("write", {url, data});
    EXPECT_TRUE(r.type == T_LOGIC && r.p.flag);
    EXPECT_EQ(client.writes, 1);

    r = call_native("dir?", {url});
    EXPECT_TRUE(r.type == T_LOGIC && r.p.flag);
    EXPECT_EQ(client.dirs, 1);

    Value port = call_native("open", {url});
    EXPECT_EQ(client.opens, 1);
    ASSERT_TRUE(value_is_port(&port));
    // insert and append into the client's port reach the client, once each
    r = call_native("insert", {port, text(T_STRING, "one")});
    EXPECT_EQ(client.last_insert, "one");
    ASSERT_EQ(r.type, uint32_t(T_INTEGER));
    EXPECT_EQ(r.p.integer, 7);
    call_native("append", {port, text(T_STRING, "two")});
    EXPECT_EQ(client.last_insert, "two");
    EXPECT_EQ(client.inserts, 2);
    call_native("close", {port});
    EXPECT_EQ(client.closes, 1);

    // Schemes without a client behave as a build without it.
    Value other = text(T_URL, "elsewhere://host/a");
    EXPECT_EQ(call_native("read", {other}).type, uint32_t(T_NONE));
    EXPECT_EQ(call_native("write", {other, data}).type, uint32_t(T_NONE));
    r = call_native("dir?", {other});
    EXPECT_TRUE(r.type == T_LOGIC && !r.p.flag);
    Value plain = call_native("open", {other});
    EXPECT_FALSE(value_is_port(&plain));
    EXPECT_EQ(client.reads + client.writes + client.dirs + client.opens, 5);
}

// Sound and mail ports are kinds of port objects without a handle: their `__kind` alone finds
// the kind's table, which takes `insert` and `close`; they are no core ports.  A kind nobody
// registered leaves such a port as it is.
TEST(SchemeTable, ClientPortsAreKindsKnownByTheirKindWord) {
    static int inserts = 0, closes = 0;
    static PortOps mail_ops;
    mail_ops.name = "smtp";
    mail_ops.object_port = true;
    mail_ops.insert_object = [](Value* result, const Value* port, const Value*) {
        inserts++;
        *result = *port;
    };
    mail_ops.close_object = [](const Value*) { closes++; };
    // The network layer's mail kind is set aside for the test.
    Value probe;
    make_port_object(&probe, PORT_NONE);
    Value smtp_word;
    value_word(&smtp_word, T_WORD, "smtp");
    context_set(probe.p.context, intern("__kind"), &smtp_word);
    struct Restore {
        const PortOps* ops;
        ~Restore() {
            if (ops) register_port_kind(ops);
        }
    } restore{port_object_ops(&probe)};
    const int kind = register_port_kind(&mail_ops);
    EXPECT_EQ(port_kind_ops(kind), &mail_ops);
    for (const char* word : {"smtp", "no-such-kind"}) {
        const bool known = std::string(word) == "smtp";
        Value port;
        make_port_object(&port, PORT_NONE);
        Value w, state;
        value_word(&w, T_WORD, word);
        value_integer(&state, 1);
        context_set(port.p.context, intern("__kind"), &w);
        context_set(port.p.context, intern("state"), &state);
        EXPECT_EQ(port_kind(&port), PORT_NONE) << word;
        EXPECT_EQ(port_object_ops(&port), known ? &mail_ops : nullptr) << word;
        Value r = call_native("insert", {port, text(T_STRING, "x")});
        EXPECT_TRUE(value_is_port(&r));
        call_native("close", {port});
        EXPECT_EQ(inserts, known ? 1 : 1) << word;
        EXPECT_EQ(closes, known ? 1 : 1) << word;
        const Value* after = context_find(port.p.context, intern("state"));
        ASSERT_NE(after, nullptr);
        EXPECT_EQ(after->type, uint32_t(T_INTEGER)) << word;
    }
    // The sound client's port is of the sound kind: closing it marks it closed.
    Value sound = call_native("open", {text(T_URL, "sound://")});
    ASSERT_TRUE(value_is_port(&sound));
    ASSERT_NE(port_object_ops(&sound), nullptr);
    EXPECT_STREQ(port_object_ops(&sound)->name, "sound");
    Value state;
    value_integer(&state, 5);
    context_set(sound.p.context, intern("state"), &state);
    call_native("close", {sound});
    EXPECT_EQ(context_find(sound.p.context, intern("state"))->type, uint32_t(T_NONE));
}

// ---- routine! -----------------------------------------------------------------------------

TEST(RoutineRow, CallFunctionCallsRoutinesThroughIt) {
    FunctionRecord* f = gc_new<FunctionRecord>();
    f->is_routine = 1;
    f->native_index = -1;
    f->name = intern("foreign-add");
    Value args[2];
    value_integer(&args[0], 2);
    value_integer(&args[1], 3);
    Value r;
    auto saved = type_ops(T_ROUTINE).call;  // the foreign-call layer's
    type_ops(T_ROUTINE).call = nullptr;
    EXPECT_THROW(call_function(&r, f, args, 2), LanguageError);  // no foreign-call layer
    EXPECT_STREQ(error_state.id, "native-not-implemented");

    type_ops(T_ROUTINE).call = [](Value* result, FunctionRecord* record, Value* a, int count) {
        ASSERT_TRUE(record->is_routine);
        ASSERT_EQ(count, 2);
        value_integer(result, a[0].p.integer + a[1].p.integer);
    };
    call_function(&r, f, args, 2);
    type_ops(T_ROUTINE).call = saved;
    ASSERT_EQ(r.type, uint32_t(T_INTEGER));
    EXPECT_EQ(r.p.integer, 5);
}
