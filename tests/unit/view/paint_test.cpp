// The face painter as a window-system backend calls it: the installed painter, given a cairo
// context for a window's client area, a canvas or an owner-drawn button; and the cache of
// converted images, which converts a face's image once per change of its pixels.
#include "tests/unit/booted.hpp"
#include "core/context.hpp"
#include "eval/eval.hpp"
#include "platform/canvas.hpp"
#include "platform/gui.hpp"
#include "platform/gui_fake.hpp"
#include "syntax/scanner.hpp"
#include "view/paint.hpp"
#include "view/view.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

using namespace vemla;

namespace {

class Painter : public testing::Test {
protected:
    static void SetUpTestSuite() { booted_ = boot_apart(); }

    void SetUp() override {
        swap_.enter(booted_);
        gui_install(&fake);
        run("clear system/view/screen-face/pane");
        ops = canvas_ops();
        ASSERT_NE(ops, nullptr);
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

    // Paints (window, control) through the installed painter into a w x h surface and returns
    // its pixels (red, green, blue, transparency).
    std::vector<uint8_t> paint(int window, int control, int w, int h, unsigned flags = 0) {
        cairo_t* cr = ops->create(w, h);
        EXPECT_NE(cr, nullptr);
        GuiPainter painter = gui_painter();
        EXPECT_NE(painter, nullptr);
        painter(window, control, cr, w, h, flags);
        std::vector<uint8_t> px(size_t(w) * size_t(h) * 4);
        ops->read_rgba(cr, px.data());
        ops->destroy(cr);
        return px;
    }

    static std::array<int, 3> at(const std::vector<uint8_t>& px, int w, int x, int y) {
        const uint8_t* p = px.data() + (size_t(y) * size_t(w) + size_t(x)) * 4;
        return {p[0], p[1], p[2]};
    }

    FakeGui fake;
    const CanvasOps* ops = nullptr;
    static Context* booted_;
    BootedRootSwap swap_;
};

Context* Painter::booted_ = nullptr;

TEST_F(Painter, WindowBackgroundCanvasAndButtonThroughTheInstalledPainter) {
    run("canvas: make face [offset: 0x50 size: 20x20 color: none]"
        "btn: make face [offset: 0x0 size: 30x20 style: 'button color: none text: \"\"]"
        "win: make face [size: 40x100 effect: [gradient 0x1 0.0.0 255.255.255]"
        "    pane: reduce [canvas btn]]"
        "view/no-wait win");
    Value win = run("win"), canvas = run("canvas"), btn = run("btn");
    const int window = view_window_id(&win);
    ASSERT_NE(window, 0);
    // The client area: row y of 100 gets 255 * y / 99.
    auto bg = paint(window, 0, 40, 100);
    EXPECT_EQ(at(bg, 40, 0, 0), (std::array<int, 3>{0, 0, 0}));
    EXPECT_EQ(at(bg, 40, 10, 99), (std::array<int, 3>{255, 255, 255}));
    // The canvas at y 50 carries the window's gradient on: row 0 is window row 50.
    auto cv = paint(window, view_control_id(&canvas), 20, 20);
    EXPECT_EQ(at(cv, 20, 5, 0), (std::array<int, 3>{128, 128, 128}));
    // The button in each state.
    const int b = view_control_id(&btn);
    EXPECT_EQ(at(paint(window, b, 30, 20), 30, 15, 10), (std::array<int, 3>{212, 208, 200}));
    EXPECT_EQ(at(paint(window, b, 30, 20, GUI_PAINT_PRESSED), 30, 15, 10),
              (std::array<int, 3>{159, 156, 150}));
    EXPECT_EQ(at(paint(window, b, 30, 20, GUI_PAINT_DISABLED), 30, 15, 10),
              (std::array<int, 3>{141, 138, 133}));
    // An unknown window or control is grey.
    EXPECT_EQ(at(paint(window + 100, 0, 4, 4), 4, 1, 1), (std::array<int, 3>{224, 224, 224}));
}

TEST_F(Painter, TiledImageIsConvertedOncePerChangeAndRepeatedByThePattern) {
    run("dot: make image! [1x1 9.8.7]"
        "tiled: make face [offset: 0x0 size: 1000x1000 color: none image: dot effect: [tile]]"
        "win: make face [size: 1000x1000 pane: reduce [tiled]]"
        "view/no-wait win");
    Value win = run("win"), tiled = run("tiled");
    const int window = view_window_id(&win), control = view_control_id(&tiled);
    const PaintCacheStats before = paint_cache_stats();
    auto px = paint(window, control, 1000, 1000);
    EXPECT_EQ(at(px, 1000, 999, 999), (std::array<int, 3>{9, 8, 7}));
    paint(window, control, 1000, 1000);
    EXPECT_EQ(paint_cache_stats().conversions - before.conversions, 1);
    run("poke dot 1 1.2.3");
    px = paint(window, control, 1000, 1000);
    EXPECT_EQ(at(px, 1000, 734, 567), (std::array<int, 3>{1, 2, 3}));
    EXPECT_EQ(paint_cache_stats().conversions - before.conversions, 2);
}

}  // namespace
