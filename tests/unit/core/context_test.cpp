// Names and contexts: case rules, duplicates, truncation and the lookup index.
#include "core/context.hpp"
#include "core/names.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace vemla;

namespace {

Value integer(int64_t n) {
    Value v;
    value_integer(&v, n);
    return v;
}

// The lookup rule written out plainly: newest pair first, A-Z folded, other bytes exact.
int32_t reference_find(const Context* c, const char* name) {
    size_t n = std::strlen(name);
    // Walking down from count - 1 returns the newest pair when names repeat.
    for (int32_t i = c->count - 1; i >= 0; i--) {
        const Symbol* s = c->names[i];
        // Comparing lengths first keeps a prefix such as "fo" from matching "foo".
        if (s->length != n) continue;
        bool same = true;
        for (size_t k = 0; k < n && same; k++) {
            auto fold = [](unsigned char ch) {
                // Adding 32 maps 'A'..'Z' onto 'a'..'z', e.g. 'F' (70) becomes 'f' (102); every
                // other byte, including those above 127, is compared unchanged.
                return (ch >= 'A' && ch <= 'Z') ? char(ch + 32) : char(ch);
            };
            same = fold(s->text[k]) == fold(name[k]);
        }
        if (same) return i;
    }
    // -1 is the not-found value that context_find_index is compared against.
    return -1;
}

}  // namespace

TEST(Names, CaseSensitiveInterning) {
    Symbol* a = intern("Foo");
    Symbol* b = intern("foo");
    // Interning keeps case, so Foo and foo are two symbols, while same_word compares them with A-Z
    // folded.
    EXPECT_NE(a, b);
    EXPECT_EQ(a, intern("Foo"));
    EXPECT_TRUE(same_word(a, b));
    EXPECT_FALSE(same_word(a, intern("fo")));
    // Only ASCII letters fold: bytes above 127 compare exactly.
    EXPECT_FALSE(same_word(intern("\xC4x"), intern("\xE4x")));
    EXPECT_STREQ(a->text, "Foo");
    // 17 is the length of the name; the look-up must not intern it.
    EXPECT_EQ(intern_lookup("never-interned-zz", 17), nullptr);
}

TEST(Names, TableGrowsAndKeepsPointers) {
    Symbol* first = intern("grow-probe-0");
    // 20,000 new symbols force the table to grow; the first symbol's address must survive that.
    for (int i = 1; i < 20000; i++) intern(("grow-probe-" + std::to_string(i)).c_str());
    EXPECT_EQ(first, intern("grow-probe-0"));
    EXPECT_EQ(intern("grow-probe-19999"), intern_lookup("grow-probe-19999", 16));
}

TEST(Context, FindIgnoresCaseAndPrefersNewest) {
    Context* c = context_new(nullptr);
    Value one = integer(1), two = integer(2);
    context_append(c, intern("foo"), &one);
    ASSERT_NE(context_find(c, intern("Foo")), nullptr);
    EXPECT_EQ(context_find(c, intern("FOO"))->p.integer, 1);
    context_append(c, intern("edge"), &one);
    // edge and Edge fold to one word but are two pairs, at indexes 1 and 2.
    context_append(c, intern("Edge"), &two);
    EXPECT_EQ(context_find(c, intern("edge"))->p.integer, 2);
    Value three = integer(3);
    // Only the newest pair, index 2, is overwritten; the older edge at index 1 keeps 1 and no pair
    // is added.
    context_set(c, intern("EDGE"), &three);  // overwrites the newest
    EXPECT_EQ(c->values[2].p.integer, 3);
    EXPECT_EQ(c->values[1].p.integer, 1);
    EXPECT_EQ(c->count, 3);
    EXPECT_EQ(context_find(context_new(nullptr), intern("foo")), nullptr);
}

TEST(Context, UnassignedSlotsReadAsNone) {
    Context* c = context_new(nullptr);
    // The first CONTEXT_INITIAL slots of a new context already hold none before any pair is added.
    for (int i = 0; i < CONTEXT_INITIAL; i++) EXPECT_EQ(c->values[i].type, T_NONE);
}

TEST(Context, ChainFindWalksParents) {
    Context* outer = context_new(nullptr);
    Context* inner = context_new(outer);
    Value one = integer(1), two = integer(2);
    context_append(outer, intern("x"), &one);
    context_append(outer, intern("y"), &one);
    context_append(inner, intern("x"), &two);
    Context* where = nullptr;
    // inner's own x shadows outer's, and `where` reports the context the pair came from.
    EXPECT_EQ(chain_find(inner, intern("X"), &where)->p.integer, 2);
    EXPECT_EQ(where, inner);
    EXPECT_EQ(chain_find(inner, intern("y"), &where)->p.integer, 1);
    EXPECT_EQ(where, outer);
    EXPECT_EQ(chain_find(inner, intern("zz-missing")), nullptr);
}

