// `wait` and the readiness test of ports.
//
// Every form of `wait` turns the event loop (io/loop.hpp): its turns run the safe point (the
// collector's queued finalizers, ended children, an interruption), serve every event source
// (the windows, when the engine has registered itself) and poll the ports waited for, so a long
// wait keeps windows alive and gives back the descriptors of ports nobody holds any more.
// `wait` itself knows nothing of windows.
#include "io/net/wait.hpp"

#include "core/memory.hpp"
#include "core/series.hpp"
#include "eval/call.hpp"
#include "eval/control.hpp"
#include "eval/eval.hpp"
#include "eval/natives.hpp"
#include "io/loop.hpp"
#include "io/net/socket_port.hpp"
#include "io/port.hpp"
#include "platform/net.hpp"

#include <climits>
#include <vector>

namespace vemla {

namespace {

// Lets the event loop run for `ms` milliseconds: windows, timers and the safe point go on.
void pump_for_ms(int ms) {
    if (ms > 0) loop_run_for(ms);
}

// A core port: a file, console or socket port.
bool is_core_port(const Value* v) {
    int kind = port_kind(v);
    return kind >= PORT_TCP && kind <= PORT_CONSOLE;
}

// Whether a port can ever become ready: it has data buffered or something to poll.  A closed
// port (or a socket that has none) never can, so a wait on it alone would never end.
bool can_become_ready(const Value* port) { return port_ready(port) || port_descriptor(port) >= 0; }

// Calls the port's `awake` function, when it has one, with the port; the result is dropped.
void port_awake(const Value* port) {
    const Value* awake = port_field(port, "awake");
    if (!awake || !is_function_like(awake->type)) return;
    Value callee = *awake, result;
    FunctionRecord* f = val_func(&callee);
    call_with_values(&result, f, port, f->param_count > 0 ? 1 : 0);
}

using PortList = std::vector<Value, gc_allocator<Value>>;

// Drops the ports that can no longer become ready (an event handler may have closed one).
void keep_live_ports(PortList* ports) {
    PortList live;
    for (const Value& p : *ports)
        if (can_become_ready(&p)) live.push_back(p);
    ports->swap(live);
}

// Waits for some of `ports` without a limit (timeout_ms < 0) or for at most `timeout_ms`; the
// ready ones in `ready`.  The event loop turns meanwhile, its poll watching the ports too, so
// windows, timers and the safe point go on and neither waits for the other.
void wait_for_ports(PortList* ports, int timeout_ms, std::vector<size_t>* ready) {
    ready->clear();
    NetDeadline deadline = net_deadline(timeout_ms);
    for (;;) {
        loop_safe_point();
        keep_live_ports(ports);
        if (ports->empty()) return;
        ports_ready(ports->data(), ports->size(), 0, ready);
        if (!ready->empty()) return;
        int left = net_remaining_ms(deadline);
        if (timeout_ms >= 0 && left == 0) return;
        std::vector<pollfd> fds;
        for (const Value& p : *ports) {
            int fd = port_descriptor(&p);
            if (fd >= 0) fds.push_back(pollfd{fd, POLLIN, 0});
        }
        loop_turn(timeout_ms < 0 ? -1 : left, fds.data(), fds.size());
    }
}

// Calls the ready ports' `awake` functions in port order and makes the result: the first
// ready port, or with `all` a block of them.
void ready_result(Value* result, const PortList& ports, const std::vector<size_t>& ready,
                  bool all) {
    value_none(result);
    if (ready.empty()) return;
    PortList chosen;
    for (size_t i : ready) chosen.push_back(ports[i]);
    for (const Value& p : chosen) port_awake(&p);
    if (!all) {
        *result = chosen[0];
        return;
    }
    value_block_n(result, T_BLOCK, int32_t(chosen.size()));
    for (const Value& p : chosen) series_append_cell(result->p.series, &p, false);
}

// `wait` of a block: the ports and the times in it (reduced first).
void wait_block(Value* result, const Value* block, bool all) {
    value_none(result);
    Value reduced;
    reduce_value(&reduced, block);
    PortList ports;
    bool had_ports = false, has_time = false;
    double seconds = 0;
    if (reduced.type == T_BLOCK) {
        const Series* s = reduced.p.series;
        for (int32_t i = reduced.index < 0 ? 0 : reduced.index; i < s->length; i++) {
            const Value* v = s->cells() + i;
            if (is_core_port(v)) {
                had_ports = true;
                ports.push_back(*v);
            } else if (v->type == T_INTEGER) {
                seconds += double(v->p.integer);
                has_time = true;
            } else if (v->type == T_DECIMAL) {
                seconds += v->p.decimal;
                has_time = true;
            } else if (v->type == T_TIME) {
                seconds += double(v->p.time.seconds) + v->p.time.nanoseconds / 1e9;
                has_time = true;
            }
        }
    }
    // NaN and negative totals are not positive; huge ones saturate.
    int total_ms = seconds > 0 ? net_ms_from_seconds(seconds) : 0;
    keep_live_ports(&ports);
    if (!ports.empty()) {
        if (has_time && total_ms <= 0) return;
        std::vector<size_t> ready;
        wait_for_ports(&ports, has_time ? total_ms : -1, &ready);
        ready_result(result, ports, ready, all);
        return;
    }
    if (has_time) {
        pump_for_ms(total_ms);
        return;
    }
    if (had_ports) return;  // only closed ports and no time: nothing could ever wake it
    loop_wait_sources();
}

}  // namespace

void ports_ready(const Value* ports, size_t count, int timeout_ms, std::vector<size_t>* ready) {
    ready->clear();
    for (size_t i = 0; i < count; i++) {
        if (PortHandle* h = port_handle(&ports[i])) refresh_port_timeout(&ports[i], h);
        if (port_ready(&ports[i])) ready->push_back(i);
    }
    if (!ready->empty()) return;
    std::vector<NetPollItem> items(count);
    for (size_t i = 0; i < count; i++) items[i].fd = port_descriptor(&ports[i]);
    int n = net_poll(items.data(), count, timeout_ms);
    if (n < 0) {
        // The poll itself failed: take the slice as waited, so a loop cannot spin on it.
        net_poll(nullptr, 0, timeout_ms);
        return;
    }
    for (size_t i = 0; i < count; i++)
        if (items[i].fd >= 0 && (items[i].readable || items[i].failed)) ready->push_back(i);
}

// Waits for a port, for time, or for the windows; see the cases below.
VEMLA_NATIVE(wait, "value /all") {
    const Value* value = &args[arg_wait::value];
    bool all = value_is_true(&args[arg_wait::all]);
    value_none(result);
    if (is_core_port(value)) {
        // One port, without a time limit: it is returned once its input is ready.
        PortList ports{*value};
        std::vector<size_t> ready;
        wait_for_ports(&ports, -1, &ready);
        Value port = *value;
        if (!ready.empty()) {
            port_awake(&port);
            *result = port;
        }
        return;
    }
    if (value_is_port(value)) {
        // A port of another layer (a sound): its state tells how long to let events run.
        const Value* state = port_field(value, "state");
        if (state && state->type == T_INTEGER && state->p.integer > 0)
            pump_for_ms(state->p.integer > INT_MAX ? INT_MAX : int(state->p.integer));
        return;
    }
    switch (value->type) {
        case T_BLOCK: wait_block(result, value, all); return;
        case T_INTEGER:
            if (value->p.integer > 0) pump_for_ms(net_ms_from_whole_seconds(value->p.integer));
            return;
        case T_DECIMAL:
            if (value->p.decimal > 0) pump_for_ms(net_ms_from_seconds(value->p.decimal));
            return;
        case T_TIME:
            pump_for_ms(net_ms_from_seconds_nanos(value->p.time.seconds, value->p.time.nanoseconds));
            return;
        case T_NONE:
        case T_UNSET: loop_turn(0); return;
        default: return;
    }
}

}  // namespace vemla
