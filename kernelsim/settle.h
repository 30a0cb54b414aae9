// What the interposed kernel requests (quotactl, the btrfs ioctls) share: the
// answer of a simulated request, and how every request is settled and logged.
#ifndef KSIM_SETTLE_H
#define KSIM_SETTLE_H

#include <errno.h>

#include <string>

#include "kernelsim.h"
#include "state.h"

namespace ksim {

// The answer to a request with a simulated target.
struct Answer {
    int result = 0;        // 0 or -errno
    bool changed = false;  // the state is to be written back
};

// The answer that fails with err.
inline Answer Failed(int err) {
    Answer a;
    a.result = -err;
    return a;
}

// Settles one intercepted request that req describes, with txn holding the
// lock of the state file at path. A fault set for req.cmd fails it; a request
// with a simulated target (ours) is answered by simulate(), which returns an
// Answer; any other goes to the kernel through real(), whose result it returns.
// Each way is logged with its route and outcome. A simulated request that
// succeeds leaves errno as the caller had it (caller_errno).
template <typename Simulate, typename Real>
int Settle(StateTxn &txn, const std::string &path, ksim_request &req, bool ours,
           int caller_errno, Simulate simulate, Real real) {
    bool skipped = false;
    int fault = txn.state().TakeFault(req.cmd, ours, &skipped);
    if (fault != 0) {
        req.route = KSIM_ROUTE_FAULTED;
        req.result = -1;
        req.err = fault;
        txn.Commit();
        txn.Log(req);
        errno = fault;
        return -1;
    }
    if (ours) {
        Answer a = simulate();
        if (a.changed || skipped) txn.Commit();
        req.route = KSIM_ROUTE_SIMULATED;
        req.result = a.result == 0 ? 0 : -1;
        req.err = a.result == 0 ? 0 : -a.result;
        txn.Log(req);
        if (a.result != 0) {
            errno = -a.result;
            return -1;
        }
        errno = caller_errno;
        return 0;
    }
    // Not ours: the kernel answers, without our lock held meanwhile.
    if (skipped) txn.Commit();
    txn.End();
    errno = caller_errno;
    int result = real();
    int err = errno;
    req.route = KSIM_ROUTE_PASSED;
    req.result = result;
    req.err = result == 0 ? 0 : err;
    StateTxn log;
    if (log.Begin(path, false) == 0) log.Log(req);
    errno = err;
    return result;
}

}  // namespace ksim

#endif
