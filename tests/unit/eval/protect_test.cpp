// The protected call seen from a C library: every kind of exit from a callback (a language
// error, a throw, break/return/exit, bad_alloc, a foreign exception) is caught by the
// trampoline, reported as the reporter says, and leaves the evaluator state as it found it.
#include "core/context.hpp"
#include "core/memory.hpp"
#include "core/names.hpp"
#include "eval/call.hpp"
#include "eval/error.hpp"
#include "eval/eval.hpp"
#include "eval/natives.hpp"
#include "eval/protect.hpp"
#include "syntax/scanner.hpp"
#include "tests/unit/eval/c_caller.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

using namespace vemla;

namespace {

// The unit-test binary has no start-up: bind the natives the scripts below use.
void bind_natives() {
    for (const char* name : {"throw", "catch", "try", "break", "return", "exit"}) {
        int row = native_row(name);
        ASSERT_GE(row, 0) << name;
        Value v;
        value_native(&v, native_from_row(name, NATIVES[row].spec));
        context_set(Root, intern(name), &v);
    }
}

enum class Act { SCRIPT, BAD_ALLOC, FOREIGN };

struct Job {
    Act act;
    const char* script;
    int calls = 0;
};

// The callback handed to the C library: a plain function, as C wants it.
int run_job(void* data) {
    Job* job = static_cast<Job*>(data);
    job->calls++;
    if (job->act == Act::BAD_ALLOC) throw std::bad_alloc();
    if (job->act == Act::FOREIGN) throw std::runtime_error("boom");
    Value block, result;
    load_text(&block, job->script);
    do_value(&result, &block);
    return 1;
}

// A snapshot of the evaluator state the protected call must give back.
struct State {
    Context* current;
    int stop;
    Value return_value;
    int refinement_count;
    Symbol* first_refinement;
    FunctionRecord* native;
    size_t catches;
    const char* error_id;
    const char* error_arg1;
    bool pending;

    static State now() {
        return State{Current,           stop_state,         vemla::return_value,   path_refinement_count,
                     path_refinements[0], current_native,   catch_depth(),  error_state.id,
                     error_state.arg1,  error_state.pending};
    }
};

void expect_same(const State& a, const State& b, const std::string& what) {
    EXPECT_EQ(a.current, b.current) << what;
    EXPECT_EQ(a.stop, b.stop) << what;
    EXPECT_EQ(a.return_value.type, b.return_value.type) << what;
    EXPECT_EQ(a.return_value.p.integer, b.return_value.p.integer) << what;
    EXPECT_EQ(a.refinement_count, b.refinement_count) << what;
    EXPECT_EQ(a.first_refinement, b.first_refinement) << what;
    EXPECT_EQ(a.native, b.native) << what;
    EXPECT_EQ(a.catches, b.catches) << what;
    EXPECT_EQ(a.error_id, b.error_id) << what;
    EXPECT_EQ(a.error_arg1, b.error_arg1) << what;
    EXPECT_EQ(a.pending, b.pending) << what;
}

class ProtectedCall : public testing::Test {
protected:
    void SetUp() override {
        bind_natives();
        saved_current_ = Current;
        // A state no fresh evaluator would have: every field has something to lose.
        Current = context_new(Root);
        stop_state = STOP_NONE;
        value_integer(&return_value, 1234);
        path_refinements[0] = intern("pending-refinement");
        path_refinement_count = 1;
        current_native = gc_new<FunctionRecord>();
        record_error("earlier-error", "earlier-text");
        error_state.pending = false;
    }
    void TearDown() override {
        Current = saved_current_;
        value_none(&return_value);
        path_refinement_count = 0;
        current_native = nullptr;
        stop_state = STOP_NONE;
        error_state = ErrorState{};
    }
    Context* saved_current_ = nullptr;
};

// The last line written to the standard error stream, trailing blanks dropped (the evaluator
// may write a diagnostic line of its own before the report).
// The report line itself: the last "** Script error" line (a location line may follow it),
// else the last line.
std::string last_line(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    size_t at = s.rfind("** Script error");
    if (at != std::string::npos) {
        std::string line = s.substr(at, s.find('\n', at) - at);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        return line;
    }
    size_t nl = s.rfind('\n');
    return nl == std::string::npos ? s : s.substr(nl + 1);
}

}  // namespace

