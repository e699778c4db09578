// Natives that make and apply functions: func, does, native, action, op, routine, apply, infix.
#include "core/context.hpp"
#include "core/error.hpp"
#include "core/memory.hpp"
#include "core/names.hpp"
#include "eval/call.hpp"
#include "eval/eval.hpp"
#include "eval/natives.hpp"
#include "natives/data/convert.hpp"

#include <algorithm>

namespace vemla {

VEMLA_NATIVE(func, "spec body") {
    FunctionRecord* f = make_function(&args[arg_func::spec], &args[arg_func::body], nullptr);
    value_function(result, T_FUNCTION, f);
}

VEMLA_NATIVE(does, "body") {
    Value spec;
    value_block(&spec);
    FunctionRecord* f = make_function(&spec, &args[arg_does::body], nullptr);
    value_function(result, T_FUNCTION, f);
}

// native, action, op and routine: a native record not yet attached to a handler; a set-word
// attaches it by the name it is assigned to.  The spec is the argument itself, not a copy.
VEMLA_NATIVE(native, "spec") {
    FunctionRecord* f = gc_new<FunctionRecord>();
    f->refcount = 1;
    f->is_native = 1;
    f->native_index = -1;
    f->spec = args[arg_native::spec];
    parse_spec(f, &f->spec);
    value_native(result, f);
}
VEMLA_NATIVE_AS(action, native)
VEMLA_NATIVE_AS(op, native)
VEMLA_NATIVE_AS(routine, native)

VEMLA_NATIVE(apply, "func block /only") {
    const Value* fn = &args[arg_apply::func];
    const Value* block = &args[arg_apply::block];
    if ((fn->type != T_FUNCTION && fn->type != T_NATIVE) || block->type != T_BLOCK) return;
    FunctionRecord* f = fn->p.function;
    const Series* s = block->p.series;
    int32_t from = std::min(block->index, s->length);
    int n = std::min<int32_t>(64, s->length - from);
    int32_t slots = std::max<int32_t>(f->slot_count(), n);
    ArgFrame frame(slots);
    for (int i = 0; i < n; i++) frame.cells()[i] = s->cells()[from + i];
    if (f->is_native && f->native_index == ROW_make) {
        make_values(result, frame.cells(), n);  // make takes as many values as it is given
        return;
    }
    call_function(result, f, frame.cells(), n);
}

VEMLA_NATIVE(infix, "op 'function") {
    Value fn = args[arg_infix::function];
    if (fn.type == T_WORD) {
        const Value* found = current_find(fn.p.name);
        if (!found) return;
        fn = *found;
    }
    const Value* op = &args[arg_infix::op];
    if (op->type != T_STRING) return;
    const Series* s = op->p.series;
    int32_t from = std::min(op->index, s->length);
    Symbol* name = intern(s->text() + from, size_t(s->length - from));
    if (fn.type == T_NATIVE) {
        FunctionRecord* f = function_copy(fn.p.function);
        f->is_infix = 1;
        f->name = name;
        Value v;
        value_native(&v, f);
        context_set(Current, name, &v);
    } else if (fn.type == T_FUNCTION) {
        context_set(Current, name, &fn);
    }
}

}  // namespace vemla
