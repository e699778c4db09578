// Starting programs: what run, launch and browse ask of the process layer (seen through a fake
// spawner, which can also fail, the one path a script cannot force), the real spawner's
// results and reaping, the /as-is word split, the sound player's formats, and a WAVE sound
// loaded from a url through a URL client.
#include "core/context.hpp"
#include "core/memory.hpp"
#include "core/series.hpp"
#include "eval/call.hpp"
#include "eval/function.hpp"
#include "eval/natives.hpp"
#include "eval/object.hpp"
#include "io/port.hpp"
#include "io/process.hpp"
#include "io/scheme.hpp"
#include "native_args.hpp"
#include "platform/audio.hpp"
#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <sys/time.h>
#include <unistd.h>

#include <csignal>

#include <cerrno>
#include <string>
#include <tuple>
#include <vector>

using namespace vemla;

namespace {

// Passes the length along with the bytes, so a text with a zero byte inside, such as the
// three-byte "a\0b" below, goes to value_text whole.
Value text(uint32_t type, const std::string& t) {
    Value v;
    value_text(&v, type, t.data(), t.size());
    return v;
}

// The tests use this to switch a refinement slot on by setting it to true.
Value logic(bool b) {
    Value v;
    value_logic(&v, b);
    return v;
}

// Calls a native of the table with its argument vector given slot by slot (unset slots none).
Value call_slots(const char* name, const std::vector<std::pair<int, Value>>& slots) {
    // Finds the native's row by name in NATIVES and builds its function record from that row's
    // name and spec.
    int row = native_row(name);
    EXPECT_GE(row, 0) << name;
    FunctionRecord* f = native_from_row(NATIVES[row].name, NATIVES[row].spec);
    // Every cell starts as a default Value, so any slot the caller leaves out stays none, and each
    // slot index given must be below the vector's size.
    gc_vector<Value> cells(size_t(f->slot_count()) + 1);
    for (const auto& [slot, v] : slots) cells[size_t(slot)] = v;
    Value result;
    // Only slot_count cells are handed over; the native's answer lands in result.
    call_function(&result, f, cells.data(), f->slot_count());
    return result;
}

// The fake spawner: records every request and answers with `answer` (then 0 once `fail_first`
// requests have failed).
std::vector<SpawnRequest> requests;
// How many of the first requests fail; SetUp resets it to 0, so no request fails unless a test
// raises it.
int fail_first = 0;

// The request is recorded before the answer is chosen, so failed attempts are counted too. With
// fail_first = 1, request 1 gets -ENOENT and request 2 gets 0.
int fake_spawn(const SpawnRequest& r) {
    requests.push_back(r);
    return int(requests.size()) <= fail_first ? -ENOENT : 0;
}

// Each test starts with no recorded requests and no failures, runs against fake_spawn, and gets
// the replaced spawner back afterwards, because process_set_spawner returns the one it displaced.
class FakeSpawner : public testing::Test {
protected:
    void SetUp() override {
        requests.clear();
        fail_first = 0;
        saved_ = process_set_spawner(fake_spawn);
    }
    void TearDown() override { process_set_spawner(saved_); }

private:
    SpawnFunction saved_ = nullptr;
};

using Argv = std::vector<std::string>;

}  // namespace

