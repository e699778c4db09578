// The Dare engine through the fake backend: windows and children made from faces, every kind
// of event delivered to feel functions and actions, their error reports, focus, keys, timers,
// close, resize, the pumps of wait and the file requester's parameter block.
#include "tests/unit/booted.hpp"
#include "core/context.hpp"
#include "core/names.hpp"
#include "eval/eval.hpp"
#include "platform/gui_fake.hpp"
#include "syntax/mold.hpp"
#include "syntax/scanner.hpp"
#include "view/view.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using namespace vemla;

namespace {

class DareEngine : public testing::Test {
protected:
    static void SetUpTestSuite() { booted_ = boot_apart(); }

    void SetUp() override {
        swap_.enter(booted_);
        gui_install(&fake);
        run("clear system/view/screen-face/pane  system/view/focal-face: none  log: copy []");
        fake.take_log();
    }

    void TearDown() override {
        view_reset_for_tests();
        gui_install(nullptr);
        swap_.leave();
    }

    static Value run(const char* code) {
        Value block, result;
        load_text(&block, code);
        do_value(&result, &block);
        return result;
    }

    static std::string molded(const char* code) {
        Value v = run(code);
        return mold_to_text(&v, MOLD);
    }

    int window(const char* word) {
        Value v = run(word);
        return view_window_id(&v);
    }

    int control(const char* word) {
        Value v = run(word);
        return view_control_id(&v);
    }

    void post(GuiEventKind kind, int win, int ctl = 0, int x = 0, int y = 0, unsigned vk = 0,
              unsigned mods = 0) {
        GuiEvent e;
        e.kind = kind;
        e.window = win;
        e.control = ctl;
        e.x = x;
        e.y = y;
        e.vk = vk;
        e.modifiers = mods;
        fake.post(e);
        view_pump_once();
    }

