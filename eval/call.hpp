// Functions and natives: spec parsing, making functions, collecting arguments and calling.
#pragma once

#include "core/value.hpp"
#include "eval/function.hpp"

#include <cstdint>

namespace vemla {

// Fills the parameter tables of a record from a spec block.
void parse_spec(FunctionRecord* f, const Value* spec);
// A native record for a table name and compact spec text (attached to the first row with
// exactly that name, or -1).
FunctionRecord* native_from_row(const char* name, const char* spec_text);
// A user function from spec and body; `initial` (may be null) seeds the first parameter.
FunctionRecord* make_function(const Value* spec, const Value* body, const Value* initial);
// Collects the arguments of `f` from the block at `pos` and calls it; returns the position
// after the arguments.
int32_t call_with_stream(Value* result, FunctionRecord* f, Series* block, int32_t pos);
// Runs `f` on a ready argument vector.
void call_function(Value* result, FunctionRecord* f, Value* args, int count);

// The argument stack: argument vectors and saved frames live here instead of on the heap.
// Only the part in use is scanned by the collector.
class ArgFrame {
public:
    explicit ArgFrame(int32_t n);  // n cells, all none
    ~ArgFrame();
    ArgFrame(const ArgFrame&) = delete;
    ArgFrame& operator=(const ArgFrame&) = delete;
    Value* cells() const { return cells_; }

private:
    Value* cells_;
    Value* saved_top_;
};

// Sets the argument stack up (once, at start-up).
void arg_stack_init();

// Copies a function record (infix registration and cloning share the parameter tables).
FunctionRecord* function_copy(const FunctionRecord* f);

}  // namespace vemla
