// Control natives: conditionals, loops and the block builders.
#include "eval/control.hpp"

#include "core/series.hpp"
#include "eval/eval.hpp"
#include "eval/natives.hpp"

namespace vemla {

void reduce_value(Value* result, const Value* value) {
    if (value->type != T_BLOCK && value->type != T_PAREN) {
        *result = *value;
        return;
    }
    Series* s = value->p.series;
    Value out;
    value_block(&out);
    int32_t pos = value->index;
    while (pos < s->length) {
        bool newline = series_get_newline(s, pos);
        Value v;
        pos = do_next_infix(&v, s, pos);
        series_append_cell(out.p.series, &v, newline);
        if (stop_state != STOP_NONE) break;
    }
    *result = out;
}

VEMLA_NATIVE(reduce, "value /only words") { reduce_value(result, &args[0]); }

}  // namespace vemla
