#include "peers/common/CmOrderInboundTransaction.h"

#include <chrono>
#include <thread>

#include "log/dprintf.h"
#include "peers/common/PeerDaemon.h"
#include "stream/GnStream.h"
#include "trans/Machine.h"
#include "trans/TransactionName.h"

string CmOrderInboundTransaction::orderName() {
    int id = commandId();
    return string(transaction_name(static_cast<AllCommands>(id))) + " (" + string(id) + ")";
}

int CmOrderInboundTransaction::commandFilter() {
    PeerDaemon* daemon = PeerDaemon::thePeerDaemon;
    string why = "the daemon is not running";
    if (daemon && daemon->fromCentralManager(machine, stream->userName(), why)) return 0;
    dprintfx(D_ALWAYS, "Order %s from %s (%s) refused: %s.\n", orderName().c_str(),
             machine ? machine->name().c_str() : "?", stream->getIdentity().c_str(), why.c_str());
    return 1;
}

bool CmOrderInboundTransaction::readBody(string& fields) {
    stream->decode();
    int word = 0;
    if (stream->route(word)) return false;
    fields = "no body fields";
    return true;
}

bool CmOrderInboundTransaction::answerInteger(int value) {
    stream->encode();
    int v = value;
    return stream->route(v) && stream->endofrecord(TRUE);
}

void CmOrderInboundTransaction::do_command() {
    PeerDaemon* daemon = PeerDaemon::thePeerDaemon;
    const int id = commandId();
    const string name = orderName();
    const char* from = machine ? machine->name().c_str() : "?";
    string fields;
    if (!daemon || !readBody(fields)) {
        dprintfx(D_ALWAYS, "Order %s from %s: its body cannot be read; it is not answered and has no effect.\n",
                 name.c_str(), from);
        status = 0;
        return;
    }
    dprintfx(D_ALWAYS, "Order %s from %s: %s.\n", name.c_str(), from, fields.c_str());
    change();

    PeerControls controls = daemon->controls();
    PeerControls::Answer how = controls.answer(id);
    bool ok = true;
    switch (how.kind) {
    case PeerControls::NONE:
        dprintfx(D_ALWAYS, "Order %s is not answered (test control).\n", name.c_str());
        // The connection is closed unanswered, even one that could carry a next order.
        status = 0;
        break;
    case PeerControls::INTEGER:
        dprintfx(D_ALWAYS, "Order %s is answered with the integer %d (test control).\n", name.c_str(), how.value);
        ok = answerInteger(how.value);
        break;
    case PeerControls::LATE:
        dprintfx(D_ALWAYS, "Order %s is answered in %d ms (test control).\n", name.c_str(), how.value);
        std::this_thread::sleep_for(std::chrono::milliseconds(how.value));
        ok = answer();
        break;
    case PeerControls::AS_BUILT: ok = answer(); break;
    }
    if (!ok) {
        dprintfx(D_ALWAYS, "Order %s from %s: the answer could not be sent.\n", name.c_str(), from);
        status = 0;
    }
    taken();
    if (int request = controls.after(id)) {
        dprintfx(D_ALWAYS, "Order %s is followed by request %s (%d) (test control).\n", name.c_str(),
                 transaction_name(static_cast<AllCommands>(request)), request);
        daemon->requestAfterOrder(request);
    }
}
