#include "master/FailoverTransactions.h"

#include "log/dprintf.h"
#include "master/Master.h"
#include "stream/GnStream.h"
#include "thread/Thread.h"
#include "trans/Machine.h"

namespace {

const char kEndOfRecord[] = "bool_t NetStream::endofrecord(bool_t)";

// Ends the record at once; the status of the attempt.
int end_record(OutboundTransAction& t) {
    if (!t.stream) return 0;
    const int rc = t.stream->endofrecord(TRUE) ? 1 : 0;
    dprintfx(D_XDR, "%s, fd = %d.\n", kEndOfRecord, t.stream->get_fd());
    return rc;
}

}  // namespace

void HeartbeatCommandOut::do_command() {
    Machine* m = machine();
    dprintfx(D_FULLDEBUG, "Sending heartbeat to %s.\n", m ? m->name().c_str() : "");
    status = end_record(*this);
}

int HeartbeatCommandOut::reInit(int) {
    // A lost datagram is sent once more on a stream; a stream that fails is given up.
    if (socketType() == GN_DGRAM_SOCKET) {
        if (Machine* m = machine()) m->queueStreamMaster(new HeartbeatCommandOut(command(), GN_STREAM_SOCKET));
    }
    return 0;
}

void RequestCommandOut::do_command() { status = end_record(*this); }

// A record that could not be ended counts as failed, so that the queue tries again.
void RetiringCommandOut::do_command() { status = end_record(*this); }

void NotifyStreamCommandOut::do_command() {
    reached_ = true;
    if (!stream || !stream->route(holder_name)) {
        // Dropped: counted as failed, and not tried again.
        dprintfx(D_ALWAYS, "%s", write_failure_);
        retries_left = 0;
        status = 0;
        return;
    }
    status = end_record(*this);
}

int NotifyStreamCommandOut::reInit(int) {
    if (Master* m = Master::theMaster; m && m->shuttingDown()) {
        dprintfx(D_ALWAYS, "%s: Shutdown in progress, transaction will not be retried.\n", reinit_name_);
        return 0;
    }
    if (to_local_daemon && !reached_) {
        dprintfx(
            D_ALWAYS,
            "%s: the daemon of this machine was not reached; it reads the central manager's name when it starts.\n",
            reinit_name_);
        return 0;
    }
    return retries_left-- > 0 ? 1 : 0;
}

void NotifyStreamCommandOut::set_thread_control() { Thread::loseControl(); }

OutboundTransAction* makeFailoverTransaction(int command, FailoverQueue::Kind kind, const string& holder) {
    switch (kind) {
    case FailoverQueue::HEARTBEAT:
        if (command == 68) return new CMheartbeatCommandOut;
        if (command == 194) return new RESDheartbeatCommandOut;
        if (command == 198) return new RegMgrheartbeatCommandOut;
        break;
    case FailoverQueue::REQUEST:
        if (command == 69) return new CMrequestCommandOut;
        if (command == 195) return new RESDrequestCommandOut;
        if (command == 199) return new RegMgrrequestCommandOut;
        break;
    case FailoverQueue::RETIRING:
        if (command == 70) return new CMretiringCommandOut;
        if (command == 196) return new RESDretiringCommandOut;
        if (command == 200) return new RegMgrretiringCommandOut;
        break;
    case FailoverQueue::NOTICE:
        if (command == 67) return new CMnotifyStreamCommandOut(holder);
        if (command == 193) return new RESDnotifyStreamCommandOut(holder);
        if (command == 189) return new RegMgrnotifyStreamCommandOut(holder);
        break;
    }
    return nullptr;
}