    FakeGui fake;
    static Context* booted_;
    BootedRootSwap swap_;
};

Context* DareEngine::booted_ = nullptr;

TEST_F(DareEngine, ShowMakesOneWindowPerFaceAndFollowsItsSize) {
    run("w: make object! [text: \"Main\" size: 200x100 pane: []]"
        "  append system/view/screen-face/pane w  show system/view/screen-face  show w");
    EXPECT_EQ(fake.take_log(), "window 1 \"Vemla - Main\" at 60,60 200x100\n");
    EXPECT_TRUE(view_any_window_open());
    run("w/size: 300x150  w/offset: 5x5  show w");
    EXPECT_EQ(fake.take_log(), "resize 1 300x150\n");  // an existing window is not moved
    run("v: make object! [size: 5x5]  append system/view/screen-face/pane v  show v");
    run("u: make object! [pane: []]  append system/view/screen-face/pane u  show u");
    EXPECT_EQ(fake.take_log(),
              "window 2 \"Vemla\" at 60,60 20x20\nwindow 3 \"Vemla\" at 60,60 400x300\n");
    // Removing one face from the screen pane and showing the screen face closes that one.
    run("remove find system/view/screen-face/pane v  show system/view/screen-face");
    EXPECT_EQ(fake.take_log(), "destroy 2\n");
    EXPECT_EQ(molded("show 5"), "5");
    EXPECT_EQ(molded("same? w hide w"), "true");
}

TEST_F(DareEngine, ChildrenGetTheirKindsAndKeepTheirControlsAcrossShows) {
    run("b: make object! [style: 'button text: \"OK\" offset: 10x10 size: 50x20]"
        "  f: make object! [style: 'field text: \"abc\" offset: 10x40 size: 500x20]"
        "  g: make object! [style: 'field effect: [gradient] size: 40x20]"
        "  c: make object! [style: 'check data: true]"
        "  k: make object! [size: 30x30]"
        "  w: make object! [size: 200x100 pane: reduce [b f 7 g c k]]"
        "  view/no-wait w");
    EXPECT_EQ(fake.take_log(),
              "window 1 \"Vemla\" at 60,60 200x100\n"
              "control 2 kind 1 in 1 \"OK\" 10,10 50x20\n"
              "control 3 kind 2 in 1 \"abc\" 10,40 200x20\n"  // clipped to the client area
              "control 4 kind 0 in 1 \"\" 0,0 40x20\n"
              "control 5 kind 4 in 1 \"\" 0,0 100x24\n"
              "control 6 kind 0 in 1 \"\" 0,0 30x30\n");
    EXPECT_TRUE(fake.checked(5));
    EXPECT_EQ(molded("same? f/parent-face w"), "true");
    // Showing the window again keeps every control, and what the user typed survives: a face
    // text the script left alone is read back from the control...
    fake.type_text(3, "typed");
    run("show w");
    const std::string again = fake.take_log();
    EXPECT_EQ(again.find("control"), std::string::npos) << again;
    EXPECT_EQ(fake.control_text(3), "typed");
    EXPECT_EQ(molded("f/text"), "\"typed\"");
    // ...and a text the script set is put into it.
    run("f/text: \"set\" show w");
    EXPECT_EQ(fake.control_text(3), "set");
    fake.type_text(3, "again");
    post(GuiEventKind::CLICK, 1, 2);  // an event first copies the control into the face
    EXPECT_EQ(molded("f/text"), "\"again\"");
    // A face that changes its kind gets a new control.
    run("f/style: 'area  show w");
    EXPECT_NE(fake.take_log().find("control 7 kind 3"), std::string::npos);
}

TEST_F(DareEngine, MouseEventsReachTheDeepestFaceThroughEveryKindOfPane) {
    run("hits: copy []"
        "  en: make object! [engage: func [f a e] [append hits reduce [f/text a e/offset]]]"
        "  deep: make object! [text: \"deep\" offset: 5x5 size: 10x10 feel: en]"
        "  mid: make object! [text: \"mid\" offset: 10x10 size: 50x50 pane: make object! ["
        "      text: \"obj\" offset: 20x20 size: 30x30 feel: en pane: reduce [deep]]]"
        "  row: make object! [text: \"row\" offset: 0x0 size: 10x10 feel: en]"
        "  iter: make object! [text: \"iter\" offset: 100x0 size: 40x40 feel: en"
        "      pane: func [f p] [either pair? p [either p/y < 10 [3] [0]] [row/offset: 0x5 row]]]"
        "  canvas: make object! [text: \"canvas\" offset: 20x20 size: 150x100 feel: en"
        "      pane: reduce [mid iter]]"
        "  w: make object! [size: 300x200 pane: reduce [canvas]]  view/no-wait w");
    const int win = window("w"), cv = control("canvas");
    ASSERT_GT(cv, 0);
    // Window point 20+10+20+5+1 = 56 on both axes: three levels down, 1x1 inside deep.
    post(GuiEventKind::MOUSE_DOWN, win, cv, 56, 56);
    post(GuiEventKind::MOUSE_MOVE, win, cv, 21, 21);  // on the canvas itself
    post(GuiEventKind::MOUSE_UP, win, cv, 125, 25);   // iterator pane: row at 0x5
    post(GuiEventKind::MOUSE_UP, win, cv, 125, 45);   // the iterator answers 0: the pane face
    EXPECT_EQ(molded("hits"),
              "[\"deep\" down 1x1 \"canvas\" over 1x1 \"row\" up 5x0 \"iter\" up 5x25]");
    // Leaving the tracked canvas yields away once; after entering again it yields it again.
    run("clear hits");
    post(GuiEventKind::MOUSE_LEAVE, win, cv, 0, 0);
    post(GuiEventKind::MOUSE_LEAVE, win, cv, 0, 0);
    post(GuiEventKind::MOUSE_MOVE, win, cv, 25, 25);
    post(GuiEventKind::MOUSE_LEAVE, win, cv, 25, 25);
    EXPECT_EQ(molded("hits"), "[\"canvas\" away -20x-20 \"canvas\" over 5x5 \"canvas\" away 5x5]");
}

TEST_F(DareEngine, AReleaseOverAFaceWithoutEngageRunsItsAction) {
    run("got: none  p: make object! [text: \"p\" offset: 0x0 size: 20x20"
        "    action: func [f v] [got: reduce [f/text v]]]"
        "  cv: make object! [size: 100x100 pane: reduce [p]]"
        "  w: make object! [pane: reduce [cv]]  view/no-wait w");
    post(GuiEventKind::MOUSE_DOWN, window("w"), control("cv"), 5, 5);
    EXPECT_EQ(molded("got"), "none");
    post(GuiEventKind::MOUSE_UP, window("w"), control("cv"), 5, 5);
    EXPECT_EQ(molded("got"), "[\"p\" none]");
}

TEST_F(DareEngine, FailingFeelsAndActionsAreReportedAndStopNothing) {
    run("bad: make object! [engage: func [f a e] [1 / 0]]"
        "  a: make object! [size: 10x10 offset: 0x0 feel: bad]"
        "  b: make object! [style: 'button action: [to-integer \"x\"]]"
        "  c: make object! [style: 'button action: [break]]"
        "  d: make object! [style: 'button action: func [f v] [return 5]]"
        "  cv: make object! [size: 50x50 pane: reduce [a]]"
        "  w: make object! [pane: reduce [cv b c d]]  view/no-wait w");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    post(GuiEventKind::MOUSE_DOWN, window("w"), control("cv"), 1, 1);
    post(GuiEventKind::CLICK, window("w"), control("b"));
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    // Each error line is followed by where: the code around the failing step and the face.
    EXPECT_EQ(err,
              "** Dare event error: math zero-divide\n** Near: 1 / 0\n** In face: face none\n"
              "** Near: to-integer \"x\"\n** In face: button none\n");
    EXPECT_EQ(out.substr(0, 28), "** Dare action error: script") << out;
    // break and return inside actions end the action only.
    post(GuiEventKind::CLICK, window("w"), control("c"));
    post(GuiEventKind::CLICK, window("w"), control("d"));
    EXPECT_EQ(stop_state, STOP_NONE);
    EXPECT_EQ(molded("n: 0 loop 3 [n: n + 1] n"), "3");
}

TEST_F(DareEngine, KeysGoToTheWindowDetectThenToShortcuts) {
    run("keys: copy []  fired: copy []"
        "  wf: make object! [detect: func [f e] [append keys e/key either e/key = #\"^Q\" [none] [e]]]"
        "  s1: make object! [keycode: [f5 #\"^C\"] action: [append fired 's1]]"
        "  s2: make object! [keycode: #\"^Q\" action: [append fired 's2]]"
        "  fl: make object! [style: 'field text: \"\" action: [append fired 'enter]]"
        "  w: make object! [feel: wf pane: reduce [s1 s2 fl]]  view/no-wait w");
    const int win = window("w");
    post(GuiEventKind::KEY, win, 0, 0, 0, 'C', GUI_CONTROL);  // Control-C: char 3
    post(GuiEventKind::KEY, win, 0, 0, 0, 'C');               // plain C: no event
    post(GuiEventKind::KEY, win, 0, 0, 0, 116);               // F5
    post(GuiEventKind::KEY, win, 0, 0, 0, 116, GUI_CONTROL);  // Control-F5
    post(GuiEventKind::KEY, win, 0, 0, 0, 'Q', GUI_CONTROL);  // stopped by detect
    post(GuiEventKind::KEY, win, 0, 0, 0, 37);                // left: no shortcut
    EXPECT_EQ(molded("keys"), "[#\"^C\" f5 f5 #\"^Q\" left]");
    EXPECT_EQ(molded("fired"), "[s1 s1 s1]");
    // Enter in a focused field runs its action and is not passed on.
    fake.focus_control(control("fl"));
    post(GuiEventKind::KEY, win, 0, 0, 0, 13);
    EXPECT_EQ(molded("fired"), "[s1 s1 s1 enter]");
    EXPECT_EQ(molded("length? keys"), "5");
}

TEST_F(DareEngine, KeysNobodyTookGoBackToTheControls) {
    run("wf: make object! [detect: func [f e] [either e/key = #\"^Q\" [none] [e]]]"
        "  s1: make object! [keycode: 'f5 action: []]"
        "  fl: make object! [style: 'field text: \"\" action: []]"
        "  w: make object! [feel: wf pane: reduce [s1 fl]]  view/no-wait w");
    const int win = window("w");
    // token, vk, modifiers, focused field: whether the key goes back to the controls
    const struct {
        unsigned long token;
        unsigned vk, mods;
        bool field;
        bool passed;
    } CASES[] = {
        {1, 116, 0, false, false},           // F5: its shortcut took it
        {2, 37, 0, false, true},             // left: no shortcut
        {3, 'Q', GUI_CONTROL, false, false}, // stopped by detect
        {4, 'A', 0, false, true},            // no key value: straight to the controls
        {5, 13, 0, true, false},             // Enter in a field runs its action
        {6, 13, 0, false, true},             // Enter elsewhere
        {7, 8, 0, true, true},               // backspace in the field
    };
    for (const auto& c : CASES) {
        fake.focus_control(c.field ? control("fl") : 0);
        fake.passed_keys.clear();
        GuiEvent e;
        e.kind = GuiEventKind::KEY;
        e.window = win;
        e.vk = c.vk;
        e.modifiers = c.mods;
        e.key_token = c.token;
        fake.post(e);
        view_pump_once();
        EXPECT_EQ(fake.passed_keys.size(), c.passed ? 1u : 0u) << "token " << c.token;
        if (c.passed && !fake.passed_keys.empty()) {
            EXPECT_EQ(fake.passed_keys[0], c.token);
        }
    }
}

TEST_F(DareEngine, FocusIsKeptInThreePlacesAndShowMovesIt) {
    run("fl: make object! [style: 'field text: \"x\"]  w: make object! [pane: reduce [fl]]"
        "  view/no-wait w");
    post(GuiEventKind::FOCUS, window("w"), control("fl"));
    EXPECT_EQ(molded("reduce [same? fl system/view/focal-face same? fl system/view/screen-face/focal-face"
                     " same? fl focal-face]"),
              "[true true true]");
    fake.focus_control(0);
    run("fl/text: \"new\"  show fl");
    EXPECT_EQ(fake.focused_control(), control("fl"));
    EXPECT_EQ(fake.control_text(control("fl")), "new");
}

TEST_F(DareEngine, TimersTickAtTheSmallestRateForEveryFaceWithARate) {
    run("ticks: copy []  en: make object! [engage: func [f a e] [append ticks reduce [f/text a]]]"
        "  a: make object! [text: \"a\" rate: 2 feel: en]"
        "  b: make object! [text: \"b\" rate: 10 feel: en]"
        "  w: make object! [text: \"w\" pane: reduce [a b]]  view/no-wait w");
    EXPECT_EQ(fake.timer_ms, 100);
    post(GuiEventKind::TIMER, window("w"));
    EXPECT_EQ(molded("ticks"), "[\"a\" time \"b\" time]");
    // No time events while a modal alert is open: the ticks its own loop handles are dropped.
    GuiEvent tick;
    tick.kind = GuiEventKind::TIMER;
    tick.window = window("w");
    fake.on_message_box = [&] {
        fake.post(tick);
        view_pump_once();
    };
    run("clear ticks  alert \"hi\"");
    view_pump_once();
    EXPECT_EQ(molded("ticks"), "[]");
    EXPECT_EQ(view_modal_depth(), 0);
    EXPECT_NE(fake.take_log().find("message \"hi\""), std::string::npos);
    struct Case {
        const char* rate;
        int ms;
    } cases[] = {{"0", 50}, {"0:00:02", 2000}, {"4000", 10}, {"0.000001", 60000},
                 {"-1.5", 50}, {"20.0", 50}};
    for (const Case& c : cases) {
        run((std::string("b/rate: none a/rate: ") + c.rate + " show w").c_str());
        EXPECT_EQ(fake.timer_ms, c.ms) << c.rate;
    }
    run("a/rate: none  show w");
    EXPECT_EQ(fake.timer_ms, 0);
}

TEST_F(DareEngine, WalksVisitSharedAndCyclicPanesOnce) {
    run("n: 0  en: make object! [engage: func [f a e] [n: n + 1]]"
        "  loopy: make object! [rate: 5 feel: en offset: 0x0 size: 10x10]"
        "  loopy/pane: reduce [loopy loopy loopy loopy loopy loopy loopy loopy loopy loopy]"
        "  cv: make object! [size: 20x20 pane: reduce [loopy]]"
        "  w: make object! [pane: reduce [cv]]  view/no-wait w");
    post(GuiEventKind::TIMER, window("w"));
    EXPECT_EQ(molded("n"), "1");
    post(GuiEventKind::MOUSE_DOWN, window("w"), control("cv"), 3, 3);
    EXPECT_EQ(molded("n"), "2");
}

TEST_F(DareEngine, CloseAsksTheDetectAndResizeNeedsTheOption) {
    run("answer: none  seen: copy []"
        "  wf: make object! [detect: func [f e] [append seen e/type answer]]"
        "  w: make object! [size: 100x100 feel: wf options: [resize]]  view/no-wait w");
    const int win = window("w");
    post(GuiEventKind::CLOSE, win);
    EXPECT_TRUE(view_any_window_open());
    post(GuiEventKind::RESIZE, win, 0, 250, 120);
    EXPECT_EQ(molded("w/size"), "250x120");
    run("w/options: none");
    post(GuiEventKind::RESIZE, win, 0, 90, 90);
    EXPECT_EQ(molded("w/size"), "250x120");
    // A detect that fails lets the window close.
    run("wf/detect: func [f e] [append seen e/type 1 / 0]");
    testing::internal::CaptureStderr();
    post(GuiEventKind::CLOSE, win);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "** Dare event error: math zero-divide\n** Near: append seen e/type 1 / 0\n"
              "** In face: face none\n");
    EXPECT_FALSE(view_any_window_open());
    EXPECT_EQ(molded("seen"), "[close resize close]");
    EXPECT_EQ(molded("length? system/view/screen-face/pane"), "0");
}

