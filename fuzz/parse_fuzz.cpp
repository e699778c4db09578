// Fuzz entry over the parse dialect with random rules.  The input is rule text, a zero byte,
// then the string to parse.  Rules holding parens (code run during the parse) are skipped:
// the fuzzer must not run arbitrary code.  Errors are expected; crashes and hangs are bugs.
#include "fuzz/fuzz_support.hpp"

#include "core/series.hpp"
#include "core/names.hpp"
#include "eval/eval.hpp"
#include "eval/protect.hpp"
#include "syntax/scanner.hpp"

#include <cstring>

using namespace vemla;

namespace {

// Whether a loaded block holds a paren! anywhere, or more nesting than a rule needs.
bool unsafe(const Value* block, int depth) {
    if (depth > 64) return true;
    const Series* s = block->p.series;
    for (int32_t i = 0; i < s->length; i++) {
        const Value* v = s->cells() + i;
        if (v->type == T_PAREN) return true;
        if (is_any_block(v->type) && unsafe(v, depth + 1)) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_init_booted();
    const char* text = reinterpret_cast<const char*>(data);
    const void* zero = std::memchr(data, 0, size);
    if (!zero) return 0;
    size_t rule_length = size_t(static_cast<const uint8_t*>(zero) - data);
    size_t input_length = size - rule_length - 1;
    if (input_length > 256) return 0;
    static Value call;
    static bool made = [] {
        // The call is loaded once; its three cells are replaced by parse's native itself (so
        // a rule that sets a word cannot break the next run), the input and the rule.
        load_text(&call, "parse input rule");
        Value* native = context_find(Root, intern("parse"));
        if (!native) fuzz_fail();
        call.p.series->cells()[0] = *native;
        return true;
    }();
    (void)made;
    Value rule, input;
    if (!load_text(&rule, text, rule_length)) return 0;
    if (rule.type != T_BLOCK || unsafe(&rule, 0)) return 0;
    value_text(&input, T_STRING, text + rule_length + 1, input_length);
    Value* cells = call.p.series->cells();
    cells[1] = input;
    cells[2] = rule;
    protect(CATCH_ALL, StopRule::CLEAR, [&] {
        Value result;
        do_value(&result, &call);
    });
    return 0;
}
