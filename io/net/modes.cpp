// get-modes and set-modes: the socket options of a port (no-delay, keep-alive, broadcast,
// reuse-addr).
#include "core/names.hpp"
#include "core/series.hpp"
#include "eval/eval.hpp"
#include "eval/natives.hpp"
#include "io/port.hpp"
#include "platform/net.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vemla {

namespace {

struct ModeName {
    const char* word;
    NetOption option;
};

constexpr ModeName MODES[] = {
    {"broadcast", NET_OPT_BROADCAST},
    {"no-delay", NET_OPT_NO_DELAY},
    {"keep-alive", NET_OPT_KEEP_ALIVE},
    {"reuse-addr", NET_OPT_REUSE_ADDR},
};

// The option a word names, or null.
const ModeName* mode_named(const Value* v) {
    if (v->type != T_WORD && v->type != T_SET_WORD && v->type != T_LIT_WORD) return nullptr;
    for (const ModeName& m : MODES)
        if (std::strcmp(v->p.name->canon->text, m.word) == 0) return &m;
    return nullptr;
}

bool is_core_port(const Value* v) {
    int kind = port_kind(v);
    return kind >= PORT_TCP && kind <= PORT_CONSOLE;
}

// The socket of an open port, or -1.
int port_socket(const Value* port) {
    PortHandle* h = port_handle(port);
    return h ? h->socket : -1;
}

// Whether the option is set on the socket (false without a socket).
bool option_on(int fd, NetOption option) {
    bool on = false;
    return fd >= 0 && net_get_option(fd, option, &on) == 0 && on;
}

}  // namespace

// Sets socket options from a block of option names and values: `[no-delay true]`.  A word as
// the value stands for what it refers to; the value's truth sets or clears the option.
// Names that are not options are skipped; a name with no value after it ends the walk.
VEMLA_NATIVE(set_modes, "target modes") {
    const Value* target = &args[arg_set_modes::target];
    const Value* modes = &args[arg_set_modes::modes];
    value_none(result);
    if (!is_core_port(target) || modes->type != T_BLOCK) return;
    int fd = port_socket(target);
    if (fd < 0) return;
    const Series* s = modes->p.series;
    for (int32_t i = modes->index < 0 ? 0 : modes->index; i + 1 < s->length; i += 2) {
        const Value* name = s->cells() + i;
        if (name->type != T_WORD && name->type != T_SET_WORD) continue;
        Value value = s->cells()[i + 1];
        if (value.type == T_WORD) {
            const Value* referred = resolve_word(&value);
            if (referred) value = *referred;
            else value_none(&value);
        }
        const ModeName* mode = mode_named(name);
        if (!mode) continue;
        bool on = value_is_true(&value);
        net_set_option(fd, mode->option, on);  // an option the socket does not have is left
        if (mode->option == NET_OPT_BROADCAST && std::getenv("V2_PORT_DEBUG"))
            std::fprintf(stderr, "[port] broadcast=%d\n", on ? 1 : 0);
    }
}

// The state of socket options: logic for one option name, or a block of `name: state` pairs
// for a block of names (other values in it are skipped).  None for anything but a port.
VEMLA_NATIVE(get_modes, "target modes") {
    const Value* target = &args[arg_get_modes::target];
    const Value* modes = &args[arg_get_modes::modes];
    value_none(result);
    if (!is_core_port(target)) return;
    int fd = port_socket(target);
    if (modes->type == T_WORD || modes->type == T_SET_WORD || modes->type == T_LIT_WORD) {
        const ModeName* mode = mode_named(modes);
        value_logic(result, mode && option_on(fd, mode->option));
        return;
    }
    if (modes->type != T_BLOCK) return;
    value_block(result);
    const Series* s = modes->p.series;
    for (int32_t i = modes->index < 0 ? 0 : modes->index; i < s->length; i++) {
        const ModeName* mode = mode_named(s->cells() + i);
        if (!mode) continue;
        Value v;
        value_word(&v, T_SET_WORD, mode->word);
        series_append_cell(result->p.series, &v, false);
        value_logic(&v, option_on(fd, mode->option));
        series_append_cell(result->p.series, &v, false);
    }
}

}  // namespace vemla
