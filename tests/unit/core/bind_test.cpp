// Binding walks and deep copies of code.
#include "core/bind.hpp"
#include "core/context.hpp"
#include "core/series.hpp"

#include <gtest/gtest.h>

using namespace vemla;

namespace {

Value word(uint32_t type, const char* name) {
    Value v;
    value_word(&v, type, name);
    return v;
}

// Appended cells are copies of the given values, so a nested block shares its series with the
// caller's variable; the tests rely on this to inspect nested cells through `inner`, `path` or
// `nested` after binding the outer block.
Value block_of(std::initializer_list<Value> cells, uint32_t type = T_BLOCK) {
    Value b;
    value_block_n(&b, type, 4);
    for (const Value& c : cells) series_append_cell(b.p.series, &c, false);
    return b;
}

// Indexes from the head of the series, ignoring the value's own index.
Value* at(const Value& b, int i) { return b.p.series->cells() + i; }

// Every name holds a zeroed value; binding only looks at the names.
Context* context_with(std::initializer_list<const char*> names) {
    Context* c = context_new(nullptr);
    Value none{};
    for (const char* n : names) context_append(c, intern(n), &none);
    return c;
}

}  // namespace

TEST(Bind, KnownBindsOnlyHeldNamesAtAnyDepth) {
    Context* c = context_with({"x"});
    // X differs in case from the held x yet is expected bound, since lookups fold A-Z; y is not
    // held and must stay unbound.
    Value inner = block_of({word(T_WORD, "X"), word(T_WORD, "y")}, T_PAREN);
    Value path = block_of({word(T_WORD, "x"), word(T_WORD, "x")}, T_PATH);
    Value b = block_of({word(T_SET_WORD, "x"), inner, path, word(T_LIT_WORD, "x"),
                        word(T_REFINEMENT, "x")});
    bind_known(&b, c);
    EXPECT_EQ(at(b, 0)->binding, c);
    EXPECT_EQ(at(inner, 0)->binding, c);
    EXPECT_EQ(at(inner, 1)->binding, nullptr);
    // Unlike bind_name below, bind_known binds a held name at any position of a path, not only its
    // head.
    EXPECT_EQ(at(path, 1)->binding, c);
    EXPECT_EQ(at(b, 3)->binding, nullptr);  // lit-words and refinements are left alone
    EXPECT_EQ(at(b, 4)->binding, nullptr);
}

TEST(Bind, AllBindsEveryWord) {
    Context* c = context_with({"x"});
    // y is not held by the context, and it is a get-word; both are bound anyway.
    Value b = block_of({word(T_WORD, "x"), word(T_GET_WORD, "y")});
    bind_all(&b, c);
    EXPECT_EQ(at(b, 0)->binding, c);
    EXPECT_EQ(at(b, 1)->binding, c);
}

TEST(Bind, NameIsCaseSensitiveAndOnlyPathHeads) {
    Context* c = context_new(nullptr);
    Value path = block_of({word(T_REFINEMENT, "i"), word(T_WORD, "i")}, T_PATH);
    Value b = block_of({word(T_WORD, "i"), word(T_WORD, "I"), path, word(T_REFINEMENT, "i")});
    bind_name(&b, c, intern("i"));
    EXPECT_EQ(at(b, 0)->binding, c);
    EXPECT_EQ(at(b, 1)->binding, nullptr);
    EXPECT_EQ(at(path, 0)->binding, c);  // a refinement at a path head is bound
    EXPECT_EQ(at(path, 1)->binding, nullptr);
    EXPECT_EQ(at(b, 3)->binding, nullptr);
}

TEST(Bind, SpecBindsHeldNamesAndDirectSetWords) {
    Context* c = context_with({"self"});
    Value nested = block_of({word(T_SET_WORD, "hidden"), word(T_WORD, "A")});
    // a is not held by the context; it is only a top-level set-word of the block being bound.
    Value b = block_of({word(T_SET_WORD, "a"), word(T_WORD, "self"), nested,
                        word(T_WORD, "other")});
    bind_spec(&b, c);
    EXPECT_EQ(at(b, 0)->binding, c);
    EXPECT_EQ(at(b, 1)->binding, c);
    EXPECT_EQ(at(nested, 1)->binding, c);        // A matches the direct set-word a
    EXPECT_EQ(at(nested, 0)->binding, nullptr);  // hidden: not direct, not held
    EXPECT_EQ(at(b, 3)->binding, nullptr);
}

