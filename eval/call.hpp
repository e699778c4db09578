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
// The native record of table row `row`, which the caller knows to be the first row named `name`
// (the same record native_from_row makes, without looking the name up in the table).
FunctionRecord* native_from_first_row(int row, Symbol* name);
// Attaches a native record to a row (-1: to none) and works out, once, how the argument vector
// its own spec collects maps onto the layout of the row's compact spec.
void attach_native(FunctionRecord* f, int row);
// A user function from spec and body; `initial` (may be null) seeds the first parameter.
FunctionRecord* make_function(const Value* spec, const Value* body, const Value* initial);
// Collects the arguments of `f` from the block at `pos` and calls it; returns the position
// after the arguments.
int32_t call_with_stream(Value* result, FunctionRecord* f, Series* block, int32_t pos);
// Runs `f` on a ready argument vector laid out by its own spec, `count` cells long.  A native's
// handler then sees the layout of its row's compact spec, `row_slots` cells, each slot the
// vector does not supply none.
void call_function(Value* result, FunctionRecord* f, Value* args, int count);
// Calls a function or native with `n` argument values; every further slot of its argument
// vector (refinements and their arguments) is none, so no handler reads past the vector.  The
// values are copied into a frame of their own: they may be anywhere.
void call_with_values(Value* result, FunctionRecord* f, const Value* values, int n);
// Runs an attached native's handler on a vector already in its row's layout (row_slots cells).
void run_native(Value* result, FunctionRecord* f, Value* args);

// The argument stack: argument vectors and saved frames live here instead of on the heap.
// Only the part in use is scanned by the collector.
extern Value* arg_top;
extern Value* arg_end;
// Called when a frame does not fit: sets the stack up on first use, else raises stack-overflow.
void arg_stack_make_room(int32_t n);

class ArgFrame {
public:
    explicit ArgFrame(int32_t n) : ArgFrame(n, 0) {}  // n cells, all none
    // n cells of which the first `written` are filled by the caller before any use; only the
    // rest start as none.
    ArgFrame(int32_t n, int32_t written) {
        if (n < 0) n = 0;
        if (arg_end - arg_top < n) arg_stack_make_room(n);
        saved_top_ = arg_top;
        cells_ = arg_top;
        for (int32_t i = written < 0 ? 0 : written; i < n; i++) value_clear(cells_ + i);
        arg_top += n;
    }
    ~ArgFrame() { arg_top = saved_top_; }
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
