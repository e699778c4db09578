// Recording script headers.
#include "syntax/load.hpp"

#include "core/context.hpp"
#include "core/names.hpp"
#include "core/series.hpp"

namespace vemla {

void record_header(const Value* header) {
    Value* sys = context_find(Root, intern("system"));
    if (!sys || sys->type != T_OBJECT) return;
    Value* script = context_find(sys->p.context, intern("script"));
    if (!script || script->type != T_OBJECT) return;
    Value title;
    value_string(&title, "Untitled");
    if (is_any_block(header->type)) {
        const Series* s = header->p.series;
        static Symbol* const title_word = intern("title");
        // The last element cannot be a set-word with a value after it.
        for (int32_t i = 0; i + 1 < s->length; i++) {
            const Value* c = s->cells() + i;
            const Value* next = c + 1;
            if (c->type == T_SET_WORD && same_word(c->p.name, title_word) &&
                (next->type == T_STRING || next->type == T_FILE || next->type == T_URL)) {
                title = *next;
                break;
            }
        }
    }
    context_set(script->p.context, intern("header"), header);
    context_set(script->p.context, intern("title"), &title);
}

}  // namespace vemla
