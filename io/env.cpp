// The environment natives: get-env, set-env and list-env, over the process environment, so
// that what a script sets is seen by the programs it starts.
#include "core/series.hpp"
#include "eval/natives.hpp"
#include "platform/process.hpp"
#include "syntax/mold.hpp"

#include <string>
#include <vector>

namespace vemla {

namespace {

// A value's formed text: names and values are taken as they print.
std::string formed(const Value* v) {
    size_t length = 0;
    const char* text = mold_to_text(v, FORM, &length);
    return std::string(text, length);
}

}  // namespace

// The value of a variable as a new string!, or none when it is not set.
VEMLA_NATIVE(get_env, "var") {
    std::string value;
    if (env_get(formed(&args[arg_get_env::var]), &value)) value_text(result, T_STRING, value.data(), value.size());
    else value_none(result);
}

// Sets a variable to the value's formed text; an empty text removes the variable (an empty
// variable and a missing one read the same, and removal is the only way to undo a set).  A
// name the environment cannot hold is ignored.
VEMLA_NATIVE(set_env, "var value") {
    std::string name = formed(&args[arg_set_env::var]);
    std::string value = formed(&args[arg_set_env::value]);
    if (value.empty()) env_unset(name);
    else env_set(name, value);
    value_none(result);
}

// The environment as a new block of name and value strings, in the process's order.
VEMLA_NATIVE(list_env, "") {
    std::vector<EnvEntry> entries;
    env_list(&entries);
    value_block_n(result, T_BLOCK, int32_t(entries.size() * 2 + 1));
    Value v;
    for (const EnvEntry& e : entries) {
        value_text(&v, T_STRING, e.name.data(), e.name.size());
        series_append_cell(result->p.series, &v, false);
        value_text(&v, T_STRING, e.value.data(), e.value.size());
        series_append_cell(result->p.series, &v, false);
    }
}

}  // namespace vemla
