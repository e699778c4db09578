// The protected call (see protect.hpp): the evaluator state it saves and puts back, the
// exceptions it sorts into outcomes, and the standard reporters.
#include "eval/protect.hpp"

#include "core/error.hpp"
#include "eval/call.hpp"
#include "eval/error.hpp"
#include "eval/eval.hpp"

#include <cxxabi.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

namespace vemla {

namespace {

// Everything of the evaluator that a body may leave changed when it is cut short.  Lives on
// the C++ stack, which the collector scans, so the saved values stay alive.
struct SavedState {
    Context* current;
    int stop;
    Value return_value;
    int refinement_count;
    Symbol* refinements[MAX_PATH_REFINEMENTS];
    FunctionRecord* native;
    size_t catches;
    Value* arg_top;
    ErrorState error;

    SavedState()
        : current(Current), stop(stop_state), return_value(vemla::return_value),
          refinement_count(path_refinement_count), native(current_native),
          catches(catch_depth()), arg_top(vemla::arg_top), error(error_state) {
        if (refinement_count > 0)
            std::memcpy(refinements, path_refinements, sizeof(Symbol*) * size_t(refinement_count));
    }

    // What the body's own frames held: put back on every exit.
    void restore_frames() const {
        Current = current;
        path_refinement_count = refinement_count;
        if (refinement_count > 0)
            std::memcpy(path_refinements, refinements, sizeof(Symbol*) * size_t(refinement_count));
        current_native = native;
        catch_unwind(catches);
        if (arg_top) vemla::arg_top = arg_top;  // null: the stack was set up inside the body
    }

    void restore_stop() const {
        stop_state = stop;
        vemla::return_value = return_value;
    }
};

const char* text_or_empty(const char* t) { return t ? t : ""; }

}  // namespace

Outcome protected_call(void (*body)(void*), void* body_data, unsigned catches, StopRule stop,
                       Reporter reporter) {
    SavedState saved;
    // The body starts clean: a callback that arrives while a stop state or a path's
    // refinements are pending must neither stop at once nor take the refinements.
    stop_state = STOP_NONE;
    path_refinement_count = 0;
    // The body's report names the body's own code, never a step evaluated before it.
    Series* const outer_trace = trace_series;
    const int32_t outer_position = trace_position;
    trace_series = nullptr;
    auto restore_trace = [&] {
        trace_series = outer_trace;
        trace_position = outer_position;
    };
    Outcome outcome;
    try {
        body(body_data);
        saved.restore_frames();
        if (stop == StopRule::CLEAR) saved.restore_stop();
        error_state = saved.error;
        restore_trace();
        return Outcome::DONE;
    } catch (const LanguageError&) {
        // The raised-error state already describes it.
        if (!(catches & CATCH_ERROR)) {
            saved.restore_frames();
            throw;
        }
        outcome = Outcome::ERROR;
    } catch (const ThrowSignal&) {
        if (!(catches & CATCH_THROW)) {
            saved.restore_frames();
            throw;
        }
        record_error("no-catch");  // a throw that leaves the protected call found no catch
        outcome = Outcome::THROW;
    } catch (const std::bad_alloc&) {
        // A library container that could not grow: reported like any other error.
        if (!(catches & CATCH_NO_MEMORY)) {
            saved.restore_frames();
            throw;
        }
        record_error("out-of-memory");
        outcome = Outcome::NO_MEMORY;
    } catch (const abi::__forced_unwind&) {
        saved.restore_frames();  // thread cancellation must finish its unwinding
        throw;
    } catch (const std::exception& e) {
        if (!(catches & CATCH_FOREIGN)) {
            saved.restore_frames();
            throw;
        }
        record_error("internal-error", e.what());
        outcome = Outcome::FOREIGN;
    } catch (...) {
        if (!(catches & CATCH_FOREIGN)) {
            saved.restore_frames();
            throw;
        }
        record_error("internal-error");
        outcome = Outcome::FOREIGN;
    }
    saved.restore_frames();
    saved.restore_stop();
    error_state.pending = false;
    if (reporter.report) reporter.report(outcome, reporter.data);
    error_state = saved.error;
    restore_trace();
    return outcome;
}

void report_as_script_error(Outcome, void*) { report_script_error(); }

void report_as_module_stop(Outcome, void* data) {
    std::fflush(stdout);
    std::fprintf(stderr, "** module %s stopped: %s %s %s\n", static_cast<const char*>(data),
                 text_or_empty(error_state.id), text_or_empty(error_state.arg1),
                 text_or_empty(error_state.arg2));
    std::fflush(stderr);
}

namespace {

// The type and id of the caught error, as its error! value names them ("?" and "" when
// missing).
void dare_error_names(std::string* type, std::string* id) {
    Value err;
    make_error_value(&err, nullptr);
    const ErrorRecord* r = err.type == T_ERROR ? err.p.error.record : nullptr;
    *type = r && r->type_name ? r->type_name : "?";
    *id = r && r->id ? r->id : "";
}

}  // namespace

void report_as_dare_event_error(Outcome, void*) {
    std::string type, id;
    dare_error_names(&type, &id);
    std::fflush(stdout);
    std::fprintf(stderr, "** Dare event error: %s %s\n", type.c_str(), id.c_str());
    std::fflush(stderr);
}

void report_as_dare_action_error(Outcome, void*) {
    std::string type, id;
    dare_error_names(&type, &id);
    std::fflush(stderr);
    std::printf("** Dare action error: %s %s\n", type.c_str(), id.c_str());
    std::fflush(stdout);
}

}  // namespace vemla