TEST_F(DareEngine, UnviewHidesTheLastWindowButNeverTheFirst) {
    run("a: make object! [] b: make object! [] c: make object! []"
        "  view/no-wait a  unview");
    EXPECT_EQ(molded("length? system/view/screen-face/pane"), "1");
    run("view/no-wait b view/no-wait c  unview");
    EXPECT_EQ(molded("length? system/view/screen-face/pane"), "2");
    EXPECT_NE(fake.take_log().find("hide 3"), std::string::npos);
    run("unview/only a");
    EXPECT_NE(fake.take_log().find("hide 1"), std::string::npos);
    run("unview/all");
    EXPECT_FALSE(view_any_window_open());
    EXPECT_FALSE(view_event_loop_active());
}

TEST_F(DareEngine, WaitPumpsForWindowsAndReturnsWhenNothingCanHappen) {
    Value none{}, empty = run("[]"), tenth = run("0.05"), when = run("0:00:00.02");
    EXPECT_TRUE(view_wait(&none));
    auto elapsed_ms = [](const Value* v) {
        auto t0 = std::chrono::steady_clock::now();
        view_wait(v);
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - t0).count();
    };
    EXPECT_GE(elapsed_ms(&tenth), 50);
    EXPECT_GE(elapsed_ms(&when), 20);
    EXPECT_TRUE(view_wait(&empty));  // no window: at once
    Value port_list = run("[1]");
    EXPECT_FALSE(view_wait(&port_list));
    // With a window, wait [] runs until the queued close has closed it.
    run("seen: 0  w: make object! [rate: 100 feel: make object! [engage: func [f a e] [seen: seen + 1]]]"
        "  view/no-wait w");
    GuiEvent e;
    e.window = window("w");
    e.kind = GuiEventKind::TIMER;
    fake.post(e);
    e.kind = GuiEventKind::CLOSE;
    fake.post(e);
    EXPECT_TRUE(view_wait(&empty));
    EXPECT_FALSE(view_any_window_open());
    EXPECT_EQ(molded("seen"), "1");
    // A pop-up keeps wait [] in the pop-up loop until it leaves the screen pane.
    run("main: make object! []  pop: make object! [feel: make object! [pop-detect: none]]"
        "  view/no-wait main  view/no-wait pop");
    e.window = window("pop");
    fake.post(e);
    EXPECT_TRUE(view_popup_wait());
    EXPECT_EQ(molded("length? system/view/screen-face/pane"), "1");
}

