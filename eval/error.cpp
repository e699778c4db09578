// Raising errors: the raised-error state is recorded in static storage (texts interned, so
// they outlive the unwinding) and a LanguageError unwinds to the innermost handler.
#include "eval/error.hpp"

#include "core/names.hpp"

#include <cstdio>

namespace vemla {

ErrorState error_state;

namespace {

const char* keep(const char* text) { return text ? intern(text)->text : nullptr; }

}  // namespace

void raise_error(const char* id, const char* arg1, const char* arg2) {
    error_state.id = keep(id);
    error_state.arg1 = keep(arg1);
    error_state.arg2 = keep(arg2);
    error_state.pending = true;
    throw LanguageError{};
}

void report_script_error() {
    auto text = [](const char* t) { return t ? t : ""; };
    std::fprintf(stderr, "** Script error: %s %s %s\n", text(error_state.id),
                 text(error_state.arg1), text(error_state.arg2));
    std::fflush(stderr);
}

}  // namespace vemla