// launch always starts the interpreter itself by its absolute path with no PATH search. The value
// follows "-s" as one argument unless /as-is splits it into words. /install puts "-i" in front and
// /uninstall puts "-u", but with both on only "-i" appears. An empty text or none adds nothing at
// all.
TEST_F(FakeSpawner, LaunchBuildsAnArgumentVector) {
    std::string exe = process_executable_path(1023);
    ASSERT_FALSE(exe.empty());
    ASSERT_EQ(exe[0], '/');
    struct Case {
        Value value;
        std::vector<int> flags;  // refinement slots switched on
        Argv argv;               // after the program's path
    };
    const Case cases[] = {
        {text(T_FILE, "demo.txt"), {}, {"-s", "demo.txt"}},
        {text(T_STRING, "a b \"c\""), {}, {"-s", "a b \"c\""}},
        {text(T_STRING, "a b \"c d\""), {arg_launch::as_is}, {"-s", "a", "b", "c d"}},
        {text(T_FILE, "demo.txt"), {arg_launch::install}, {"-i", "-s", "demo.txt"}},
        {text(T_FILE, "demo.txt"), {arg_launch::install, arg_launch::uninstall},
         {"-i", "-s", "demo.txt"}},
        {text(T_FILE, "demo.txt"), {arg_launch::uninstall}, {"-u", "-s", "demo.txt"}},
        {text(T_STRING, ""), {}, {}},
        {text(T_STRING, ""), {arg_launch::as_is, arg_launch::install}, {"-i"}},
        {Value{}, {}, {}},  // none: the empty text
    };
    // Requests are cleared for each case, so each call must make exactly one request, the one
    // checked here.
    for (const Case& c : cases) {
        requests.clear();
        std::vector<std::pair<int, Value>> slots{{arg_launch::value, c.value}};
        // Only the listed refinement slots are set to true; every other slot stays none.
        for (int f : c.flags) slots.push_back({f, logic(true)});
        Value result = call_slots("launch", slots);
        EXPECT_EQ(result.type, uint32_t(T_NONE));
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].file, exe);
        EXPECT_FALSE(requests[0].search_path);
        Argv want{exe};
        want.insert(want.end(), c.argv.begin(), c.argv.end());
        EXPECT_EQ(requests[0].argv, want);
    }
}

// When starting the interpreter fails, launch makes a second request, to xdg-open found through
// PATH. The text is given as "./-page.html", so a text that begins with '-' reaches the opener
// behind "./".
TEST_F(FakeSpawner, LaunchFallsBackToTheOpener) {
    fail_first = 1;
    call_slots("launch", {{arg_launch::value, text(T_STRING, "-page.html")}});
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].file, "xdg-open");
    EXPECT_TRUE(requests[1].search_path);
    EXPECT_EQ(requests[1].argv, (Argv{"xdg-open", "./-page.html"}));
    // With no text the opener gets the interpreter itself.
    requests.clear();
    // An empty text makes the opener's argument the interpreter's own path rather than an empty
    // one.
    call_slots("launch", {{arg_launch::value, text(T_STRING, "")}});
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].argv, (Argv{"xdg-open", process_executable_path(1023)}));
}

// Both requests fail, yet /quit still ends the process with status 0; EXPECT_EXIT runs the call in
// a child so the exit does not end the test program.
TEST_F(FakeSpawner, LaunchQuitEndsWithStatusZeroEvenWhenNothingStarted) {
    fail_first = 2;  // neither the interpreter nor the opener starts
    EXPECT_EXIT(call_slots("launch", {{arg_launch::value, text(T_FILE, "x.vm")},
                                      {arg_launch::quit, logic(true)}}),
                testing::ExitedWithCode(0), "");
}

TEST_F(FakeSpawner, RefusedTextsStartNothing) {
    std::string zero("a\0b", 3);
    Value block;
    value_block(&block);
    for (int i = 0; i < 700; i++) {  // formed: "xyz xyz ...", 2799 bytes
        Value w;
        value_word(&w, T_WORD, "xyz");
        series_append_cell(block.p.series, &w, false);
    }
    const Value refused[] = {
        text(T_STRING, std::string(2041, 'x')), text(T_FILE, std::string(3000, 'x')),
        text(T_URL, "http://x/" + std::string(2040, 'x')), text(T_STRING, zero), block,
    };
    for (const Value& v : refused) {
        call_slots("run", {{arg_run::file, v}});
        call_slots("browse", {{arg_browse::value, v}});
        call_slots("launch", {{arg_launch::value, v}});
    }
    // Unlike launch, where none stands for the empty text and still starts the interpreter, run
    // with none or an empty text makes no request.
    call_slots("run", {{arg_run::file, Value{}}});
    call_slots("run", {{arg_run::file, text(T_STRING, "")}});
    EXPECT_TRUE(requests.empty());
    // The longest texts that pass.
    call_slots("run", {{arg_run::file, text(T_STRING, std::string(2040, 'x'))}});
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].argv[1].size(), 2040u);
}

// run forms other values into text and hands them straight to xdg-open. A block of words joins
// with single spaces into "a b". The integer -5 forms "-5", which begins with '-' and so gets
// "./".
TEST_F(FakeSpawner, RunFormsOtherValues) {
    Value block;
    value_block(&block);
    for (const char* w : {"a", "b"}) {
        Value v;
        value_word(&v, T_WORD, w);
        series_append_cell(block.p.series, &v, false);
    }
    Value number;
    value_integer(&number, -5);
    call_slots("run", {{arg_run::file, block}});
    call_slots("run", {{arg_run::file, number}});
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].argv, (Argv{"xdg-open", "a b"}));
    EXPECT_EQ(requests[1].argv, (Argv{"xdg-open", "./-5"}));
}

