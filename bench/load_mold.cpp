// Load and mold throughput: generates a document of about 10 MB of mixed values, then loads it
// and molds the loaded block a few times each and reports the best rate of each.
#include "boot/subsystems.hpp"
#include "core/context.hpp"
#include "core/memory.hpp"
#include "core/series.hpp"
#include "core/value.hpp"
#include "syntax/mold.hpp"
#include "syntax/scanner.hpp"

#include <chrono>
#include <cstdio>
#include <random>
#include <string>

using namespace vemla;

namespace {

// The pool for every word the generator writes: plain words, set-words, lit-words, paths and the
// words inside strings; word() picks among all 13 uniformly.
const char* const WORDS[] = {"print", "append", "foreach", "either", "value", "result",
                             "count", "name", "data", "block", "copy", "find", "next"};
// Month names for the date case; days stay in 1..28, so every generated date exists in every
// month.
const char* const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Generates a random text of values in the language's syntax; the fixed seed gives the same text
// on every run, so rates from different runs compare.
class Document {
public:
    // Appends top-level values, each followed by a newline (1 time in 6) or a space, until the
    // text holds at least target bytes; the last value may run past target.
    explicit Document(size_t target) {
        text_.reserve(target + 4096);
        while (text_.size() < target) {
            value(0);
            text_ += pick(6) == 0 ? "\n" : " ";
        }
    }
    const std::string& text() const { return text_; }

private:
    // A value in 0..n-1, by modulo of a 64-bit draw; n must be positive.
    int pick(int n) { return int(rng_() % uint64_t(n)); }
    // Formats one value with snprintf and appends as many characters as it reports; the formats
    // below give at most a few dozen characters.
    void add(const char* format, auto... args) {
        char buf[128];
        int n = std::snprintf(buf, sizeof buf, format, args...);
        text_.append(buf, size_t(n));
    }
    const char* word() { return WORDS[pick(int(sizeof WORDS / sizeof WORDS[0]))]; }

    // At depth 0 to 2 the draw has 16 outcomes, 14 and 15 falling to the block case (2 in 16);
    // from depth 3 there are only 14, so brackets nest at most three deep.
    void value(int depth) {
        switch (pick(depth < 3 ? 16 : 14)) {
            case 0: add("%s", word()); break;
            case 1: add("%s:", word()); break;
            case 2: add("%d", pick(2000000) - 1000000); break;
            case 3: add("%d.%d", pick(10000), pick(1000)); break;
            case 4: add("\"%s^-%d^/line\"", word(), pick(100)); break;
            case 5: add("{%s \"quoted\" %s}", word(), word()); break;
            case 6: add("%s/%s/%d", word(), word(), pick(10)); break;
            case 7: add("%d-%s-%d", 1 + pick(28), MONTHS[pick(12)], 1990 + pick(40)); break;
            case 8: add("%d.%d.%d", pick(256), pick(256), pick(256)); break;
            case 9: add("%d:%02d:%02d", pick(24), pick(60), pick(60)); break;
            case 10: add("'%s", word()); break;
            case 11: add("$%d.%02d", pick(10000), pick(100)); break;
            case 12: add("%dx%d", pick(2000), pick(2000)); break;
            // Eight hex digits: the low 32 bits of a fresh draw.
            case 13: add("#{%08X}", unsigned(rng_())); break;
            // A paren 1 time in 4, else a block, holding 1 to 8 values separated mostly by spaces
            // and by a newline 1 time in 5.
            default: {
                bool paren = pick(4) == 0;
                text_ += paren ? '(' : '[';
                int n = 1 + pick(8);
                for (int i = 0; i < n; i++) {
                    if (i) text_ += pick(5) == 0 ? "\n" : " ";
                    value(depth + 1);
                }
                text_ += paren ? ')' : ']';
                break;
            }
        }
    }

    std::mt19937_64 rng_{42};
    std::string text_;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
    memory_init();
    context_init_root();
    init_subsystems();
    Document doc(10 * 1000 * 1000);
    const std::string& text = doc.text();
    const int runs = 5;

    double best_load = 1e30;
    Value loaded{};
    // Each run overwrites loaded; the block from the last run is what the mold runs below use.
    for (int i = 0; i < runs; i++) {
        auto start = std::chrono::steady_clock::now();
        load_text(&loaded, text.data(), text.size());
        best_load = std::min(best_load, seconds_since(start));
    }

    double best_mold = 1e30;
    size_t molded = 0;
    for (int i = 0; i < runs; i++) {
        auto start = std::chrono::steady_clock::now();
        Value out;
        mold_to_string(&out, &loaded, MOLD);
        best_mold = std::min(best_mold, seconds_since(start));
        // Every run molds the same block, so the length of any run's output is taken as the byte
        // count for the rate.
        molded = size_t(out.p.series->length);
    }

    std::printf("document: %.1f MB, %d values at top level\n", double(text.size()) / 1e6,
                loaded.p.series->length);
    std::printf("load: %.1f MB/s\n", double(text.size()) / 1e6 / best_load);
    std::printf("mold: %.1f MB/s\n", double(molded) / 1e6 / best_mold);
    return 0;
}
