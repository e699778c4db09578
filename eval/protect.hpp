// The protected call: the one way code runs the evaluator under a handler.  It saves every
// piece of evaluator state, runs a body, catches what the body lets escape, hands it to the
// caller's reporter and puts the state back, so nothing that went wrong inside leaks outside.
//
// THE RULE FOR C CALLBACKS: every function pointer handed to a C library (GTK and GLib signals,
// poll loops, libcurl and libffi callbacks, collector finalizers that run script code) is made
// with `c_callback<handler>`, a noexcept trampoline over the protected call.  Nothing may
// raise_error, `throw` or let any other C++ exception escape below a C callback without it: C
// frames have no unwind information, so an exception crossing them ends the process, and a
// break, return or exit left set by the callback would stop the C library's caller (`wait`'s
// loop) instead of the callback.
#pragma once

#include <type_traits>
#include <utility>

namespace vemla {

// How a protected call ended.
enum class Outcome : int {
    DONE = 0,       // the body returned
    ERROR = 1,      // a language error (raise_error)
    THROW = 2,      // a `throw` that no catch inside the body took
    NO_MEMORY = 3,  // std::bad_alloc from a library container
    FOREIGN = 4,    // any other C++ exception (last resort)
};

// Which outcomes a protected call catches; the others keep unwinding to an outer handler after
// the call has put back what it saved (except the raised-error state, which describes the
// error on its way out).
enum : unsigned {
    CATCH_ERROR = 1u << 1,
    CATCH_THROW = 1u << 2,
    CATCH_NO_MEMORY = 1u << 3,
    CATCH_FOREIGN = 1u << 4,
    CATCH_ALL = CATCH_ERROR | CATCH_THROW | CATCH_NO_MEMORY | CATCH_FOREIGN,
};

// What happens to a stop state (break, return, exit) that the body leaves set when it returns.
enum class StopRule {
    KEEP,   // it belongs to the code around the call (try, catch): the enclosing loop or
            // function sees it
    CLEAR,  // the call is a top level (console line, script, module, C callback): discarded
};

// Reports a caught outcome.  When it is called the raised-error state describes the outcome (a
// throw reads as the error no-catch, bad_alloc as out-of-memory, a foreign exception as
// internal-error with its text) and the evaluator state is back to what it was at the call;
// the raised-error state is put back after the reporter returns.  A reporter may raise: the
// new error then unwinds from the protected call.
struct Reporter {
    void (*report)(Outcome outcome, void* data) = nullptr;  // null: caught silently
    void* data = nullptr;
};

// "** Script error: id arg1 arg2" on the standard error stream.
void report_as_script_error(Outcome outcome, void* data);
// "** module <name> stopped: id arg1 arg2"; `data` is the module's name (a C string).
void report_as_module_stop(Outcome outcome, void* data);
// "** Dare event error: type id" on the standard error stream (feel functions of faces).
void report_as_dare_event_error(Outcome outcome, void* data);
// "** Dare action error: type id" on the standard output (actions of faces).
void report_as_dare_action_error(Outcome outcome, void* data);

// Runs body(body_data) under the protection described above.  The body starts with no stop
// state and no pending path refinements; Current, the stop state and return value, the path
// refinements, the running native, the catch-slot depth, the argument stack and the
// raised-error state are put back when it ends (with StopRule::KEEP the stop state and return
// value of a body that returned are left as the body set them).
Outcome protected_call(void (*body)(void* body_data), void* body_data, unsigned catches,
                       StopRule stop, Reporter reporter);

// The address of a callable as the untyped data of a thunk.
template <class T>
void* callable_data(T& callable) {
    return const_cast<void*>(static_cast<const void*>(&callable));
}

// The same for any callable body and a reporter that is any callable taking an Outcome.
template <class Body, class Report>
Outcome protect(unsigned catches, StopRule stop, Body&& body, Report&& report) {
    using B = std::remove_reference_t<Body>;
    using R = std::remove_reference_t<Report>;
    Reporter reporter{[](Outcome o, void* r) { (*static_cast<R*>(r))(o); },
                      callable_data(report)};
    return protected_call([](void* b) { (*static_cast<B*>(b))(); }, callable_data(body),
                          catches, stop, reporter);
}

template <class Body>
Outcome protect(unsigned catches, StopRule stop, Body&& body, Reporter reporter = {}) {
    using B = std::remove_reference_t<Body>;
    return protected_call([](void* b) { (*static_cast<B*>(b))(); }, callable_data(body),
                          catches, stop, reporter);
}

// ---- trampolines for C callbacks ------------------------------------------------------------

template <class F, F Handler, void (*Report)(Outcome, void*)>
struct CallbackTrampoline;

template <class R, class... A, R (*Handler)(A...), void (*Report)(Outcome, void*)>
struct CallbackTrampoline<R (*)(A...), Handler, Report> {
    // Never lets an exception out; a caught outcome is reported and the C caller gets R{}
    // (0, false, a null pointer).
    static R call(A... args) noexcept {
        if constexpr (std::is_void_v<R>) {
            run([&] { Handler(args...); });
        } else {
            R value{};
            run([&] { value = Handler(args...); });
            return value;
        }
    }

private:
    template <class Body>
    static void run(Body&& body) noexcept {
        try {
            protect(CATCH_ALL, StopRule::CLEAR, body, Reporter{Report, nullptr});
        } catch (...) {
            // Only a reporter that raised gets here; the C caller must not see it.
        }
    }
};

// A noexcept function with the signature of `Handler` (a plain function) that runs it under
// the protected call, for handing to a C library:
//     g_signal_connect(widget, "clicked", G_CALLBACK(c_callback<on_clicked>), data);
template <auto Handler, void (*Report)(Outcome, void*) = report_as_script_error>
inline constexpr auto c_callback = &CallbackTrampoline<decltype(Handler), Handler, Report>::call;

}  // namespace vemla
