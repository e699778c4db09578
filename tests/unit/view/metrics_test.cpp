// The text-metrics API the painter shares with the text natives: run widths overlap
// neighbouring characters by 2 pixels, full widths do not, and sizes outside the table scale.
#include "view/metrics.hpp"

#include <gtest/gtest.h>

#include <cstring>

using namespace vemla;

TEST(TextMetrics, RunAndFullWidths) {
    struct Case {
        const char* text;
        int64_t size;
        bool mono;
        int64_t run, full;
    } cases[] = {
        {"", 12, false, 0, 0},
        {"a", 12, false, 9, 9},
        {"ab", 12, false, 16, 18},
        {"mW", 24, false, 45, 47},   // 22 + (25 - 2); 22 + 25
        {"abc", 12, true, 17, 21},   // 7 + 5 + 5; 3 * 7
        {"a\x01\xC8", 12, false, 23, 27},  // bytes outside 32..126 measure as "?"
        {"ii", 1, false, 0, 0},      // 1 * 4 / 8 is 0: narrow characters add nothing
    };
    for (const Case& c : cases) {
        const size_t n = std::strlen(c.text);
        EXPECT_EQ(metrics_run_width(c.text, n, c.size, c.mono), c.run) << c.text << " at " << c.size;
        EXPECT_EQ(metrics_full_width(c.text, n, c.size, c.mono), c.full) << c.text << " at " << c.size;
    }
}

TEST(TextMetrics, SizesOutsideTheTableScaleAndHugeSizesStayInRange) {
    EXPECT_EQ(metrics_char_width('W', 96, false), 98);     // 96 * 49 / 48
    EXPECT_EQ(metrics_char_width('W', 4, false), 5);       // 4 * 10 / 8
    EXPECT_EQ(metrics_char_width('W', 0, false), 1);       // measured as size 1
    EXPECT_EQ(metrics_line_height(0), 1);
    EXPECT_EQ(metrics_line_height(96), 106);               // 96 * 53 / 48
    const int64_t huge = metrics_char_width('W', INT64_MAX, false);
    EXPECT_EQ(huge, metrics_char_width('W', METRICS_MAX_SIZE, false));
    EXPECT_GT(huge, 0);
    EXPECT_GT(metrics_line_height(INT64_MAX), 0);
}
