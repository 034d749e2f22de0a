/*
 * Counts references to a transaction under its own lock and runs one execution of it, with the
 * thread's current transaction switched to it for the duration.
 */
#include "trans/TransAction.h"

#include <cstdlib>

#include "log/dprintf.h"
#include "thread/Thread.h"
#include "trans/TransactionName.h"

TransAction::TransAction() : _ref_lock(1, 0) {}

TransAction::~TransAction() { _live = 0; }

int TransAction::remoteVersion() { return 203; }

void TransAction::set_thread_control() { Thread::gainControl(); }

int TransAction::get_ref(const char*) {
    _ref_lock.p();
    int n = ++_ref_count;
    _ref_lock.v();
    return n;
}

int TransAction::rel_ref(const char*) {
    _ref_lock.p();
    int n = --_ref_count;
    _ref_lock.v();
    // The tests use the copy n, not _ref_count, because another holder may change the count once
    // the lock is released.
    if (n < 0) std::abort();
    if (n == 0) delete this;
    return n;
}

void TransAction::log_trans_start() {
    int id = commandId();
    dprintfx(D_FULLDEBUG, "Transaction %s (%d) started.\n", transaction_name(static_cast<AllCommands>(id)), id);
}

void TransAction::log_trans_end() {
    int id = commandId();
    dprintfx(D_FULLDEBUG, "Transaction %s (%d) ended, status %d.\n", transaction_name(static_cast<AllCommands>(id)),
             id, status);
}

int TransAction::reExecute() {
    Thread* self = Thread::running();
    TransAction* outer = self->transaction();
    self->set_transaction(this);
    _again = 0;
    set_thread_control();
    log_trans_start();
    do_command();
    log_trans_end();
    // Puts back what the thread was running, so that a transaction executed within another's
    // do_command leaves the outer one current.
    self->set_transaction(outer);
    return _again ? 0 : 1;
}