TEST_F(DareEngine, ARequesterHoldsItsOwnersInputBelongsToItAndEscapeClosesIt) {
    run("n: 0  b: make object! [style: 'button text: \"b\" offset: 0x0 size: 40x20 action: [n: n + 1]]"
        "  main: make object! [text: \"main\" pane: reduce [b]]"
        "  pop: make object! [text: \"pop\" feel: make object! [pop-detect: none]]"
        "  view/no-wait main  view/no-wait pop");
    const int owner = window("main"), popup = window("pop");
    GuiEvent e;
    e.kind = GuiEventKind::CLICK;
    e.window = owner;
    e.control = control("b");
    fake.post(e);
    e.kind = GuiEventKind::CLOSE;  // a close request for the owner is held back too
    e.control = 0;
    fake.post(e);
    e.kind = GuiEventKind::KEY;  // Escape in the requester closes it
    e.window = popup;
    e.vk = 27;
    fake.post(e);
    EXPECT_TRUE(view_popup_wait());
    EXPECT_EQ(molded("n"), "0");
    EXPECT_EQ(molded("length? system/view/screen-face/pane"), "1");
    ASSERT_EQ(fake.owners.size(), 1u);
    EXPECT_EQ(fake.owners[0], std::make_pair(popup, owner));
    // Answered: the owner's button works again.
    post(GuiEventKind::CLICK, owner, control("b"));
    EXPECT_EQ(molded("n"), "1");
    EXPECT_TRUE(view_any_window_open());
}

