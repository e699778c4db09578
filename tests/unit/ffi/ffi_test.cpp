// Foreign calls from the inside: handles scripts cannot forge (records that are not genuine)
// are refused everywhere a value reaches the layer, and the loader and libffi layer in
// platform/dl works on its own.
#include "ffi/ffi.hpp"

#include "core/error.hpp"
#include "core/memory.hpp"
#include "core/names.hpp"
#include "core/series.hpp"
#include "core/typeops.hpp"
#include "eval/call.hpp"
#include "eval/error.hpp"
#include "platform/dl.hpp"
#include "syntax/mold.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

using namespace vemla;

namespace {

Value struct_value(const char* spec_text) {
    // [a [int] b [string!]] and the like, built from words and blocks.
    Value spec;
    value_block(&spec);
    Value name, type_block, type;
    value_word(&name, T_WORD, spec_text);
    value_block(&type_block);
    value_word(&type, T_WORD, "int");
    series_append_cell(type_block.p.series, &type, false);
    series_append_cell(spec.p.series, &name, false);
    series_append_cell(spec.p.series, &type_block, false);
    Value v;
    value_struct(&v, struct_from_spec(&spec));
    return v;
}

std::string error_of(void (*f)(const Value*), const Value* v) {
    try {
        f(v);
    } catch (const LanguageError&) {
        std::string s = error_state.id;
        if (error_state.arg1) s += std::string(" ") + error_state.arg1;
        return s;
    }
    return "no error";
}

}  // namespace

// A struct! or library! value whose record is not a genuine record of its kind is refused:
// null, memory outside the collector's heap, a pointer into the middle of a record, a record of
// another kind.
TEST(Ffi, ForgedRecordsAreRefused) {
    Value good = struct_value("a");
    auto* real = static_cast<StructRecord*>(good.p.record);
    LibraryRecord* lib = gc_new<LibraryRecord>();
    lib->tag = LIBRARY_TAG;
    alignas(16) static uint32_t outside[16] = {STRUCT_TAG, LIBRARY_TAG};
    struct Case {
        uint32_t type;
        void* record;
    } cases[] = {
        {T_STRUCT, nullptr},
        {T_STRUCT, outside},
        {T_STRUCT, reinterpret_cast<uint8_t*>(real) + 8},
        {T_STRUCT, real->data},  // a collector object, but not a record
        {T_STRUCT, lib},
        {T_LIBRARY, nullptr},
        {T_LIBRARY, outside + 1},
        {T_LIBRARY, real},
    };
    for (const Case& c : cases) {
        Value v{};
        v.type = c.type;
        v.p.record = c.record;
        if (c.type == T_STRUCT) {
            EXPECT_EQ(error_of([](const Value* x) { struct_of(x); }, &v), "invalid-arg struct!");
            // Every entry of the row checks before it reads.
            EXPECT_EQ(error_of([](const Value* x) { mold_string(x); }, &v), "invalid-arg struct!");
            EXPECT_EQ(error_of(
                          [](const Value* x) {
                              Value r;
                              type_ops(T_STRUCT).pick(&r, x, 1);
                          },
                          &v),
                      "invalid-arg struct!");
        } else {
            EXPECT_EQ(error_of([](const Value* x) { library_of(x); }, &v), "invalid-arg library!");
        }
    }
    EXPECT_EQ(struct_of(&good), real);
    Value l{};
    l.type = T_LIBRARY;
    l.p.record = lib;
    EXPECT_EQ(library_of(&l), lib);
}

