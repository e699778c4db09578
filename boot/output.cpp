// Output natives: print, prin, eprint, probe, and the built-in help.
#include "core/context.hpp"
#include "core/names.hpp"
#include "core/series.hpp"
#include "eval/control.hpp"
#include "eval/function.hpp"
#include "eval/natives.hpp"
#include "syntax/mold.hpp"

#include <cstdio>

namespace vemla {

namespace {

// Blocks are reduced first, so a block prints the values its expressions give; the result is then
// formed, not molded, so strings show without quotes.
void write_formed(const Value* v, bool line_break, std::FILE* to = stdout) {
    Value shown = *v;
    if (v->type == T_BLOCK) reduce_value(&shown, v);
    size_t n = 0;
    const char* text = mold_to_text(&shown, FORM, &n);
    if (to != stdout) std::fflush(stdout);  // what was printed before comes first
    std::fwrite(text, 1, n, to);
    if (line_break) std::fputc('\n', to);
    // Flushed after every write, so the output shows at once even when the stream is a pipe.
    std::fflush(to);
}

}  // namespace

VEMLA_NATIVE(print, "value") { write_formed(&args[arg_print::value], true); }

VEMLA_NATIVE(prin, "value") { write_formed(&args[arg_prin::value], false); }

// print to the standard error stream: messages of a tool whose output is piped elsewhere.
VEMLA_NATIVE(eprint, "value") { write_formed(&args[arg_eprint::value], true, stderr); }

// Molds rather than forms, so strings keep their quotes, and does not reduce blocks; the result is
// the argument itself, so probe can wrap any expression.
VEMLA_NATIVE(probe, "value") {
    size_t n = 0;
    const char* text = mold_to_text(&args[arg_probe::value], MOLD, &n);
    std::fwrite(text, 1, n, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    *result = args[arg_probe::value];
}

// The argument is taken unevaluated, so help print describes print instead of calling it.
VEMLA_NATIVE(help, "'word") {
    const Value* arg = &args[arg_help::word];
    // No argument, or none, gives the general message.
    if (arg->type == T_UNSET || arg->type == T_NONE) {
        std::printf("Vemla 2 clone -- help\n"
                    "  help word        show information about a word\n"
                    "  help             this message\n"
                    "  Type  help print  to try it.\n");
    } else if (arg->type == T_WORD) {
        const char* name = arg->p.name->text;
        const Value* v = current_find(arg->p.name);
        if (!v) {
            std::printf("%s: undefined\n", name);
        } else if (v->type == T_NATIVE) {
            const FunctionRecord* f = v->p.function;
            std::printf("USAGE:\n\t%s", name);
            for (int i = 0; i < f->param_count; i++) std::printf(" %s", f->param_names[i]->text);
            // Refinement arguments lie in one flat list that a walks across all refinements:
            // counts {1, 0, 2} print argument 0 after the first refinement, none after the second,
            // and 1 and 2 after the third.
            for (int r = 0, a = 0; r < f->refinement_count; r++) {
                std::printf(" /%s", f->refinement_names[r]->text);
                for (int k = 0; k < f->refinement_arg_counts[r]; k++, a++)
                    std::printf(" %s", f->refinement_arg_names[a]->text);
            }
            std::printf("\nDESCRIPTION:\n\t%s is a native value.\n", name);
        } else if (v->type == T_FUNCTION) {
            std::printf("%s is a function value.\n", name);
        } else {
            std::printf("%s is a %s value: %s\n", name, datatype_name(v->type),
                        mold_to_text(v, MOLD));
        }
    } else {
        // Any argument that is not a word is echoed back molded.
        std::printf("%s\n", mold_to_text(arg, MOLD));
    }
    std::fflush(stdout);
}

}  // namespace vemla
