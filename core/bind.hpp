// Binding walks and deep copies of code.  A walk visits a block and, depth first, every nested
// block!, paren! and path inside it, changing the binding of word!, set-word! and get-word!
// elements in place.  Blocks that contain themselves are visited once, so walks always end.
#pragma once

#include "core/context.hpp"
#include "core/value.hpp"

#include <cstdint>

namespace vemla {

// Binds the words whose name the target context holds.
void bind_known(const Value* block, Context* target);
// Binds every word to the target, whether or not the target holds its name.
void bind_all(const Value* block, Context* target);
// Binds the words spelled exactly (case-sensitive) like `name`.  Inside a path only the head
// is considered, and there a refinement! is bound too.
void bind_name(const Value* block, Context* target, const Symbol* name);
// Object specs: binds every word whose name the target holds or that is spelled (ignoring
// case) like one of the set-words standing directly in the spec (at most 512 of them).
void bind_spec(const Value* block, Context* target);
// The binding of the first bound word met depth first, or null.
Context* first_binding(const Value* block);

// Which nested values a deep copy copies; the rest are shared.
enum CopyMask : uint64_t {
    COPY_BLOCKS = (1ull << T_BLOCK) | (1ull << T_PAREN),
    COPY_PATHS = (1ull << T_PATH) | (1ull << T_SET_PATH) | (1ull << T_GET_PATH) |
                 (1ull << T_LIT_PATH),
    COPY_STRINGS = (1ull << T_STRING) | (1ull << T_FILE) | (1ull << T_URL) | (1ull << T_EMAIL) |
                   (1ull << T_ISSUE) | (1ull << T_TAG) | (1ull << T_BINARY),
};

// Context rebinding applied to word!, set-word! and get-word! cells of a deep copy.
struct Rebind {
    const Context* from[2] = {nullptr, nullptr};
    Context* to[2] = {nullptr, nullptr};
};

// Copies a series value's whole series (from position 0, keeping the value's index) and, inside
// it, every nested value whose type is in `mask`, to any depth; new-line flags are kept.  A
// block that contains itself gives a copy that contains itself.  With `rebind`, words bound to
// a `from` context are bound to the matching `to` context in the copy.
void copy_deep(Value* out, const Value* in, uint64_t mask, const Rebind* rebind = nullptr);

// Deep copy of a block or paren and the blocks, parens and paths inside it, rebinding as given.
inline void rebind_copy(Value* out, const Value* in, const Rebind& rebind) {
    copy_deep(out, in, COPY_BLOCKS | COPY_PATHS, &rebind);
}

}  // namespace vemla