TEST_F(ProtectedCall, EveryKindOfExitFromACCallbackIsCaughtReportedAndUndone) {
    struct Case {
        const char* what;
        Act act;
        const char* script;
        int returned;        // what the C caller gets: the handler's 1, or 0 when caught
        const char* report;  // the report on the standard error stream ("" for none at all)
    };
    const Case cases[] = {
        {"language error", Act::SCRIPT, "no-such-word-here",
         0, "** Script error: not-defined no-such-word-here"},
        {"error through a catch", Act::SCRIPT, "catch [no-such-word-here]",
         0, "** Script error: not-defined no-such-word-here"},
        {"throw without catch", Act::SCRIPT, "throw 7", 0, "** Script error: no-catch"},
        {"throw to its catch", Act::SCRIPT, "catch [throw 7]", 1, ""},
        // A stop state ends the callback's block (the word after it is never evaluated) and
        // goes no further.
        {"break", Act::SCRIPT, "break no-such-word-here", 1, ""},
        {"return", Act::SCRIPT, "return 5 no-such-word-here", 1, ""},
        {"exit", Act::SCRIPT, "exit no-such-word-here", 1, ""},
        {"bad_alloc", Act::BAD_ALLOC, "", 0, "** Script error: out-of-memory"},
        {"foreign exception", Act::FOREIGN, "", 0, "** Script error: internal-error boom"},
    };
    for (const Case& c : cases) {
        Job job{c.act, c.script};
        State before = State::now();
        c_caller_steps_done = 0;
        testing::internal::CaptureStderr();
        int returned = c_caller_run(c_callback<run_job>, &job);
        std::string report = last_line(testing::internal::GetCapturedStderr());
        EXPECT_EQ(c_caller_steps_done, 2) << c.what << ": the C caller did not get control back";
        EXPECT_EQ(job.calls, 1) << c.what;
        EXPECT_EQ(returned, c.returned) << c.what;
        EXPECT_EQ(report, c.report) << c.what;
        expect_same(before, State::now(), c.what);
    }
}

TEST_F(ProtectedCall, CallbackArrivingDuringABreakRunsFullyAndLeavesTheBreak) {
    // A break on its way out to a loop when C calls back in: the callback must neither stop
    // at once nor clear the break.
    stop_state = STOP_BREAK;
    State before = State::now();
    Job job{Act::SCRIPT, "callback-ran: 1"};
    EXPECT_EQ(c_caller_run(c_callback<run_job>, &job), 1);
    const Value* ran = context_find(Root, intern("callback-ran"));
    ASSERT_NE(ran, nullptr);
    EXPECT_EQ(ran->type, T_INTEGER);
    expect_same(before, State::now(), "break in flight");
}

TEST_F(ProtectedCall, KindsNotCaughtKeepUnwindingWithTheFramesPutBack) {
    State before = State::now();
    Context* inner = context_new(Root);
    EXPECT_THROW(protect(CATCH_THROW, StopRule::KEEP,
                         [&] {
                             Current = inner;
                             current_native = nullptr;
                             raise_error("invalid-arg", "passing-through");
                         }),
                 LanguageError);
    EXPECT_EQ(Current, before.current);
    EXPECT_EQ(current_native, before.native);
    EXPECT_EQ(path_refinement_count, before.refinement_count);
    // The raised-error state describes the error on its way out.
    EXPECT_STREQ(error_state.id, "invalid-arg");
    EXPECT_STREQ(error_state.arg1, "passing-through");

    EXPECT_THROW(protect(CATCH_ERROR, StopRule::KEEP, [] { throw ThrowSignal{}; }), ThrowSignal);
    EXPECT_EQ(Current, before.current);
}

TEST_F(ProtectedCall, KeepRuleLeavesABodysStopStateToTheCodeAroundIt) {
    // What try and catch need: `f: does [try [return 5] 6]` returns 5.
    for (StopRule rule : {StopRule::KEEP, StopRule::CLEAR}) {
        Outcome outcome = protect(CATCH_ALL, rule, [] {
            Value block, result;
            load_text(&block, "return 5");
            do_value(&result, &block);
        });
        EXPECT_EQ(outcome, Outcome::DONE);
        if (rule == StopRule::KEEP) {
            EXPECT_EQ(stop_state, STOP_RETURN);
            EXPECT_EQ(return_value.type, T_INTEGER);
            EXPECT_EQ(return_value.p.integer, 5);
        } else {
            EXPECT_EQ(stop_state, STOP_NONE);
            EXPECT_EQ(return_value.p.integer, 1234);
        }
        stop_state = STOP_NONE;
        value_integer(&return_value, 1234);
    }
}

TEST_F(ProtectedCall, ReporterSeesTheOutcomeAndTheErrorBeforeTheStateIsPutBack) {
    struct Case {
        void (*body)();
        Outcome outcome;
        const char* id;
    };
    const Case cases[] = {
        {[] { raise_error("cannot-open", "some-file"); }, Outcome::ERROR, "cannot-open"},
        {[] { throw ThrowSignal{}; }, Outcome::THROW, "no-catch"},
        {[] { throw std::bad_alloc(); }, Outcome::NO_MEMORY, "out-of-memory"},
        {[] { throw 42; }, Outcome::FOREIGN, "internal-error"},
    };
    for (const Case& c : cases) {
        Outcome seen = Outcome::DONE;
        std::string id;
        Outcome outcome = protect(CATCH_ALL, StopRule::CLEAR, c.body, [&](Outcome o) {
            seen = o;
            id = error_state.id ? error_state.id : "";
        });
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(seen, c.outcome);
        EXPECT_EQ(id, c.id);
        EXPECT_STREQ(error_state.id, "earlier-error");  // put back after the report
    }
}
