// The boot block re-specifies natives with doc strings and types.  A call maps a record's
// vector onto its row's layout by name, but only a record with the row's own layout is called
// without copying, so every native the boot scripts leave bound must have the parameters,
// refinements and refinement-argument counts of its row's compact spec.
#include "tests/unit/booted.hpp"
#include "core/context.hpp"
#include "core/names.hpp"
#include "eval/call.hpp"
#include "eval/function.hpp"
#include "eval/natives.hpp"
#include "syntax/scanner.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace vemla;

namespace {

std::string kind_mark(int32_t kind) {
    return kind == PARAM_QUOTED ? "'" : kind == PARAM_LITERAL ? ":" : "";
}

// The argument-vector layout of a record as text: parameter names with their kinds, then each
// refinement with one placeholder per argument (argument names are free, their kinds are not).
std::string layout(const FunctionRecord* f) {
    std::string out;
    for (int i = 0; i < f->param_count; i++)
        out += kind_mark(f->param_kinds[i]) + f->param_names[i]->text + " ";
    for (int r = 0, a = 0; r < f->refinement_count; r++) {
        out += std::string("/") + f->refinement_names[r]->text + " ";
        for (int k = 0; k < f->refinement_arg_counts[r]; k++, a++)
            out += kind_mark(f->refinement_arg_kinds[a]) + "_ ";
    }
    return out;
}

// The layout a row's handler reads: its compact spec parsed as any spec is.
std::string row_layout(int row) {
    FunctionRecord f{};
    Value spec;
    load_text(&spec, NATIVES[row].spec);
    parse_spec(&f, &spec);
    return layout(&f);
}

// The natives as the real start-up registers them.
class BootedNatives : public testing::Test {
protected:
    static void SetUpTestSuite() { booted_ = boot_apart(); }
    static Context* booted_;
};

Context* BootedNatives::booted_ = nullptr;

}  // namespace

TEST_F(BootedNatives, EveryBoundNativeReadsTheLayoutOfItsRow) {
    int checked = 0;
    for (int32_t i = 0; i < booted_->count; i++) {
        const Value& v = booted_->values[i];
        if (v.type != T_NATIVE) continue;
        const FunctionRecord* f = v.p.function;
        const char* word = booted_->names[i]->text;
        ASSERT_GE(f->native_index, 0) << word << " is bound to a native attached to no row";
        EXPECT_EQ(layout(f), row_layout(f->native_index))
            << word << " is bound to the native of row " << NATIVES[f->native_index].name;
        checked++;
    }
    EXPECT_GE(checked, NATIVE_COUNT / 2);
}

TEST_F(BootedNatives, EveryBoundNativeIsCalledWithoutRearranging) {
    // The boot specs give every native its row's layout, so no call of a bound native copies
    // its argument vector: the record's map is null and its slot count the row's.
    int checked = 0;
    for (int32_t i = 0; i < booted_->count; i++) {
        const Value& v = booted_->values[i];
        if (v.type != T_NATIVE) continue;
        const FunctionRecord* f = v.p.function;
        const char* word = booted_->names[i]->text;
        EXPECT_EQ(f->row_map, nullptr) << word << " rearranges its arguments on every call";
        EXPECT_GE(f->slot_count(), f->row_slots) << word;
        checked++;
    }
    EXPECT_GE(checked, NATIVE_COUNT / 2);
}

TEST_F(BootedNatives, TheBootBlockRespecifiesNatives) {
    // A native made from the boot block carries a doc string first; the table's compact
    // specs carry none.  append, if and checksum stand for the three groups of specs.
    for (const char* name : {"append", "if", "checksum"}) {
        const Value* v = context_find(booted_, intern(name));
        ASSERT_NE(v, nullptr) << name;
        ASSERT_EQ(v->type, T_NATIVE) << name;
        const Series* spec = v->p.function->spec.p.series;
        ASSERT_GT(spec->length, 0) << name;
        EXPECT_EQ(spec->cells()[0].type, T_STRING) << name << " keeps its compact spec";
    }
}

TEST(NativeLayout, ADifferentSpecShowsAsADifferentLayout) {
    // The check above is only as good as the comparison: each kind of drift must show.
    const int row = native_row("append");
    ASSERT_GE(row, 0);
    const std::string expected = row_layout(row);
    struct Case {
        const char* spec;
        const char* drift;
    };
    const Case cases[] = {
        {"series value /only /part range /dup count", "refinement order"},
        {"series value /part /only /dup count", "refinement argument count"},
        {"series 'value /part range /only /dup count", "parameter kind"},
        {"target value /part range /only /dup count", "parameter name"},
        {"series value /part range /only /dup count /extra", "extra refinement"},
    };
    for (const Case& c : cases) {
        FunctionRecord f{};
        Value spec;
        load_text(&spec, c.spec);
        parse_spec(&f, &spec);
        EXPECT_NE(layout(&f), expected) << c.drift;
    }
    FunctionRecord same{};
    Value spec;
    load_text(&spec, "\"doc\" series [series!] value /part \"x\" range [integer!] /only /dup n");
    parse_spec(&same, &spec);
    EXPECT_EQ(layout(&same), expected) << "doc strings, types and argument names are free";
}
