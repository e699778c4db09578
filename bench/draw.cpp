// Drawing and effect throughput on a 2000x2000 image: a draw block of filled and stroked shapes,
// text and a gradient, then blur, sharpen and emboss over the whole image; the best time of a
// few runs of each.
#include "bench/best_of.hpp"
#include "boot/subsystems.hpp"
#include "core/context.hpp"
#include "core/memory.hpp"
#include "gfx/draw.hpp"
#include "gfx/effects.hpp"
#include "gfx/image.hpp"
#include "syntax/scanner.hpp"

#include <chrono>
#include <cstdio>
#include <cstring>

using namespace vemla;

namespace {

const char COMMANDS[] =
    "gradient 1x1 10.20.30 200.180.160 "
    "pen 255.0.0 line-width 5 line 0x0 1999x1999 1999x0 0x1999 "
    "fill-pen 0.0.255 circle 1000x1000 700 "
    "pen 0.255.0 0.0.0 line-pattern 20 10 polygon 100x100 1900x300 1500x1900 300x1500 "
    "anti-alias off box 200x200 1800x1800 circle 1000x1000 900 "
    "anti-alias on curve 0x1000 500x0 1500x2000 2000x1000 "
    "font 72 text 100x100 \"Vemla draws\"";

}  // namespace

int main() {
    memory_init();
    context_init_root();
    init_subsystems();
    Value image, commands, ignored;
    new_image(&image, 2000, 2000);
    load_text(&commands, COMMANDS, std::strlen(COMMANDS));
    const double pixels = 2000.0 * 2000.0;
    double t_draw = best_of(3, [&] { draw_block(&ignored, &image, &commands); });
    static const int BLUR[9] = {0, 1, 0, 1, 1, 1, 0, 1, 0};
    static const int SHARPEN[9] = {0, -1, 0, -1, 8, -1, 0, -1, 0};
    double t_blur = best_of(3, [&] { convolve3(image.p.image, BLUR, 5); });
    double t_sharpen = best_of(3, [&] { convolve3(image.p.image, SHARPEN, 4); });
    double t_emboss = best_of(3, [&] { emboss_image(image.p.image); });
    std::printf("draw block (2000x2000): %.1f ms\n", t_draw * 1e3);
    std::printf("blur: %.1f ms, %.1f Mpixel/s\n", t_blur * 1e3, pixels / 1e6 / t_blur);
    std::printf("sharpen: %.1f ms, %.1f Mpixel/s\n", t_sharpen * 1e3, pixels / 1e6 / t_sharpen);
    std::printf("emboss: %.1f ms, %.1f Mpixel/s\n", t_emboss * 1e3, pixels / 1e6 / t_emboss);
    return 0;
}
