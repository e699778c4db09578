// The byte search behind find: every path (memmem, first-byte jumps, folded KMP) must agree
// with a plain scan, on random texts over small alphabets where partial matches abound.
#include "natives/data/compare.hpp"
#include "natives/data/search.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace vemla {
namespace {

int64_t plain_find(const std::string& hay, const std::string& pat, bool case_sensitive) {
    if (pat.size() > hay.size()) return -1;
    for (size_t p = 0; p + pat.size() <= hay.size(); p++) {
        if (bytes_equal(reinterpret_cast<const uint8_t*>(hay.data()) + p,
                        reinterpret_cast<const uint8_t*>(pat.data()), pat.size(), case_sensitive))
            return int64_t(p);
    }
    return -1;
}

TEST(SearchBytes, AgreesWithPlainScan) {
    std::mt19937 rng(12345);
    const std::string alphabets[] = {"ab", "aAbB", "aA-", "xyzXYZ01"};
    for (int round = 0; round < 4000; round++) {
        const std::string& alpha = alphabets[round % 4];
        auto make = [&](size_t n) {
            std::string s;
            for (size_t i = 0; i < n; i++) s += alpha[rng() % alpha.size()];
            return s;
        };
        std::string hay = make(rng() % 80);
        std::string pat = make(1 + rng() % 20);  // short and long (KMP) patterns
        if (rng() % 3 == 0 && hay.size() > 4) pat = hay.substr(rng() % (hay.size() - 2), 1 + rng() % 12);
        for (bool cs : {false, true}) {
            int64_t got = find_bytes(reinterpret_cast<const uint8_t*>(hay.data()), int64_t(hay.size()),
                                     reinterpret_cast<const uint8_t*>(pat.data()), int64_t(pat.size()), cs);
            ASSERT_EQ(got, plain_find(hay, pat, cs)) << "hay=" << hay << " pat=" << pat << " cs=" << cs;
        }
    }
}

TEST(SearchBytes, EdgeLengths) {
    const uint8_t* abc = reinterpret_cast<const uint8_t*>("abc");
    EXPECT_EQ(find_bytes(abc, 3, abc, 0, false), 0);   // empty pattern matches at once
    EXPECT_EQ(find_bytes(abc, 0, abc, 1, false), -1);  // empty text
    EXPECT_EQ(find_bytes(abc, 2, abc + 1, 2, true), -1);  // the match would run past the end
    EXPECT_EQ(find_bytes(abc, 3, reinterpret_cast<const uint8_t*>("BC"), 2, false), 1);
}

}  // namespace
}  // namespace vemla
