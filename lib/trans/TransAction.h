#ifndef GANTREL_TRANS_TRANSACTION_H
#define GANTREL_TRANS_TRANSACTION_H

// TransAction: the base of every request, received (InboundTransAction) or sent
// (OutboundTransAction). It carries its own reference count under its own lock, a status
// word (1 at construction; a handler stores 0 to report failure) and the execution loop that
// the drivers and the machine queues run: one execution is set_thread_control,
// log_trans_start, do_command, log_trans_end.

#include <cstdint>

#include "model/FieldIds.h"
#include "thread/Semaphore.h"
#include "util/Vector.h"

class Element;

typedef uint32_t RouteFlag_t;

class TransAction {
public:
    TransAction();
    virtual ~TransAction();
    TransAction(const TransAction&) = delete;
    TransAction& operator=(const TransAction&) = delete;

    virtual int enableRoute(Element*) { return 1; }
    // The peer's protocol version.
    virtual int remoteVersion();
    // The default: the transaction runs holding the process-wide control.
    virtual void set_thread_control();
    // The field ids the peer asked the objects of the answer to carry; null or empty: every
    // field. The encoders of jobs and steps consult it (a job's steps, a step's nodes).
    virtual Vector<int>* specificationVector() { return nullptr; }
    // Reference count: get_ref adds 1 and returns the new count; rel_ref subtracts 1, aborts
    // below 0 and deletes the transaction at 0. The label names the holder; it is not traced.
    virtual int get_ref(const char* label);
    virtual int rel_ref(const char* label);
    virtual int display_ref() { return _ref_count; }
    virtual RouteFlag_t routeFlag() = 0;
    virtual void do_command() = 0;
    virtual void log_trans_start();
    virtual void log_trans_end();

    // Executes the transaction once; 0 while another execution is wanted (the handler asked
    // for one with executeAgain), non-zero when done.
    int reExecute();
    void executeAgain() { _again = 1; }

    // The command id: the low 24 bits of the route flag.
    int commandId() { return static_cast<int>(routeFlag() & 0xFFFFFFu); }

    // 1 until a handler stores 0 for a failure.
    int status = 1;

protected:
    Semaphore _ref_lock;
    int _ref_count = 0;
    // Library words: the transaction is live; another execution was asked for.
    int _live = 1;
    int _again = 0;
};

#endif
