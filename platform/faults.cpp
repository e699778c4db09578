// The rules of V2_FAULTS, read once, and the decision for each call of the file layer.
#include "platform/faults.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vemla {

// Read during static initialisation, before main, so fault_hit costs one load and branch. Only the
// variable's presence counts: an empty value switches the checks on as well.
bool faults_on = std::getenv("V2_FAULTS") != nullptr;

namespace {

// A rule with `nth` set counts calls; otherwise `percent` of 0 or more draws chance; otherwise
// every call of `op` fails. Without `=what`, parse_rule gives EIO.
struct Rule {
    FaultOp op;
    int64_t nth = 0;      // 0: not by count
    bool onward = false;  // @n+: the n-th and every later call
    int percent = -1;     // -1: not by chance
    Fault fault;
};

// At most 16 rules are kept, and later ones are dropped. `calls` counts each op from 1. `seed` is
// the splitmix64 state that every chance rule shares.
struct Rules {
    Rule list[16];
    int count = 0;
    int64_t calls[FAULT_OP_COUNT] = {};
    uint64_t seed = 0x9e3779b97f4a7c15ull;
};

// An unknown name falls back to EIO.
int errno_named(const std::string& name) {
    static const struct { const char* name; int value; } names[] = {
        {"ENOSPC", ENOSPC}, {"EIO", EIO},       {"EINTR", EINTR},   {"EAGAIN", EAGAIN},
        {"EMFILE", EMFILE}, {"ENOMEM", ENOMEM}, {"EACCES", EACCES},
    };
    for (const auto& n : names)
        if (name == n.name) return n.value;
    return EIO;
}

bool op_named(const std::string& name, FaultOp* op) {
    static const char* const names[FAULT_OP_COUNT] = {"open", "read",   "write", "sync",
                                                       "socket", "recv", "send"};
    for (int i = 0; i < FAULT_OP_COUNT; i++)
        if (name == names[i]) {
            *op = FaultOp(i);
            return true;
        }
    return false;
}

// One rule: op[@n[+]|%p][=what].  A rule that names no known call is ignored.
void parse_rule(const std::string& text, Rules* rules) {
    // For example, "write@3+=ENOSPC" ends its op name at index 5, the '@'.
    size_t end = text.find_first_of("@%=");
    Rule r;
    if (!op_named(text.substr(0, end), &r.op) || rules->count == 16) return;
    size_t at = end;
    if (at != std::string::npos && (text[at] == '@' || text[at] == '%')) {
        char kind = text[at];
        char* stop = nullptr;
        // A '@' or '%' with no digits reads 0, which makes nth 1 or percent 0, and parsing goes on
        // just past the sign.
        long long n = std::strtoll(text.c_str() + at + 1, &stop, 10);
        at = size_t(stop - text.c_str());
        if (kind == '@') {
            r.nth = n > 0 ? n : 1;
            if (at < text.size() && text[at] == '+') {
                r.onward = true;
                at++;
            }
        } else {
            r.percent = int(n < 0 ? 0 : n > 100 ? 100 : n);
        }
    }
    // "short" leaves `error` at 0, so the call goes on with fewer bytes instead of failing.
    if (at < text.size() && text[at] == '=') {
        std::string what = text.substr(at + 1);
        if (what == "short")
            r.fault.short_count = true;
        else
            r.fault.error = errno_named(what);
    } else {
        r.fault.error = EIO;
    }
    rules->list[rules->count++] = r;
}

Rules& rules() {
    // Built once on first use and never freed. Empty fields, as in "read,,write", are skipped, and
    // the `<=` lets the last field be read.
    static Rules* made = [] {
        auto* rs = new Rules;
        const char* text = std::getenv("V2_FAULTS");
        std::string all = text ? text : "";
        size_t from = 0;
        while (from <= all.size()) {
            size_t comma = all.find(',', from);
            if (comma == std::string::npos) comma = all.size();
            if (comma > from) parse_rule(all.substr(from, comma - from), rs);
            from = comma + 1;
        }
        if (const char* seed = std::getenv("V2_FAULTS_SEED"))
            rs->seed ^= uint64_t(std::strtoull(seed, nullptr, 10)) * 0xbf58476d1ce4e5b9ull;
        return rs;
    }();
    return *made;
}

// splitmix64: a repeatable sequence for the chance rules.
uint64_t next_random(uint64_t* state) {
    uint64_t z = (*state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

}  // namespace

// Every call of `op` is counted, even when no rule matches. Rules are tried in order, and the
// first hit wins. A chance rule draws only when it is reached, so in "read@2,read%50" the second
// call hits the first rule without drawing.
bool fault_lookup(FaultOp op, Fault* out) {
    Rules& rs = rules();
    int64_t call = ++rs.calls[op];
    for (int i = 0; i < rs.count; i++) {
        const Rule& r = rs.list[i];
        if (r.op != op) continue;
        bool hit;
        if (r.nth)
            hit = r.onward ? call >= r.nth : call == r.nth;
        else if (r.percent >= 0)
            hit = int(next_random(&rs.seed) % 100) < r.percent;
        else
            hit = true;
        if (hit) {
            *out = r.fault;
            return true;
        }
    }
    return false;
}

}  // namespace vemla
