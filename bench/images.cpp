// Image throughput: encodes a 4000x3000 picture as PNG and decodes it again, then fills 10,000
// anti-aliased polygons of several sizes on a 2000x2000 image, and reports the best time of a
// few runs of each with its rate in pixels.
#include "bench/best_of.hpp"
#include "core/memory.hpp"
#include "gfx/decode.hpp"
#include "gfx/image.hpp"
#include "gfx/png.hpp"
#include "gfx/raster.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

using namespace vemla;

int main() {
    memory_init();
    // A photograph-like picture: smooth gradients with some noise, partly transparent.
    Value v;
    new_image(&v, 4000, 3000);
    ImageRecord* img = v.p.image;
    std::mt19937 rng(1);
    for (int y = 0; y < 3000; y++)
        for (int x = 0; x < 4000; x++) {
            uint8_t* p = img->pixels + (size_t(y) * 4000 + size_t(x)) * 4;
            p[0] = uint8_t(x / 16 + rng() % 8), p[1] = uint8_t(y / 12 + rng() % 8);
            p[2] = uint8_t((x + y) / 28), p[3] = x < 200 ? 128 : 0;
        }
    std::vector<std::vector<uint8_t>> chunks;
    double encode = best_of(3, [&] { encode_png(img, &chunks); });
    std::vector<uint8_t> file;
    for (auto& c : chunks) file.insert(file.end(), c.begin(), c.end());
    Value back;
    double decode = best_of(3, [&] { decode_image(&back, file.data(), file.size()); });
    std::printf("png encode 4000x3000   %8.3f s  %7.1f Mpixel/s  (%zu bytes)\n", encode,
                12.0 / encode, file.size());
    std::printf("png decode 4000x3000   %8.3f s  %7.1f Mpixel/s\n", decode, 12.0 / decode);

    Value canvas;
    new_image(&canvas, 2000, 2000);
    for (double radius : {4.0, 20.0, 60.0}) {
        std::vector<std::vector<Point>> shapes(10000);
        std::uniform_real_distribution<double> pos(0, 2000), jitter(0.6, 1.0);
        double area = 0;
        for (auto& s : shapes) {
            double cx = pos(rng), cy = pos(rng);
            for (int k = 0; k < 7; k++) {
                double a = 2 * M_PI * k / 7, r = radius * jitter(rng);
                s.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
            }
            area += 3.5 * radius * radius * std::sin(2 * M_PI / 7) * 0.8 * 0.8;
        }
        double t = best_of(3, [&] {
            for (size_t k = 0; k < shapes.size(); k++)
                fill_polygon(canvas.p.image, shapes[k].data(), shapes[k].size(),
                             Rgb{uint8_t(k), uint8_t(k * 3), 200}, {});
        });
        std::printf("10000 polygons r=%-4.0f  %8.3f s  %7.1f Mpixel/s of shape area\n", radius, t,
                    area / t / 1e6);
    }
    return 0;
}
