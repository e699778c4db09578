// The arithmetic engine: the six binary operations over integer!, decimal!, money!, pair!,
// tuple!, char!, time! and date!.  The operator natives (+ - * / // **), the `for` loop's step
// and everything else that adds or multiplies values goes through arith_compute.
#pragma once

#include "core/value.hpp"

#include <cstdint>

namespace vemla {

// ORDER ARITHOP: arith_op_name follows this order.
enum class ArithOp : uint32_t { Add, Subtract, Multiply, Divide, Remainder, Power };

// "add", "subtract", "multiply", "divide", "remainder", "power".
const char* arith_op_name(ArithOp op);

// The general engine: every pair of datatypes and every operator.  Raises cannot-use (the
// operator's name and a datatype name), divide-by-zero, or out-of-range (the result datatype's
// name) when a money!, pair!, time! or date! result cannot be represented.  result may be the
// same cell as either operand.
void arith_general(Value* result, const Value* value1, const Value* value2, ArithOp op);

// value1 op value2 into result.  Integer addition, subtraction and multiplication, the inner
// loop of most programs, are done here inline (wrapping, through unsigned arithmetic); every
// other case goes to the general engine.
inline void arith_compute(Value* result, const Value* value1, const Value* value2, ArithOp op) {
    if (value1->type == T_INTEGER && value2->type == T_INTEGER) {
        const uint64_t a = static_cast<uint64_t>(value1->p.integer);
        const uint64_t b = static_cast<uint64_t>(value2->p.integer);
        switch (op) {
        case ArithOp::Add: value_integer(result, static_cast<int64_t>(a + b)); return;
        case ArithOp::Subtract: value_integer(result, static_cast<int64_t>(a - b)); return;
        case ArithOp::Multiply: value_integer(result, static_cast<int64_t>(a * b)); return;
        default: break;
        }
    }
    arith_general(result, value1, value2, op);
}

}  // namespace vemla
