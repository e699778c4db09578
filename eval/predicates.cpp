// Type predicates and small natives: datatype tests, type?, the logic natives, natives that hand
// back their argument or do nothing, and collect/keep.
#include "core/context.hpp"
#include "core/names.hpp"
#include "core/series.hpp"
#include "eval/eval.hpp"
#include "eval/function.hpp"
#include "eval/natives.hpp"
#include "io/port.hpp"

#include <gc/gc.h>

#include <cstdint>

namespace vemla {

namespace {

// ---- datatype tests ----------------------------------------------------------------------
// Each test is a set of datatype codes: one handler per table row, all sharing type_test.

constexpr uint64_t bit(uint32_t code) { return uint64_t(1) << code; }
// Builds the mask of every code from `from` through `to` inclusive by recursion, and 0 when `from`
// is greater than `to`; for example range(2, 4) is bits 2, 3 and 4, which is 28. Each code must be
// below 64 for the shift to be defined.
constexpr uint64_t range(uint32_t from, uint32_t to) {
    return from > to ? 0 : bit(from) | range(from + 1, to);
}

constexpr uint64_t NUMBER = bit(T_INTEGER) | bit(T_DECIMAL);
// Covers every code numbered from T_WORD through T_REFINEMENT, so any datatype code placed between
// those two counts as a word here.
constexpr uint64_t ANY_WORD = range(T_WORD, T_REFINEMENT);
constexpr uint64_t ANY_BLOCK = bit(T_BLOCK) | bit(T_PAREN);
// String plus every code from T_FILE through T_TAG; url!, email! and issue! fall in that span only
// if their codes lie between those two.
constexpr uint64_t ANY_STRING = bit(T_STRING) | range(T_FILE, T_TAG);
// Series is built from the other masks, so a code added to ANY_STRING or ANY_BLOCK also makes
// series? true for it.
constexpr uint64_t SERIES = ANY_STRING | ANY_BLOCK | bit(T_BINARY) | bit(T_IMAGE);
// Path plus the span T_SET_PATH through T_LIT_PATH, which holds set-path!, get-path! and lit-path!
// only if they are numbered in that order.
constexpr uint64_t ANY_PATH = bit(T_PATH) | range(T_SET_PATH, T_LIT_PATH);
constexpr uint64_t FUNCTION = bit(T_FUNCTION) | bit(T_NATIVE);
constexpr uint64_t ANY_FUNCTION = FUNCTION | bit(T_ROUTINE);

// Shifts the mask right by the value's code and keeps the low bit; the `code < 64` guard makes a
// code past the mask's width test false instead of shifting out of range. For example, integer? on
// an integer! sets bit T_INTEGER, so the result is true.
inline void type_test(Value* result, const Value* value, uint64_t codes) {
    uint32_t code = value->type;
    value_logic(result, code < 64 && ((codes >> code) & 1));
}

}  // namespace

VEMLA_NATIVE(none_q, "value") { type_test(result, &args[arg_none_q::value], bit(T_NONE)); }
VEMLA_NATIVE(unset_q, "value") { type_test(result, &args[arg_unset_q::value], bit(T_UNSET)); }
VEMLA_NATIVE(logic_q, "value") { type_test(result, &args[arg_logic_q::value], bit(T_LOGIC)); }
VEMLA_NATIVE(integer_q, "value") { type_test(result, &args[arg_integer_q::value], bit(T_INTEGER)); }
VEMLA_NATIVE(decimal_q, "value") { type_test(result, &args[arg_decimal_q::value], bit(T_DECIMAL)); }
VEMLA_NATIVE(number_q, "value") { type_test(result, &args[arg_number_q::value], NUMBER); }
VEMLA_NATIVE(char_q, "value") { type_test(result, &args[arg_char_q::value], bit(T_CHAR)); }
VEMLA_NATIVE(tuple_q, "value") { type_test(result, &args[arg_tuple_q::value], bit(T_TUPLE)); }
VEMLA_NATIVE(pair_q, "value") { type_test(result, &args[arg_pair_q::value], bit(T_PAIR)); }
VEMLA_NATIVE(string_q, "value") { type_test(result, &args[arg_string_q::value], bit(T_STRING)); }
VEMLA_NATIVE(binary_q, "value") { type_test(result, &args[arg_binary_q::value], bit(T_BINARY)); }
VEMLA_NATIVE(block_q, "value") { type_test(result, &args[arg_block_q::value], bit(T_BLOCK)); }
// hash? and list? use the same block! mask as block?, so each answers true exactly when block?
// does.
VEMLA_NATIVE(hash_q, "value") { type_test(result, &args[arg_hash_q::value], bit(T_BLOCK)); }
VEMLA_NATIVE(list_q, "value") { type_test(result, &args[arg_list_q::value], bit(T_BLOCK)); }
VEMLA_NATIVE(word_q, "value") { type_test(result, &args[arg_word_q::value], bit(T_WORD)); }
// symbol? answers true for a word!, the same as word?.
VEMLA_NATIVE(symbol_q, "value") { type_test(result, &args[arg_symbol_q::value], bit(T_WORD)); }
VEMLA_NATIVE(set_word_q, "value") {
    type_test(result, &args[arg_set_word_q::value], bit(T_SET_WORD));
}
VEMLA_NATIVE(get_word_q, "value") {
    type_test(result, &args[arg_get_word_q::value], bit(T_GET_WORD));
}
VEMLA_NATIVE(lit_word_q, "value") {
    type_test(result, &args[arg_lit_word_q::value], bit(T_LIT_WORD));
}
VEMLA_NATIVE(refinement_q, "value") {
    type_test(result, &args[arg_refinement_q::value], bit(T_REFINEMENT));
}
VEMLA_NATIVE(any_word_q, "value") { type_test(result, &args[arg_any_word_q::value], ANY_WORD); }
VEMLA_NATIVE(paren_q, "value") { type_test(result, &args[arg_paren_q::value], bit(T_PAREN)); }
VEMLA_NATIVE(any_block_q, "value") { type_test(result, &args[arg_any_block_q::value], ANY_BLOCK); }
VEMLA_NATIVE(any_string_q, "value") {
    type_test(result, &args[arg_any_string_q::value], ANY_STRING);
}
VEMLA_NATIVE(series_q, "value") { type_test(result, &args[arg_series_q::value], SERIES); }
VEMLA_NATIVE(path_q, "value") { type_test(result, &args[arg_path_q::value], bit(T_PATH)); }
VEMLA_NATIVE(set_path_q, "value") {
    type_test(result, &args[arg_set_path_q::value], bit(T_SET_PATH));
}
VEMLA_NATIVE(get_path_q, "value") {
    type_test(result, &args[arg_get_path_q::value], bit(T_GET_PATH));
}
VEMLA_NATIVE(lit_path_q, "value") {
    type_test(result, &args[arg_lit_path_q::value], bit(T_LIT_PATH));
}
VEMLA_NATIVE(any_path_q, "value") { type_test(result, &args[arg_any_path_q::value], ANY_PATH); }
VEMLA_NATIVE(file_q, "value") { type_test(result, &args[arg_file_q::value], bit(T_FILE)); }
VEMLA_NATIVE(url_q, "value") { type_test(result, &args[arg_url_q::value], bit(T_URL)); }
VEMLA_NATIVE(email_q, "value") { type_test(result, &args[arg_email_q::value], bit(T_EMAIL)); }
VEMLA_NATIVE(issue_q, "value") { type_test(result, &args[arg_issue_q::value], bit(T_ISSUE)); }
VEMLA_NATIVE(tag_q, "value") { type_test(result, &args[arg_tag_q::value], bit(T_TAG)); }
// A port is an object too.
VEMLA_NATIVE(object_q, "value") { type_test(result, &args[arg_object_q::value], bit(T_OBJECT)); }
VEMLA_NATIVE(function_q, "value") { type_test(result, &args[arg_function_q::value], FUNCTION); }
VEMLA_NATIVE(native_q, "value") { type_test(result, &args[arg_native_q::value], bit(T_NATIVE)); }
VEMLA_NATIVE(any_function_q, "value") {
    type_test(result, &args[arg_any_function_q::value], ANY_FUNCTION);
}
VEMLA_NATIVE(datatype_q, "value") {
    type_test(result, &args[arg_datatype_q::value], bit(T_DATATYPE));
}
VEMLA_NATIVE(time_q, "value") { type_test(result, &args[arg_time_q::value], bit(T_TIME)); }
VEMLA_NATIVE(date_q, "value") { type_test(result, &args[arg_date_q::value], bit(T_DATE)); }
VEMLA_NATIVE(money_q, "value") { type_test(result, &args[arg_money_q::value], bit(T_MONEY)); }
VEMLA_NATIVE(image_q, "value") { type_test(result, &args[arg_image_q::value], bit(T_IMAGE)); }
VEMLA_NATIVE(vector_q, "value") { type_test(result, &args[arg_vector_q::value], bit(T_VECTOR)); }
VEMLA_NATIVE(bitset_q, "value") { type_test(result, &args[arg_bitset_q::value], bit(T_BITSET)); }
VEMLA_NATIVE_AS(bitset_q_2, bitset_q)

// ---- other tests -------------------------------------------------------------------------

VEMLA_NATIVE(op_q, "value") {
    const Value* v = &args[arg_op_q::value];
    // Only a native! whose function record is marked infix counts; a function! value always
    // answers false, whatever its record holds.
    value_logic(result, v->type == T_NATIVE && v->p.function->is_infix);
}

// The datatype comes straight from the value's code; /word is listed in the spec but is not read
// here.
VEMLA_NATIVE(type_q, "value /word") {
    const Value* v = &args[arg_type_q::value];
    uint32_t code = v->type;
    // A port carries the object! code, so this check is what makes type? answer port! for it
    // rather than object!.
    if (value_is_port(v)) code = T_PORT;
    value_datatype(result, code);
}

// These four return a fixed answer without looking at any argument: script? is always true and the
// other three are always false.
VEMLA_NATIVE(script_q, "value") { value_logic(result, true); }
VEMLA_NATIVE(event_q, "value") { value_logic(result, false); }
VEMLA_NATIVE(input_q, "") { value_logic(result, false); }
VEMLA_NATIVE(connected_q, "") { value_logic(result, false); }

// ---- logic -------------------------------------------------------------------------------
// Logical, never bitwise: the results are logic! whatever the datatypes of the arguments.

VEMLA_NATIVE(not, "value") { value_logic(result, !value_is_true(&args[arg_not::value])); }

// Both arguments are already evaluated when a native runs, so `&&` only skips the second truth
// test and never skips any evaluation.
VEMLA_NATIVE(and_t, "value1 value2") {
    value_logic(result, value_is_true(&args[arg_and_t::value1]) &&
                            value_is_true(&args[arg_and_t::value2]));
}

VEMLA_NATIVE(or_t, "value1 value2") {
    value_logic(result, value_is_true(&args[arg_or_t::value1]) ||
                            value_is_true(&args[arg_or_t::value2]));
}

// Exclusive or of the two truth values, computed as inequality: true exactly when one argument is
// true and the other is not.
VEMLA_NATIVE(xor_t, "value1 value2") {
    value_logic(result, value_is_true(&args[arg_xor_t::value1]) !=
                            value_is_true(&args[arg_xor_t::value2]));
}

// ---- natives that hand back their first argument -----------------------------------------

VEMLA_NATIVE(path, "value") { *result = args[arg_path::value]; }
// Each of these returns its first argument unchanged, and the remaining arguments are never read.
VEMLA_NATIVE(alias, "word name") { *result = args[arg_alias::word]; }
VEMLA_NATIVE(secure, "level") { *result = args[arg_secure::level]; }
VEMLA_NATIVE(protect, "value") { *result = args[arg_protect::value]; }
VEMLA_NATIVE(unprotect, "value") { *result = args[arg_unprotect::value]; }
VEMLA_NATIVE(encloak, "data key") { *result = args[arg_encloak::data]; }
VEMLA_NATIVE(decloak, "data key") { *result = args[arg_decloak::data]; }

// ---- natives that do nothing -------------------------------------------------------------

VEMLA_NATIVE(trace, "mode") { value_none(result); }
VEMLA_NATIVE(stats, "") { value_none(result); }
// A full collection; the finalizers it finds pending run at the next safe point (a console
// prompt, a slice of `wait`, the end of the script), never in the middle of a native.
VEMLA_NATIVE(recycle, "") {
    // Runs a full collection of the collector's heap before answering none.
    GC_gcollect();
    value_none(result);
}

// ---- collect and keep --------------------------------------------------------------------
// The collection target is a global cell (the collector scans static data); collect saves the
// previous target and restores it when its body ends, also when an error unwinds through it.

namespace {

// The block that keep appends to; it is meaningful only while `collecting` is true.
Value collect_target;
bool collecting = false;

// Both fields are copied from the globals when the scope is constructed, so it must be created
// before the globals are changed. The destructor restores them on a normal exit and on an
// exception alike, so after a nested collect ends, keep goes back to the outer collect's block.
struct CollectScope {
    Value saved_target = collect_target;
    bool saved_collecting = collecting;
    ~CollectScope() {
        collect_target = saved_target;
        collecting = saved_collecting;
    }
};

}  // namespace

// The result block is made outside the scope so it outlives the body. A body that is neither a
// block nor a paren is not run, and the result is then an empty block.
VEMLA_NATIVE(collect, "body /into output /only") {
    Value out;
    value_block(&out);
    {
        CollectScope scope;
        // This assignment follows the scope's construction, so the scope has saved the outer
        // target rather than this one.
        collect_target = out;
        collecting = true;
        const Value* body = &args[arg_collect::body];
        if (body->type == T_BLOCK || body->type == T_PAREN) {
            Value ignored;
            // The body's own value is discarded; collect's result is only what keep appended.
            do_value(&ignored, body);
        }
    }
    *result = out;
}

// Outside any collect, keep only hands back its argument.
VEMLA_NATIVE(keep, "value /only") {
    const Value* v = &args[arg_keep::value];
    // The value is appended to the series of whichever target is current, which is the innermost
    // collect that is still running.
    if (collecting) series_append_cell(collect_target.p.series, v, false);
    *result = *v;
}

}  // namespace vemla
