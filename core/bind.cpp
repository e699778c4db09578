// Binding walks and deep copies.  Both run on an explicit stack so that blocks nested
// hundreds of thousands deep never overflow the C++ stack.
#include "core/bind.hpp"

#include "core/memory.hpp"
#include "core/series.hpp"

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace vemla {

namespace {

inline bool is_bindable(uint32_t t) { return t == T_WORD || t == T_SET_WORD || t == T_GET_WORD; }

// Series already visited by one walk.  Most code has a handful of nested blocks, so a short
// list is searched first; past it, an open-addressing table takes over (no allocation per
// series, as a node-based set would make).
class SeenSet {
public:
    bool insert(const Series* s) {
        if (table_.empty()) {
            for (int i = 0; i < small_count_; i++)
                if (small_[i] == s) return false;
            if (small_count_ < SMALL) {
                small_[small_count_++] = s;
                return true;
            }
            table_.assign(4 * SMALL, nullptr);
            for (int i = 0; i < small_count_; i++) add(small_[i]);
        }
        if ((count_ + 1) * 2 > table_.size()) grow();
        return add(s);
    }

private:
    bool add(const Series* s) {
        const size_t mask = table_.size() - 1;  // the size is a power of two
        size_t i = size_t((reinterpret_cast<uintptr_t>(s) >> 4) * 0x9E3779B97F4A7C15ull >> 20) &
                   mask;
        for (;; i = (i + 1) & mask) {
            if (table_[i] == s) return false;
            if (!table_[i]) {
                table_[i] = s;
                count_++;
                return true;
            }
        }
    }
    void grow() {
        std::vector<const Series*> old(table_.size() * 2, nullptr);
        old.swap(table_);
        count_ = 0;
        for (const Series* s : old)
            if (s) add(s);
    }

    static constexpr int SMALL = 32;
    const Series* small_[SMALL];
    int small_count_ = 0;
    std::vector<const Series*> table_;
    size_t count_ = 0;
};

// A stack with room for the usual nesting in place and the rest on the heap, so that a walk of
// ordinary code allocates nothing.
template <typename T, size_t N>
class SmallStack {
public:
    bool empty() const { return size_ == 0; }
    T& back() { return size_ <= N ? inline_[size_ - 1] : more_.back(); }
    void push_back(const T& v) {
        if (size_ < N) inline_[size_] = v;
        else more_.push_back(v);
        size_++;
    }
    void pop_back() {
        if (size_ > N) more_.pop_back();
        size_--;
    }

private:
    T inline_[N];
    std::vector<T> more_;
    size_t size_ = 0;
};

struct WalkFrame {
    Series* series;
    int32_t position;
    bool in_path;
};

// Visits every cell of the block's whole series and of the nested blocks, parens and paths,
// depth first in order.  `visit(cell, in_path, position)` returns true to stop the walk.
// With `path_heads_only`, only the first element of a path is visited.
template <typename Visit>
void walk(const Value* block, bool path_heads_only, Visit&& visit) {
    if (!is_any_block(block->type)) return;
    SeenSet seen;
    SmallStack<WalkFrame, 32> stack;
    Series* root = block->p.series;
    seen.insert(root);
    stack.push_back({root, 0, is_any_path(block->type)});
    while (!stack.empty()) {
        WalkFrame& f = stack.back();
        int32_t limit = f.series->length;
        if (f.in_path && path_heads_only && limit > 1) limit = 1;
        if (f.position >= limit) {
            stack.pop_back();
            continue;
        }
        int32_t pos = f.position++;
        bool in_path = f.in_path;
        Value* cell = f.series->cells() + pos;
        if (visit(cell, in_path, pos)) return;
        if (is_any_block(cell->type) && seen.insert(cell->p.series))
            stack.push_back({cell->p.series, 0, is_any_path(cell->type)});  // f is now stale
    }
}

}  // namespace

void bind_known(const Value* block, Context* target) {
    walk(block, false, [&](Value* cell, bool, int32_t) {
        if (is_bindable(cell->type) && context_find_index(target, cell->p.name) >= 0)
            cell->binding = target;
        return false;
    });
}

void bind_all(const Value* block, Context* target) {
    walk(block, false, [&](Value* cell, bool, int32_t) {
        if (is_bindable(cell->type)) cell->binding = target;
        return false;
    });
}

void bind_name(const Value* block, Context* target, const Symbol* name) {
    walk(block, true, [&](Value* cell, bool in_path, int32_t) {
        bool kind = is_bindable(cell->type) || (in_path && cell->type == T_REFINEMENT);
        if (kind && cell->p.name == name) cell->binding = target;
        return false;
    });
}

void bind_spec(const Value* block, Context* target) {
    if (!is_any_block(block->type)) return;
    // The set-words standing directly in the spec.
    constexpr int MAX_SET_WORDS = 512;
    const Symbol* set_words[MAX_SET_WORDS];
    int n = 0;
    const Series* s = block->p.series;
    for (int32_t i = 0; i < s->length && n < MAX_SET_WORDS; i++)
        if (s->cells()[i].type == T_SET_WORD) set_words[n++] = s->cells()[i].p.name->canon;
    walk(block, false, [&](Value* cell, bool, int32_t) {
        if (!is_bindable(cell->type)) return false;
        const Symbol* canon = cell->p.name->canon;
        bool known = context_find_index(target, cell->p.name) >= 0;
        for (int i = 0; !known && i < n; i++) known = set_words[i] == canon;
        if (known) cell->binding = target;
        return false;
    });
}

Context* first_binding(const Value* block) {
    Context* found = nullptr;
    walk(block, false, [&](Value* cell, bool, int32_t) {
        if (is_any_word(cell->type) && cell->binding) {
            found = cell->binding;
            return true;
        }
        return false;
    });
    return found;
}

namespace {

struct CopyFrame {
    const Series* from;
    Series* to;
    int32_t position;
};

Series* copy_text_or_bytes(const Series* s) { return series_copy(s, 0, s->length); }

}  // namespace

void copy_deep(Value* out, const Value* in, uint64_t mask, const Rebind* rebind) {
    *out = *in;
    if (!has_series(in->type)) return;
    const Series* src = in->p.series;
    if (src->kind != KIND_CELLS) {
        out->p.series = copy_text_or_bytes(src);
        return;
    }
    // Series on the current path from the root to the frame being copied, with their copies:
    // a block met again inside itself refers to its copy, so cycles are kept, not unrolled.
    // The path is the stack itself; its frames past the first SHALLOW are also in `deep`, so
    // that a search costs at most SHALLOW steps and a lookup however deep the nesting.
    constexpr size_t SHALLOW = 32;
    std::unordered_map<const Series*, Series*> deep;
    std::vector<CopyFrame> stack;
    auto start = [&](const Series* from) {
        Series* to = series_copy(from, 0, from->length);
        to->tail_newline = from->tail_newline;
        if (stack.size() >= SHALLOW) deep[from] = to;
        stack.push_back({from, to, 0});
        return to;
    };
    auto open_copy = [&](const Series* from) -> Series* {
        for (size_t i = 0, n = std::min(stack.size(), SHALLOW); i < n; i++)
            if (stack[i].from == from) return stack[i].to;
        if (stack.size() <= SHALLOW) return nullptr;
        auto it = deep.find(from);
        return it == deep.end() ? nullptr : it->second;
    };
    stack.reserve(SHALLOW);
    out->p.series = start(src);
    while (!stack.empty()) {
        CopyFrame& f = stack.back();
        if (f.position >= f.to->length) {
            if (stack.size() > SHALLOW) deep.erase(f.from);
            stack.pop_back();
            continue;
        }
        Value* cell = f.to->cells() + f.position++;
        if (rebind && is_bindable(cell->type) && cell->binding) {
            for (int k = 0; k < 2; k++)
                if (rebind->from[k] && cell->binding == rebind->from[k]) {
                    cell->binding = rebind->to[k];
                    break;
                }
        }
        if (!has_series(cell->type) || !(mask & (1ull << cell->type))) continue;
        const Series* nested = cell->p.series;
        if (nested->kind != KIND_CELLS) {
            cell->p.series = copy_text_or_bytes(nested);
            continue;
        }
        if (Series* copy = open_copy(nested)) {
            cell->p.series = copy;
            continue;
        }
        cell->p.series = start(nested);  // f is now stale
    }
}

}  // namespace vemla