TEST_F(DareEngine, TheFileRequesterFillsAndReadsItsParameterBlock) {
    EXPECT_EQ(molded("local-request-file [\"t\" \"b\" %d]"), "false");
    fake.dialog_answer = {"/home/u/a.txt", "/home/u/b.txt", "/home/u/c.txt"};
    EXPECT_EQ(molded("p: reduce [\"\" \"Go\" %/home [%x.txt] [\"Text\" \"Img\"] [\"*.txt\" \"*.png\" \"*.x\"]]"
                     "  local-request-file p"), "true");
    EXPECT_EQ(fake.take_log(),
              "open dialog \"Select a File:\" dir \"/home\" file \"x.txt\""
              " [Text (*.txt)|*.txt] [Img (*.png)|*.png] multiple\n");
    EXPECT_EQ(molded("reduce [p/3 p/4]"), "[%/home/u/ [%/home/u/a.txt %/home/u/b.txt %/home/u/c.txt]]");
    fake.dialog_answer = {"/tmp/one.txt"};
    EXPECT_EQ(molded("request-file/only/save/filter/title \"*.txt\" \"Pick\""), "%/tmp/one.txt");
    EXPECT_EQ(fake.take_log(),
              "save dialog \"Pick\" dir \".\" file \"\" [All Files (*.txt)|*.txt] single\n");
    fake.dialog_answer.clear();
    EXPECT_EQ(molded("request-file"), "none");
}

}  // namespace