// A routine! whose record carries no genuine routine data is refused before any call.
TEST(Ffi, ForgedRoutinesAreRefused) {
    Value s = struct_value("a");
    for (void* data : {static_cast<void*>(nullptr), s.p.record}) {
        FunctionRecord* f = gc_new<FunctionRecord>();
        f->is_routine = 1;
        f->native_index = -1;
        f->routine_data = data;
        Value r;
        EXPECT_THROW(call_function(&r, f, nullptr, 0), LanguageError);
        EXPECT_STREQ(error_state.id, "invalid-arg");
        EXPECT_STREQ(error_state.arg1, "routine!");
    }
    // Genuine routine data whose library record is forged.
    RoutineRecord* data = gc_new<RoutineRecord>();
    data->tag = ROUTINE_TAG;
    data->library = reinterpret_cast<LibraryRecord*>(s.p.record);
    FunctionRecord* f = gc_new<FunctionRecord>();
    f->is_routine = 1;
    f->routine_data = data;
    Value r;
    EXPECT_THROW(call_function(&r, f, nullptr, 0), LanguageError);
    EXPECT_STREQ(error_state.arg1, "routine!");
}

// The bits a decimal gives an integer field: truncated toward zero, modulo 2^64.
TEST(Ffi, WordsOfValues) {
    struct {
        double d;
        uint64_t bits;
    } cases[] = {
        {3.9, 3},
        {-3.9, uint64_t(-3)},
        {-1.0, ~uint64_t(0)},
        {4294967297.5, 4294967297u},
        {18446744073709551616.0 + 4096.0, 4096},  // 2^64 + 4096 is exact
        {-18446744073709551616.0 - 4096.0, uint64_t(0) - 4096},
        {__builtin_nan(""), 0},
        {__builtin_inf(), 0},
    };
    for (const auto& c : cases) {
        Value v;
        value_decimal(&v, c.d);
        EXPECT_EQ(ffi_word(&v), c.bits) << c.d;
    }
    Value v;
    value_char(&v, 200);
    EXPECT_EQ(ffi_word(&v), 200u);
    value_string(&v, "5");
    EXPECT_EQ(ffi_word(&v), 0u);
}

// ---- platform/dl -------------------------------------------------------------------------

TEST(Dl, LoadsFindsAndCalls) {
    std::string error;
    EXPECT_EQ(dl_open("no-such-library.so.9", &error), nullptr);
    EXPECT_NE(error.find("no-such-library"), std::string::npos) << error;
    void* libc = dl_open("libc.so.6");
    ASSERT_NE(libc, nullptr);
    EXPECT_EQ(dl_symbol(libc, "no_such_symbol_here"), nullptr);
    EXPECT_EQ(dl_symbol(nullptr, "abs"), nullptr);
    void* labs_fn = dl_symbol(libc, "labs");
    ASSERT_NE(labs_fn, nullptr);

    auto* sig = static_cast<DlSignature*>(std::malloc(dl_signature_size()));
    DlType args[DL_MAX_ARGS + 1] = {DL_INT64};
    ASSERT_TRUE(dl_prepare(sig, DL_INT64, args, 1));
    DlWord in[1], out;
    in[0].i64 = -5000000000;
    dl_call(sig, labs_fn, in, &out);
    EXPECT_EQ(out.i64, 5000000000);

    // A 32-bit argument is sign-extended into the register a long parameter reads.
    const DlType int32_arg[1] = {DL_INT32};
    ASSERT_TRUE(dl_prepare(sig, DL_INT64, int32_arg, 1));
    in[0].i64 = 0;
    in[0].i32 = -7;
    dl_call(sig, labs_fn, in, &out);
    EXPECT_EQ(out.i64, 7);

    // A 32-bit result is sign-extended into the whole word.
    void* atoi_fn = dl_symbol(libc, "atoi");
    const DlType pointer_arg[1] = {DL_POINTER};
    ASSERT_TRUE(dl_prepare(sig, DL_INT32, pointer_arg, 1));
    in[0].ptr = const_cast<char*>("-9");
    dl_call(sig, atoi_fn, in, &out);
    EXPECT_EQ(out.i64, -9);

    // More than 16 arguments, or void as an argument, are refused.
    EXPECT_FALSE(dl_prepare(sig, DL_VOID, args, DL_MAX_ARGS + 1));
    DlType void_arg[1] = {DL_VOID};
    EXPECT_FALSE(dl_prepare(sig, DL_INT32, void_arg, 1));
    std::free(sig);
    EXPECT_EQ(dl_close(libc), 0);
    EXPECT_EQ(dl_close(nullptr), -1);
}