TEST(Context, TruncateRestoresOlderDuplicates) {
    Context* c = context_new(nullptr);
    for (int i = 0; i < 40; i++) {
        Value v = integer(i);
        context_append(c, intern(("n" + std::to_string(i)).c_str()), &v);
    }
    ASSERT_GT(c->index_cap, 0u);  // large enough to be indexed
    Value late = integer(100);
    int32_t saved = c->count;
    // N5 folds to n5, so this newer pair shadows the indexed n5.
    context_append(c, intern("N5"), &late);
    context_append(c, intern("fresh"), &late);
    EXPECT_EQ(context_find(c, intern("n5"))->p.integer, 100);
    // Truncating must also drop N5 from the index, so the look-up falls back to the older n5
    // holding 5.
    context_truncate(c, saved);
    EXPECT_EQ(context_find(c, intern("n5"))->p.integer, 5);
    EXPECT_EQ(context_find(c, intern("fresh")), nullptr);
    // The slot freed by truncation reads as none again.
    EXPECT_EQ(c->values[saved].type, T_NONE);
}

// The index must give exactly the pair the linear rule gives, whatever happens to the context.
TEST(Context, IndexAgreesWithLinearScan) {
    // A fixed seed makes any failure reproducible; the step and name are printed with it.
    std::mt19937 rng(12345);
    std::vector<std::string> pool;
    for (int i = 0; i < 60; i++) {
        std::string s = "w" + std::to_string(i);
        pool.push_back(s);
        std::string upper = s;
        // Each name gets an upper-case twin so that case-folded duplicates occur.
        upper[0] = 'W';
        pool.push_back(upper);
    }
    for (int round = 0; round < 20; round++) {
        Context* c = context_new(nullptr);
        for (int step = 0; step < 600; step++) {
            const std::string& name = pool[rng() % pool.size()];
            Value v = integer(step);
            // Of the five outcomes two append, one sets, one truncates with chance 1/8 to a count
            // in 0..count, and one does nothing.
            switch (rng() % 5) {
                case 0:
                case 1: context_append(c, intern(name.c_str()), &v); break;
                case 2: context_set(c, intern(name.c_str()), &v); break;
                case 3:
                    if (rng() % 8 == 0) context_truncate(c, int32_t(rng() % (c->count + 1)));
                    break;
                default: break;
            }
            for (int probe = 0; probe < 4; probe++) {
                const std::string& q = pool[rng() % pool.size()];
                ASSERT_EQ(context_find_index(c, intern(q.c_str())), reference_find(c, q.c_str()))
                    << "round " << round << " step " << step << " name " << q;
            }
        }
    }
}

// Root answers lookups from a slot kept on each word; it must agree with the plain rule too.
TEST(Context, RootSlotsAgreeWithLinearScan) {
    // context_init_root replaces Root, so the test binary's Root and Current are saved first.
    Context* saved_root = Root;
    Context* saved_current = Current;
    context_init_root();
    std::mt19937 rng(777);
    std::vector<std::string> pool;
    for (int i = 0; i < 40; i++) {
        pool.push_back("r" + std::to_string(i));
        pool.push_back("R" + std::to_string(i));
    }
    for (int step = 0; step < 3000; step++) {
        const std::string& name = pool[rng() % pool.size()];
        Value v = integer(step);
        switch (rng() % 6) {
            case 0:
            case 1: context_append(Root, intern(name.c_str()), &v); break;
            case 2: context_set(Root, intern(name.c_str()), &v); break;
            case 3:
                // rng() % (count + 1) allows truncating to every count from 0 to the full length.
                if (rng() % 10 == 0) context_truncate(Root, int32_t(rng() % (Root->count + 1)));
                break;
            default: break;
        }
        const std::string& q = pool[rng() % pool.size()];
        ASSERT_EQ(context_find_index(Root, intern(q.c_str())), reference_find(Root, q.c_str()))
            << "step " << step << " name " << q;
    }
    // A new Root forgets the old one's slots.
    context_init_root();
    // r1 was set only in the previous Root; the fresh one holds no pairs yet, so -1 is expected.
    EXPECT_EQ(context_find_index(Root, intern("r1")), -1);
    // context_use_root rather than a plain assignment, so each word's Root slot is made again for
    // the restored Root.
    context_use_root(saved_root);
    Current = saved_current;
}