TEST_F(DareEngine, OptionalMouseEventsReachEngageWithTheirOwnTypes) {
    run("hits: copy []  done: 0"
        "  en: make object! [engage: func [f a e] [append hits reduce [a e/offset e/double-click]]]"
        "  cv: make object! [size: 100x100 feel: en]"
        "  plain: make object! [size: 100x100 offset: 0x0 action: [done: done + 1]]"
        "  cv2: make object! [offset: 100x0 size: 100x100 pane: reduce [plain]]"
        "  w: make object! [size: 300x200 pane: reduce [cv cv2]]  view/no-wait w");
    const int win = window("w"), cv = control("cv"), cv2 = control("cv2");
    post(GuiEventKind::ALT_DOWN, win, cv, 5, 6);
    post(GuiEventKind::ALT_UP, win, cv, 7, 8);
    post(GuiEventKind::MOUSE_DOWN, win, cv, 9, 9, 0, GUI_DOUBLE);
    GuiEvent wheel;
    wheel.kind = GuiEventKind::SCROLL;
    wheel.window = win;
    wheel.control = cv;
    wheel.x = wheel.y = 50;
    wheel.lines = -3;
    fake.post(wheel);
    view_pump_once();
    EXPECT_EQ(molded("hits"),
              "[alt-down 5x6 false alt-up 7x8 false down 9x9 true scroll-line 0x-3 false]");
    // Without engage, only a left release runs the face's action.
    post(GuiEventKind::ALT_UP, win, cv2, 105, 5);
    EXPECT_EQ(molded("done"), "0");
    post(GuiEventKind::MOUSE_UP, win, cv2, 105, 5);
    EXPECT_EQ(molded("done"), "1");
}