// Spaces and tabs separate words, and a run of them counts as one separator. Quotes only group and
// are dropped, so quoted parts join their neighbours, as in x"a b"y giving "xa by". A pair of
// empty quotes still makes an empty word. $, ; and backticks are kept as plain characters.
TEST(AsIs, SplitsAtBlanksWithQuotesGrouping) {
    struct Case {
        const char* text;
        Argv words;
    };
    const Case cases[] = {
        {"", {}},
        {"  \t ", {}},
        {"a", {"a"}},
        {" a  b\tc ", {"a", "b", "c"}},
        {"\"a b\" c", {"a b", "c"}},
        {"x\"a b\"y z", {"xa by", "z"}},
        {"\"\" a", {"", "a"}},
        {"a \"b c", {"a", "b c"}},       // an unclosed quote runs to the end
        {"a\\\"b c", {"a\\b c"}},        // a backslash is an ordinary character
        {"$HOME;rm `x`", {"$HOME;rm", "`x`"}},
    };
    for (const Case& c : cases) EXPECT_EQ(split_as_is(c.text), c.words) << c.text;
}

// process_reap is polled until it reports no child left, up to 500 tries 10 ms apart, about 5 s in
// all. A missing program gives -ENOENT by path and by search. A zero byte in an argument or an
// empty argv gives -EINVAL, and neither leaves a child to collect.
TEST(Spawn, RealChildrenAreCollected) {
    SpawnRequest ok{"/bin/true", {"true"}, false};
    EXPECT_EQ(process_spawn(ok), 0);
    SpawnRequest searched{"true", {"true"}, true};
    EXPECT_EQ(process_spawn(searched), 0);
    for (int i = 0; i < 500 && process_reap() > 0; i++) usleep(10000);
    EXPECT_EQ(process_reap(), 0u);
    EXPECT_EQ(process_spawn({"/nonexistent/program", {"x"}, false}), -ENOENT);
    EXPECT_EQ(process_spawn({"vemla-no-such-program", {"x"}, true}), -ENOENT);
    EXPECT_EQ(process_spawn({"/bin/true", {std::string("a\0b", 3)}, false}), -EINVAL);
    EXPECT_EQ(process_spawn({"/bin/true", {}, false}), -EINVAL);
    EXPECT_EQ(process_reap(), 0u);
}

// The child reads the given input, writes to both streams and exits with 5. The two captured
// streams come back apart, and the exit status comes back as is.
TEST(Run, StatusesStreamsAndFailures) {
    RunResult res;
    RunRequest r;
    r.file = "/bin/sh";
    r.argv = {"sh", "-c", "read x; echo \"out:$x\"; echo err >&2; exit 5"};
    r.has_input = true;
    r.input = "data\n";
    r.capture_output = r.capture_error = true;
    ASSERT_EQ(process_run(r, &res), 0);
    EXPECT_EQ(res.status, 5);
    EXPECT_EQ(res.output, "out:data\n");
    EXPECT_EQ(res.error, "err\n");
    EXPECT_FALSE(res.stopped);
    // The same request is reused with input still set; a child ended by a signal reports 128 plus
    // the signal's number.
    r.argv = {"sh", "-c", "kill -USR1 $$"};
    ASSERT_EQ(process_run(r, &res), 0);
    EXPECT_EQ(res.status, 128 + SIGUSR1);
    RunRequest missing;
    missing.file = "vemla-no-such-program";
    missing.argv = {"x"};
    missing.search_path = true;
    EXPECT_EQ(process_run(missing, &res), -ENOENT);
    missing.file = "/bin/true";
    missing.argv = {std::string("a\0b", 3)};
    EXPECT_EQ(process_run(missing, &res), -EINVAL);
}

namespace {
// Written by the handler and read by stop_after_alarm, hence volatile sig_atomic_t.
volatile sig_atomic_t alarms = 0;
void on_alarm(int) { alarms = alarms + 1; }
// This is the question process_run asks when a signal wakes its wait; it says stop once any alarm
// has arrived.
bool stop_after_alarm() { return alarms > 0; }
}  // namespace

