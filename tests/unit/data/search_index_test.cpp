// The hash index of find and select must give exactly what a plain scan gives: random blocks of
// mixed values, random searches with every refinement, and random changes through every
// writer, each search answered once with the index forced on (kept across the changes) and
// once with it off.  A second suite checks that head room left by inserts and removes near
// the head of long blocks keeps every element, its order and its line-break marker.
#include "tests/unit/booted.hpp"
#include "core/context.hpp"
#include "core/search_index.hpp"
#include "core/series.hpp"
#include "eval/eval.hpp"
#include "syntax/mold.hpp"
#include "syntax/scanner.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace vemla {
namespace {

class BlockSearchIndex : public testing::Test {
protected:
    static void SetUpTestSuite() { booted_ = boot_apart(); }

    void SetUp() override {
        swap_.enter(booted_);
    }

    void TearDown() override {
        search_index_policy = SEARCH_INDEX_AUTO;
        swap_.leave();
    }

    static Value run(const std::string& code) {
        Value block, result;
        load_text(&block, code.c_str());
        do_value(&result, &block);
        return result;
    }

    static std::string molded(const std::string& code) {
        Value v = run(code);
        return mold_to_text(&v, MOLD);
    }

    static Context* booted_;
    BootedRootSwap swap_;
};

Context* BlockSearchIndex::booted_ = nullptr;

// Values that are equal, equal ignoring case, equal across integer! and decimal!, or only
// look alike; some the index enters and some (text, blocks) it never does.
const std::vector<std::string> POOL = {
    "'a", "'A", "'b", "'c", "to set-word! 'a", "to lit-word! 'b", "to refinement! 'c",
    "1", "2", "3", "1.0", "2.5", "-0.0", "0", "#\"a\"", "#\"A\"", "#\"b\"", "\"a\"", "\"A\"",
    "none", "true", "false", "1x2", "1.2.3", "$1", "10:00", "1-Jan-2000", "[1]", "[a]",
    "integer!", "word!", "system",
};

std::string pick(std::mt19937& rng) { return POOL[rng() % POOL.size()]; }

// A search value: usually one value, sometimes a block pattern of two, a datatype.
std::string needle(std::mt19937& rng) {
    switch (rng() % 8) {
        case 0: return "reduce [" + pick(rng) + " " + pick(rng) + "]";
        case 1: return "reduce [" + pick(rng) + "]";
        default: return pick(rng);
    }
}

// A random change to block b, through one of the writers.
std::string change_of(std::mt19937& rng, int length) {
    auto at = [&] { return std::to_string(1 + (length ? int(rng() % uint32_t(length + 1)) : 0)); };
    auto spot = [&] { return std::to_string(1 + (length ? int(rng() % uint32_t(length)) : 0)); };
    switch (rng() % 20) {
        case 0: return "append b " + pick(rng);
        case 1: return "append b reduce [" + pick(rng) + " " + pick(rng) + "]";
        case 2: return "insert b " + pick(rng);
        case 3: return "insert at b " + at() + " " + pick(rng);
        case 4: return "remove at b " + spot();
        case 5: return "remove/part at b " + spot() + " " + std::to_string(rng() % 4);
        case 6: return "change at b " + spot() + " " + pick(rng);
        case 7: return "change/part at b " + spot() + " reduce [" + pick(rng) + "] 2";
        case 8: return "poke b " + spot() + " " + pick(rng);
        case 9: return "if " + std::to_string(length) + " > 0 [b/" + spot() + ": " + pick(rng) + "]";
        case 10: return "if 0 = random 6 [clear at b " + spot() + "]";
        case 11: return "reverse at b " + spot();
        case 12: return "sort/skip b 2";
        case 13: return "random b";
        case 14: return "remove-each x at b " + spot() + " [0 = random 5]";
        case 15: return "replace b " + pick(rng) + " " + pick(rng);
        case 16: return "insert/dup b " + pick(rng) + " " + std::to_string(rng() % 70);
        case 17: return "remove/part b " + std::to_string(rng() % 70);
        case 18: return "parse b [some [p: skip (if 0 = random 9 [change p " + pick(rng) + "])]]";
        default: return "append b " + pick(rng);
    }
}

// A random find or select on b with a random set of refinements.
std::string query_of(std::mt19937& rng, int length) {
    std::string word = rng() % 3 == 0 ? "select" : "find";
    std::string refs, args;
    bool reverse = false;
    if (rng() % 3 == 0) { refs += "/skip"; args += " " + std::to_string(1 + rng() % 3); }
    if (rng() % 4 == 0) { refs += "/case"; }
    if (rng() % 5 == 0) { refs += "/part"; args += " " + std::to_string(rng() % (length + 3)); }
    if (rng() % 6 == 0) { refs += "/last"; }
    if (rng() % 6 == 0) { refs += "/reverse"; reverse = true; }
    if (rng() % 6 == 0) { refs += "/tail"; }
    if (rng() % 8 == 0) { refs += "/match"; }
    if (rng() % 8 == 0) { refs += "/only"; }
    int from = length ? int(rng() % uint32_t(length + 1)) : 0;
    if (reverse && rng() % 2) from = length;
    std::string target = "at b " + std::to_string(1 + from);
    // The refinement arguments follow the two main arguments in refinement order.
    std::string call = word + refs + " " + target + " (" + needle(rng) + ")" + args;
    if (word == "find") return "either r: " + call + " [index? r] [none]";
    return call;
}

TEST_F(BlockSearchIndex, IndexedSearchesAgreeWithPlainScans) {
    std::mt19937 rng(20261214);
    int indexed_answers = 0;
    for (int round = 0; round < 60; round++) {
        std::string fill = "b: copy [] loop " + std::to_string(rng() % 160) + " [append b first random/only reduce [";
        for (const std::string& v : POOL) fill += v + " ";
        fill += "]]";
        run("random/seed " + std::to_string(round + 1));
        run(fill);
        for (int step = 0; step < 120; step++) {
            int length = int(run("length? b").p.integer);
            if (rng() % 3 == 0) {
                run("random/seed " + std::to_string(rng() % 1000));
                run(change_of(rng, length));
                continue;
            }
            std::string q = query_of(rng, length);
            search_index_policy = SEARCH_INDEX_ALWAYS;
            std::string with_index = molded(q);
            std::string asked_again = molded(q);  // the index's memo of the last answer
            Value b = run("b");
            const SeriesAnnex* annex = series_annex_of(b.p.series);
            if (annex && annex->search_index) indexed_answers++;
            search_index_policy = SEARCH_INDEX_NEVER;
            std::string plain = molded(q);
            ASSERT_EQ(with_index, plain) << q << "\non " << molded("b") << "\nround " << round;
            ASSERT_EQ(asked_again, plain) << q << "\non " << molded("b") << "\nround " << round;
        }
    }
    EXPECT_GT(indexed_answers, 1000);
    fprintf(stderr, "DBG %d %s\n", indexed_answers, molded("b").c_str());  // the index really answered most of them
}

TEST_F(BlockSearchIndex, WordCountsThroughEveryCountUpdate) {
    // The dictionary idiom: keys and counts in one block, counts updated in place in the ways
    // scripts do it, on a block long enough for the index to be built without forcing.
    run("words: copy [] repeat i 300 [append words to word! join \"w\" i]"
        "random/seed 7  text: copy [] loop 6000 [append text random/only words]"
        "counts: copy []"
        "n: 0 foreach w text [n: n + 1 either p: find/skip counts w 2 ["
        "  switch remainder n 3 [0 [p/2: p/2 + 1] 1 [change next p p/2 + 1] 2 [poke p 2 p/2 + 1]]"
        "] [append counts reduce [w 1]]]");
    Value c = run("counts");
    const SeriesAnnex* annex = series_annex_of(c.p.series);
    ASSERT_TRUE(annex && annex->search_index);
    // The same counts computed without any search.
    std::string expected = molded(
        "sums: copy [] foreach w words [append sums reduce [w 0]]"
        "foreach w text [i: index? find words w  poke sums 2 * i (pick sums 2 * i) + 1]"
        "out: copy [] foreach w unique text [append out reduce [w pick sums 2 * index? find words w]] out");
    EXPECT_EQ(molded("counts"), expected);
    EXPECT_EQ(molded("select/skip counts first text 2"), molded("select/skip out first text 2"));
}

TEST_F(BlockSearchIndex, HeadRoomKeepsOrderAndLineBreaks) {
    // Inserts and removes at and near the head of long blocks, checked against a model.
    std::mt19937 rng(99);
    run("b: copy [] repeat i 300 [append b i]");
    std::vector<std::string> model;
    for (int i = 1; i <= 300; i++) model.push_back(std::to_string(i));
    int next = 1000;
    for (int step = 0; step < 3000; step++) {
        int n = int(model.size());
        int where = n ? int(rng() % uint32_t(rng() % 4 ? std::min(n, 10) : n)) : 0;
        switch (rng() % 5) {
            case 0:
            case 1: {
                std::string v = std::to_string(next++);
                run("insert at b " + std::to_string(where + 1) + " " + v);
                model.insert(model.begin() + where, v);
                break;
            }
            case 2:
                if (n) {
                    run("remove at b " + std::to_string(where + 1));
                    model.erase(model.begin() + where);
                }
                break;
            case 3: {
                int k = int(rng() % 4);
                run("remove/part b " + std::to_string(k));
                model.erase(model.begin(), model.begin() + std::min(k, n));
                break;
            }
            default: {
                std::string v = std::to_string(next++);
                run("append b " + v);
                model.push_back(v);
            }
        }
        if (step % 100 == 0 || step == 2999) {
            std::string want = "[";
            for (size_t i = 0; i < model.size(); i++) want += (i ? " " : "") + model[i];
            want += "]";
            ASSERT_EQ(molded("head b"), want) << "step " << step;
            ASSERT_GE(model.size(), 150u);  // long enough to move heads
        }
    }
    // A line break set near the head moves with the head.
    run("b: copy [] repeat i 200 [append b i]  new-line at b 3 true");
    run("loop 50 [insert b 0]  loop 20 [remove b]");
    EXPECT_EQ(molded("new-line? at b 33"), "true");
    EXPECT_EQ(molded("length? b"), "230");
    EXPECT_EQ(molded("copy/part at b 29 4"), "[0 0 1 2]");
    EXPECT_EQ(molded("new-line? at b 32"), "false");
}

}  // namespace
}  // namespace vemla
