// The scheme table of URL clients.
#include "io/scheme.hpp"

#include "io/port.hpp"

#include <vector>

namespace vemla {

namespace {

// The table is a function-local static, so it is built on first use by whichever of
// register_scheme or find_scheme runs first, and it holds pointers the callers keep alive.
std::vector<const SchemeOps*>& schemes() {
    static std::vector<const SchemeOps*> table;
    return table;
}

// Only ASCII A to Z are folded. The loop stops at the shorter text, so "http" against "https" ends
// with b unfinished and is unequal.
bool same_folded(const char* a, const std::string& b) {
    size_t i = 0;
    for (; a[i] && i < b.size(); i++) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x + 32);
        if (y >= 'A' && y <= 'Z') y = char(y + 32);
        if (x != y) return false;
    }
    return !a[i] && i == b.size();
}

}  // namespace

// A replacement overwrites the slot in place, so the order of the other entries stays as they were
// registered.
void register_scheme(const SchemeOps* ops) {
    for (const SchemeOps*& s : schemes()) {
        if (same_folded(s->name, ops->name)) {
            s = ops;
            return;
        }
    }
    schemes().push_back(ops);
}

const SchemeOps* find_scheme(const std::string& name) {
    if (name.empty()) return nullptr;
    for (const SchemeOps* s : schemes())
        if (same_folded(s->name, name)) return s;
    return nullptr;
}

std::string url_scheme(const Value* url) {
    std::string text = value_file_text(url);
    size_t colon = text.find(':');
    return colon == std::string::npos ? std::string() : text.substr(0, colon);
}

}  // namespace vemla
