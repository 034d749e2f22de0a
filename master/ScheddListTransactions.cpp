/*
 * Carries the active schedd list over the network in both directions. The outbound transaction
 * asks the central manager, gathers machine references and hands them to Master::setActiveSchedds.
 * The inbound one answers with the names that Master::getActivePublicSchedds picks from that list.
 * A broken answer releases the references gathered so far and leaves the master's list alone.
 */
#include "master/ScheddListTransactions.h"

#include "job/GnMachine.h"
#include "log/dprintf.h"
#include "master/Master.h"
#include "model/Element.h"
#include "model/TypeCodes.h"
#include "stream/GnStream.h"
#include "trans/Machine.h"
#include "util/SimpleVector.h"
#include "util/Vector.h"

namespace {

// Gives back the references a list of machines holds.
void release_all(SimpleVector<GnMachine*>& found) {
    for (int i = 0; i < found.size(); ++i)
        if (found[i]) found[i]->rel_ref("virtual void GetActiveScheddsOutboundTransaction::do_command()");
    found.clear();
}

}  // namespace

void GetActiveScheddsOutboundTransaction::do_command() {
    if (!stream) {
        status = 0;
        return;
    }
    // Closing the empty record sends the request; the stream is then switched to decoding for the
    // answer.
    status = stream->endofrecord(TRUE) ? 1 : 0;
    if (!status) {
        dprintfx(D_ALWAYS, "Unable to send endofrecord to central manager for active schedd request.\n");
        return;
    }
    dprintfx(D_FULLDEBUG, "Requesting list of active schedds from central manager.\n");
    stream->decode();
    SimpleVector<GnMachine*> found(0, 5);
    // The answer is the central manager's next record.
    bool started = stream->skiprecord();
    for (;;) {
        Element* e = nullptr;
        // If no record could be started, the decode is skipped and the failure path below is
        // taken.
        status = started && Element::route_decode(*stream, e) ? 1 : 0;
        if (!status || !e) {
            status = 0;
            dprintfx(D_ALWAYS, "Unable to receive active schedd name from central manager.\n");
            release_all(found);
            return;
        }
        // An integer element marks the end of the names; its value is not read.
        if (e->type() == GN_INTEGER) {
            e->deallocate();
            break;
        }
        string name;
        e->to_string(name);
        e->deallocate();
        // A machine found here comes with a reference, which passes to found or is dropped if it
        // is not a GnMachine.
        Machine* m = Machine::find_machine(name.c_str(), 1);
        if (!m) continue;
        auto* g = dynamic_cast<GnMachine*>(m);
        if (g)
            found.insert(g);
        else
            m->rel_ref("virtual void GetActiveScheddsOutboundTransaction::do_command()");
    }
    stream->skiprecord();
    // An answer without usable names does not replace the list, so the master keeps its previous
    // one.
    if (found.size() > 0) {
        dprintfx(D_FULLDEBUG, "Received %d active schedds from central manager.\n", found.size());
        Master::theMaster->setActiveSchedds(found);
    }
    release_all(found);
}

void GetScheddListInboundTransaction::do_command() {
    Vector<string>* names = Master::theMaster->getActivePublicSchedds();
    dprintfx(D_COMMAND, "@@@ GetScheddListTx\n");
    stream->encode();
    Element* array = Element::allocate_array(GN_STRING, names);
    status = array->route(*stream) ? 1 : 0;
    if (status) status = stream->endofrecord(TRUE) ? 1 : 0;
    // The names and the array are released only after the route, whether or not it succeeded.
    delete names;
    array->deallocate();
}
