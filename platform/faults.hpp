// Fault injection for the I/O layer, for tests: the switch V2_FAULTS makes chosen system calls
// of the file and socket layers fail, so that every caller's handling of a failed open, read,
// write, sync, socket, receive or send can be seen from a script.
//
//   V2_FAULTS=rule[,rule...]     rule: op[@n[+]|%p][=what]
//   op    open, read, write, sync (the file layer); socket, recv, send (TCP and UDP sockets)
//   @n    the n-th call of that kind fails (counted from 1); @n+ that call and every later one;
//   %p    each call fails with probability p percent (V2_FAULTS_SEED picks the sequence);
//         neither: every call fails
//   what  an errno name (ENOSPC, EIO, EINTR, EAGAIN, EMFILE, ENOMEM, EACCES; default EIO), or
//         `short`: a read or write moves only half the bytes asked for (at least one)
//
// Without the variable every check is one predictable branch on a flag read once.
#pragma once

#include <cstddef>

namespace vemla {

enum FaultOp {
    FAULT_OPEN, FAULT_READ, FAULT_WRITE, FAULT_SYNC, FAULT_SOCKET, FAULT_RECV, FAULT_SEND,
    FAULT_OP_COUNT  // ORDER FAULT: the names in faults.cpp follow this order
};

// What an injected fault asks of the call: fail with `error` (a positive errno), or, when
// `error` is 0 and `short_count` is set, go on with fewer bytes.
struct Fault {
    int error = 0;
    bool short_count = false;
};

bool fault_lookup(FaultOp op, Fault* out);

extern bool faults_on;  // set once, at the first look-up, when V2_FAULTS is present

// Whether this call of `op` is to fail; fills `out` when it is.
inline bool fault_hit(FaultOp op, Fault* out) {
    return faults_on && fault_lookup(op, out);
}

// A count of bytes cut as a short transfer does.
inline size_t fault_short(size_t n) { return n > 1 ? n / 2 : n; }

}  // namespace vemla