TEST(Bind, FirstBindingIsDepthFirst) {
    // c1 and c2 stay empty; the walk compares only the binding pointers stored on the words.
    Context* c1 = context_new(nullptr);
    Context* c2 = context_new(nullptr);
    Value w1 = word(T_WORD, "a");
    w1.binding = c1;
    Value w2 = word(T_WORD, "b");
    w2.binding = c2;
    // w1 sits inside a nested block before w2 at the top level, so a depth-first walk meets c1
    // first.
    Value b = block_of({word(T_WORD, "u"), block_of({w1}), w2});
    EXPECT_EQ(first_binding(&b), c1);
    Value none_bound = block_of({word(T_WORD, "u")});
    EXPECT_EQ(first_binding(&none_bound), nullptr);
}

TEST(Bind, WalksEndOnCyclesAndDeepNesting) {
    Context* c = context_new(nullptr);
    Value b = block_of({word(T_WORD, "x")});
    // Each series is to be visited once; revisiting this self-containing block would never end.
    series_append_cell(b.p.series, &b, false);  // the block contains itself
    bind_all(&b, c);
    EXPECT_EQ(at(b, 0)->binding, c);
    // 200,000 levels deep: an explicit stack, no C++ recursion.
    Value top;
    value_block(&top);
    Value cur = top;
    // cur always ends as the innermost block, so the word below is appended 200,000 levels down.
    for (int i = 0; i < 200000; i++) {
        Value next;
        value_block(&next);
        series_append_cell(cur.p.series, &next, false);
        cur = next;
    }
    Value w = word(T_WORD, "deep");
    series_append_cell(cur.p.series, &w, false);
    bind_all(&top, c);
    EXPECT_EQ(cur.p.series->cells()[0].binding, c);
    Value copy;
    // The deep copy must also walk the whole chain without recursing.
    copy_deep(&copy, &top, COPY_BLOCKS);
    EXPECT_NE(copy.p.series, top.p.series);
}

TEST(Bind, CopyDeepRebindsAndKeepsLayout) {
    Context* old_frame = context_new(nullptr);
    Context* new_frame = context_new(nullptr);
    Context* other = context_new(nullptr);
    Value a = word(T_WORD, "a");
    a.binding = old_frame;
    Value o = word(T_WORD, "o");
    o.binding = other;
    Value text;
    value_string(&text, "shared");
    Value inner = block_of({a, text});
    Value b = block_of({inner, o});
    // A newline marker on cell 1, one at the tail and an index of 1 are set so the copy can be
    // checked for keeping them.
    series_set_newline(b.p.series, 1, true);
    b.p.series->tail_newline = 1;
    b.index = 1;
    Rebind r;
    // One pair maps old_frame to new_frame; words bound elsewhere, like o to other, keep their
    // binding.
    r.from[0] = old_frame;
    r.to[0] = new_frame;
    Value copy;
    rebind_copy(&copy, &b, r);
    EXPECT_EQ(copy.index, 1);
    EXPECT_NE(copy.p.series, b.p.series);
    Value* copied_inner = copy.p.series->cells();
    EXPECT_NE(copied_inner->p.series, inner.p.series);
    EXPECT_EQ(copied_inner->p.series->cells()[0].binding, new_frame);
    EXPECT_EQ(at(inner, 0)->binding, old_frame);  // the original is untouched
    EXPECT_EQ(copied_inner->p.series->cells()[1].p.series, text.p.series);  // strings shared
    EXPECT_EQ(copy.p.series->cells()[1].binding, other);
    EXPECT_TRUE(series_get_newline(copy.p.series, 1));
    EXPECT_EQ(copy.p.series->tail_newline, 1u);

    Value strings_too;
    // Adding COPY_STRINGS makes the nested string a fresh series too.
    copy_deep(&strings_too, &b, COPY_BLOCKS | COPY_STRINGS);
    EXPECT_NE(strings_too.p.series->cells()[0].p.series->cells()[1].p.series, text.p.series);
}

TEST(Bind, CopyDeepKeepsCycles) {
    Value b = block_of({word(T_WORD, "x")});
    series_append_cell(b.p.series, &b, false);
    Value copy;
    copy_deep(&copy, &b, COPY_BLOCKS);
    EXPECT_NE(copy.p.series, b.p.series);
    // The copy's self-reference points to the copy, not the original, so the copy maps each
    // original series to its single copy.
    EXPECT_EQ(copy.p.series->cells()[1].p.series, copy.p.series);
}