TEST_F(DareEngine, TypedCharactersGoToTheWindowOnlyWithoutAFocusedTextControl) {
    run("keys: copy []  fired: 0"
        "  wf: make object! [detect: func [f e] [append keys e/key e]]"
        "  s: make object! [keycode: #\"x\" action: [fired: fired + 1]]"
        "  fl: make object! [style: 'field text: \"\"]"
        "  b: make object! [style: 'button text: \"B\"]"
        "  w: make object! [feel: wf pane: reduce [s fl b]]  view/no-wait w");
    const int win = window("w");
    fake.focus_control(control("b"));  // a button with the focus takes no typing
    post(GuiEventKind::CHAR, win, 0, 0, 0, 'a');
    post(GuiEventKind::CHAR, win, 0, 0, 0, 'x');               // also the shortcut
    post(GuiEventKind::CHAR, win, 0, 0, 0, 9);                 // not printable
    post(GuiEventKind::CHAR, win, 0, 0, 0, 127);
    post(GuiEventKind::CHAR, win, 0, 0, 0, 'c', GUI_CONTROL);  // a shortcut, sent as KEY
    post(GuiEventKind::CHAR, win, 0, 0, 0, 0x2603);            // no byte
    post(GuiEventKind::CHAR, win, 0, 0, 0, 0xE9);
    EXPECT_EQ(molded("keys"), "[#\"a\" #\"x\" #\"\xE9\"]");
    EXPECT_EQ(molded("fired"), "1");
    // A focused field keeps its typing.
    fake.focus_control(control("fl"));
    post(GuiEventKind::CHAR, win, 0, 0, 0, 'x');
    EXPECT_EQ(molded("length? keys"), "3");
    EXPECT_EQ(molded("fired"), "1");
}

TEST_F(DareEngine, PopupFacesGetPopupWindowsOverTheWindowOfTheirParentFace) {
    run("w: make object! [text: \"Main\" size: 200x100 pane: []]"
        "  p: make object! [popup?: true parent-face: w offset: 10x30 size: 80x40 pane: []]"
        "  q: make object! [popup?: true parent-face: 5 offset: 7x8 size: 30x20 pane: []]"
        "  r: make object! [popup?: 1 offset: 7x8 size: 30x20 pane: []]"
        "  append system/view/screen-face/pane reduce [w p q r]  show system/view/screen-face");
    // Offsets stay as the face gives them: the backend reads them in the owner's client area.
    // A parent-face that is no shown window leaves the pop-up on the screen; any true value of
    // popup? marks one.
    EXPECT_EQ(fake.take_log(),
              "window 1 \"Vemla - Main\" at 60,60 200x100\n"
              "popup 2 over 1 at 10,30 80x40\n"
              "popup 3 over 0 at 7,8 30x20\n"
              "popup 4 over 0 at 7,8 30x20\n");
    // A close request for a pop-up (a press outside it) reaches its detect like any close.
    run("p/feel: make object! [detect: func [f e] [append log e/type none]]");
    post(GuiEventKind::CLOSE, 2);
    EXPECT_EQ(molded("log"), "[close]");
    EXPECT_EQ(fake.take_log(), "");
}

TEST_F(DareEngine, AFocusedNativeControlTakesTheFocusAndADrawnFaceClearsIt) {
    run("fl: make object! [style: 'field text: \"x\" offset: 0x0 size: 50x20]"
        "  b: make object! [style: 'button text: \"OK\" offset: 0x30 size: 50x20]"
        "  k: make object! [offset: 60x0 size: 80x80 pane: reduce [n: make object! [size: 10x10]]]"
        "  w: make object! [size: 200x100 pane: reduce [fl b k]]  view/no-wait w");
    run("system/view/focal-face: b  show b");
    EXPECT_EQ(fake.focused_control(), control("b"));
    run("system/view/focal-face: k  show k");
    EXPECT_EQ(fake.focused_control(), 0);
    run("system/view/focal-face: fl  show fl");
    EXPECT_EQ(fake.focused_control(), control("fl"));
    // A face nested in a canvas takes the focus from the controls as well.
    run("system/view/focal-face: n  show n");
    EXPECT_EQ(fake.focused_control(), 0);
    // Showing a face that is not focused leaves the focus alone.
    run("system/view/focal-face: b  show b  show k  show fl");
    EXPECT_EQ(fake.focused_control(), control("b"));
}
