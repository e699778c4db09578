// Face painting through the installed painter, as a window system calls it: a 1x1 image tiled
// over a 2000x2000 canvas, a 1000x1000 image stretched (converted once, then from the cache), a
// 100,000-character text wrapped in a 400-pixel face, and a 2000x1500 image through the effect
// pipeline 30 times with the collections that took.  Also the first paint, which loads the
// cairo and Pango module.
#include "bench/best_of.hpp"
#include "boot/startup.hpp"
#include "core/memory.hpp"
#include "eval/eval.hpp"
#include "platform/canvas.hpp"
#include "platform/gui.hpp"
#include "syntax/scanner.hpp"
#include "view/view.hpp"

#include <chrono>
#include <cstdio>

using namespace vemla;

namespace {

Value run(const char* code) {
    Value block, result;
    load_text(&block, code);
    do_value(&result, &block);
    return result;
}

}  // namespace

int main() {
    startup();
    run("tiled: make face [offset: 0x0 size: 2000x2000 color: none effect: [tile]"
        "    image: make image! [1x1 9.8.7]]"
        "stretched: make face [offset: 0x0 size: 1000x1000 color: none image: make image! 1000x1000]"
        "wrapped: make face [offset: 0x0 size: 400x2000 color: 255.255.255 para: make para []]"
        "wrapped/text: head insert/dup copy {} {wrapping } 10000"
        "piped: make face [offset: 0x0 size: 200x150 color: none effect: [invert]"
        "    image: make image! 2000x1500]"
        "win: make face [size: 2000x2000 pane: reduce [tiled stretched wrapped piped]]"
        "view/no-wait win");
    auto id = [](const char* word) {
        Value v = run(word);
        return word[0] == 'w' && word[1] == 'i' ? view_window_id(&v) : view_control_id(&v);
    };
    const int window = id("win");
    GuiPainter painter = gui_painter();
    auto t0 = std::chrono::steady_clock::now();
    const CanvasOps* ops = canvas_ops();
    const double load =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!ops || !painter || !window) {
        std::fprintf(stderr, "bench-paint: no painter\n");
        return 1;
    }
    cairo_t* cr = ops->create(2000, 2000);
    auto paint = [&](const char* face, int w, int h) { painter(window, id(face), cr, w, h, 0); };

    t0 = std::chrono::steady_clock::now();
    paint("stretched", 1000, 1000);
    const double first =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("paint: module load %.1f ms, first stretched 1000x1000 paint %.1f ms\n", load * 1e3,
                first * 1e3);
    double t = best_of(5, [&] { paint("tiled", 2000, 2000); });
    std::printf("paint: 1x1 image tiled on 2000x2000       %8.2f ms  %6.0f Mpixel/s\n", t * 1e3,
                4.0 / t);
    t = best_of(5, [&] { paint("stretched", 1000, 1000); });
    std::printf("paint: cached 1000x1000 image stretched    %8.2f ms\n", t * 1e3);
    t = best_of(3, [&] { paint("wrapped", 400, 2000); });
    std::printf("paint: 100,000 characters wrapped at 400   %8.2f ms\n", t * 1e3);
    const auto gc_before = GC_get_gc_no();
    t = best_of(1, [&] {
        for (int i = 0; i < 30; i++) paint("piped", 200, 150);
    });
    std::printf("paint: 2000x1500 [invert] image 30 times   %8.2f ms  %lu collections\n", t * 1e3,
                (unsigned long)(GC_get_gc_no() - gc_before));
    ops->destroy(cr);
    return 0;
}