TEST(Run, AnInterruptionEndsAndCollectsTheChild) {
    // A signal wakes the wait; the request's question says stop: the child gets SIGINT, ends
    // by it, and is collected (no process is left with its id).
    struct sigaction sa {}, old {};
    sa.sa_handler = on_alarm;
    sigemptyset(&sa.sa_mask);
    // sa_flags stays zero, so SA_RESTART is not set and the timer's signals are not hidden from a
    // blocked wait.
    sigaction(SIGALRM, &sa, &old);
    alarms = 0;
    for (bool capture : {true, false}) {  // waiting on the pipes, and on the child alone
        RunRequest r;
        r.file = "/bin/sleep";
        r.argv = {"sleep", "300"};
        r.capture_output = capture;
        r.interrupted = stop_after_alarm;
        alarms = 0;
        itimerval every{{0, 50000}, {0, 50000}};  // again and again, in case one comes early
        setitimer(ITIMER_REAL, &every, nullptr);
        RunResult res;
        ASSERT_EQ(process_run(r, &res), 0);
        // The timer is stopped before the checks, so no later alarm reaches the checks or the
        // following test.
        itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        EXPECT_TRUE(res.stopped);
        EXPECT_EQ(res.status, 128 + SIGINT);
        // Signal 0 only asks whether the id still names a process, which must fail once the child
        // has been collected.
        EXPECT_NE(kill(res.pid, 0), 0);
    }
    // Puts back the SIGALRM action in force before the test.
    sigaction(SIGALRM, &old, nullptr);
}

// Rates from 1000 to 384000 and 1 to 8 channels pass, while 999, 384001, 0 and 9 channels and
// negatives fail. Of the sample sizes tried, 8, 16 and 32 bits pass, and 24, 4 and 0 fail.
TEST(Player, TakesOnlyPlainFormats) {
    EXPECT_TRUE(audio_format_ok(8000, 1, 8));
    EXPECT_TRUE(audio_format_ok(44100, 2, 16));
    EXPECT_TRUE(audio_format_ok(384000, 8, 32));
    EXPECT_TRUE(audio_format_ok(1000, 1, 16));
    for (auto [rate, channels, bits] : {std::tuple{999, 1, 8}, {384001, 1, 8}, {8000, 0, 8},
                                        {8000, 9, 8}, {8000, 1, 24}, {8000, 1, 4},
                                        {8000, 1, 0}, {-8000, -1, 8}})
        EXPECT_FALSE(audio_format_ok(rate, channels, bits)) << rate << " " << channels << " " << bits;
}

namespace {

// A URL client whose reads give an 8-bit mono WAVE image of four samples as text.
void wave_read(Value* result, const Value*, bool, bool) {
    static const uint8_t image[] = {'R', 'I', 'F', 'F', 40, 0, 0, 0, 'W', 'A', 'V', 'E',
                                    'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0,
                                    0x40, 0x1F, 0, 0, 0x40, 0x1F, 0, 0, 1, 0, 8, 0,
                                    'd', 'a', 't', 'a', 4, 0, 0, 0, 1, 2, 3, 4};
    // sizeof image is passed as the length, so the zero bytes in the table stay in the text.
    value_text(result, T_STRING, reinterpret_cast<const char*>(image), sizeof image);
}

// Only name and read are given; the designated initializers leave every other member of SchemeOps
// value-initialized.
const SchemeOps WAVE_CLIENT = {.name = "vwave", .read = wave_read};

}  // namespace

// load reads the url through the registered client and, from the WAVE text it gets, builds an
// object whose rate field is an integer and whose data field is a binary of the four sample bytes.
TEST(Load, AWaveUrlGivesASound) {
    // Registration must come first, so the "vwave" scheme of the url can be found.
    register_scheme(&WAVE_CLIENT);
    Value r = call_slots("load", {{arg_load::source, text(T_URL, "vwave://host/a.wav")}});
    ASSERT_EQ(r.type, uint32_t(T_OBJECT));
    const Value* rate = object_field(&r, "rate");
    ASSERT_TRUE(rate && rate->type == T_INTEGER);
    EXPECT_EQ(rate->p.integer, 8000);
    const Value* data = object_field(&r, "data");
    ASSERT_TRUE(data && data->type == T_BINARY);
    EXPECT_EQ(data->p.series->length, 4);
}
