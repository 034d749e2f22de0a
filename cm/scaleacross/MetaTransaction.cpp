/*
 * Sends and receives lists of scale-across orders and responses between central managers and puts
 * a received list into effect. Outbound, do_command writes the list and waits for the peer's
 * integer answer, while reInit counts the tries and reports the peer cluster down once they are
 * used up. Inbound, do_command looks up the sender, reads or skips the list, passes each element
 * to apply and answers last. apply chooses by the element's class and either posts on a step's own
 * states or changes the one synchronisation state shared by the process. The dispatch cycle's lock
 * guards that state, the step's lock guards its record, and apply never holds both at once.
 */
#include "cm/scaleacross/MetaTransaction.h"

#include "cm/model/ScaleAcrossStepData.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmStep.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnMCluster.h"
#include "log/dprintf.h"
#include "model/TypeCodes.h"
#include "stream/GnStream.h"
#include "trans/GnNetProcess.h"
#include "trans/Machine.h"

namespace {

const char kClearLabel[] = "void ContextList<Object>::clearList() [with Object = MetaData]";
const char kInboundFn[] = "virtual void MetaInboundTransaction::do_command()";

// This cluster's role, tested afresh: 1 main, 2 local, 0 neither or no record.
int own_role() {
    GnCluster* c = GnConfig::this_cluster;
    if (!c || !c->scale_across) return 0;
    GnMCluster* own = c->getMCluster();
    if (!own) return 0;
    // Flag 1 is tested first, so a cluster with both flags set counts as main.
    int role = own->flagIsSet(1) ? 1 : own->flagIsSet(2) ? 2 : 0;
    own->rel_ref(kInboundFn);
    return role;
}

// The name of the element's class in the log lines: that of its type id (Context's own
// type_name names the base class alone).
const char* meta_type_name(const MetaData* e) { return type_to_string(e->sub_type()); }

// A non-null result carries a reference that the caller must give back with rel_ref. Null covers
// four cases alike: no process object, an empty id, an unknown step, and a step without a
// scale-across record.
cmStep* find_scale_across_step(const string& id) {
    if (!cmShared::thecm || id.empty()) return nullptr;
    dprintfx(D_LOCK, "%s: Attempting to acquire read lock for global_steppath\n", kInboundFn);
    cmStep* step = cmShared::thecm->find_step(id, kInboundFn);
    dprintfx(D_LOCK, "%s: Acquired, and released read lock for global_steppath\n", kInboundFn);
    if (step && !step->_scale_across_step_data) {
        // The caller will see null and so cannot release the step; the reference from find_step
        // has to be given back here.
        step->rel_ref(kInboundFn);
        step = nullptr;
    }
    return step;
}

void log_non_existing(MetaData* e, GnMCluster* sender) {
    dprintfx(D_FULLDEBUG, "SA: receive %s for non-existing step %s from %s\n", meta_type_name(e), e->_step_id.c_str(),
             sender->name().c_str());
}

// The step that the synchronisation was on is let go: its order timer is cancelled and its
// order states posted, so that whoever waits on them goes on; the caller's reference on the
// step (from find_scale_across_step) is given back.
void release_synchronized_step(cmStep* previous, const string& previous_id, const char* fn) {
    // Takes the step's lock itself, so it must be entered without it. Both callers have also let
    // go of the dispatch cycle's lock by then.
    gn_lock_write(previous->_scale_across_lock, fn, "_scale_across_lock");
    ScaleAcrossClusterStates& states = previous->getScaleAcross()._order_states;
    states.timer.cancel();
    dprintfx(D_FULLDEBUG, "SA: Timer canceled for %s.\n", previous_id.c_str());
    states.post(nullptr);
    gn_lock_release(previous->_scale_across_lock, fn, "_scale_across_lock");
    previous->rel_ref(fn);
}

}  // namespace

// For a non-empty step id, the returned id points into step_id's own buffer, so it is valid only
// while that string lives unchanged.
void meta_step_text(const string& step_id, const char*& what, const char*& id) {
    if (step_id.empty()) {
        what = "[dispatch cycle]";
        id = "";
    } else {
        what = "step ";
        id = step_id.c_str();
    }
}

ScaleAcrossSynchronization& ScaleAcrossSynchronization::instance() {
    // Built on the first call and shared by all inbound transactions. The language makes the
    // construction thread-safe, but not later access to the members, which needs the dispatch
    // cycle's lock.
    static ScaleAcrossSynchronization state;
    return state;
}

// ---------------------------------------------------------------------------------------------
// MetaOutboundTransaction

MetaOutboundTransaction::~MetaOutboundTransaction() { _meta_data_list.clearList(); }

void MetaOutboundTransaction::do_command() {
    static const char fn[] = "virtual void MetaOutboundTransaction::do_command()";
    // Held until the end of the method, so also during the wait for the peer's answer.
    gn_lock_read(_transaction_lock, fn, "MetaOutboundTransaction");
    stream->encode();
    status = _meta_data_list.routeFastPath(*stream);
    if (!status) dprintfx(D_FULLDEBUG, "%s: unable to send the MetaData ContextList\n", fn);
    if (status) {
        status = stream->endofrecord(TRUE);
        if (!status) dprintfx(D_FULLDEBUG, "%s: unable to send endofrecord\n", fn);
    }
    int ack = 0;
    // The stream turns to reading only when the list and its record end both went out; after a
    // failed send no answer is awaited.
    if (status) {
        stream->decode();
        // The answer is the peer's next record: move to it, read the integer, skip the rest.
        status = stream->skiprecord() && stream->route(ack) ? stream->skiprecord() : 0;
        if (!status) dprintfx(D_FULLDEBUG, "%s: unable to receive ack for MetaData ContextList\n", fn);
    }
    // A peer at version 180 ends one more empty record, which is consumed here, and its ack value
    // is not examined. From 181 on there is no such record, and the ack is tested instead.
    if (remoteVersion() <= 180) {
        if (status) {
            status = stream->skiprecord();
            if (!status) dprintfx(D_FULLDEBUG, "%s: unable to send skiprecord\n", fn);
        }
    } else if (status && _check_acceptance && ack == -1) {
        // A refusal becomes a failure only where _check_acceptance was set. With its default of 0,
        // an ack of -1 leaves status as it is and the transaction counts as sent.
        dprintfx(D_ALWAYS, "SA: Receiving cluster was unable to accept the transaction.\n");
        status = 0;
    }
    if (status && dprintf_flag_is_set(D_FULLDEBUG)) {
        UiList<MetaData>::cursor_t c = nullptr;
        for (MetaData* e = _meta_data_list._list.next(c); e; e = _meta_data_list._list.next(c)) {
            const char *what, *id;
            meta_step_text(e->_step_id, what, id);
            dprintfx(D_FULLDEBUG, "SA: MetaOutboundTransaction: sent %s for %s%s\n", meta_type_name(e), what, id);
        }
    }
    if (!status) dprintfx(D_ALWAYS, "SA: Could not send the MetaOutboundTransaction\n");
    gn_lock_release(_transaction_lock, fn, "MetaOutboundTransaction");
}

int MetaOutboundTransaction::reInit(int) {
    static const char fn[] = "virtual OutboundTransAction::_reinit_rc MetaOutboundTransaction::reInit(int)";
    // The count is raised before the comparison: with a limit of 3, the first three calls see 1, 2
    // and 3 and return 1, while the fourth sees 4, falls through and returns 0.
    if (++_retry_count <= _retry_limit) return 1;
    Machine* m = machine();
    const string host = m ? m->name() : string();
    dprintfx(D_ALWAYS, "%s: Could not send MetaOutboundTransaction to CM on %s.\n", fn, host.c_str());
    // The lookup is by the peer machine's name, which is empty when there is no machine. A cluster
    // that is found comes with a reference, given back below after the thread has been started.
    GnMCluster* peer = GnConfig::this_cluster ? GnConfig::this_cluster->getRemoteCluster(host.c_str()) : nullptr;
    if (peer) {
        if (cmShared::thecm) cmShared::thecm->netProcess().startClusterDownThread(peer);
        peer->rel_ref(fn);
    }
    return 0;
}

MetaOutboundTransaction* MetaOutboundTransaction::with(MetaData* e) {
    auto* t = new MetaOutboundTransaction;
    UiLink<MetaData>* at = nullptr;
    t->_meta_data_list.insert_last(e, at);
    return t;
}

void MetaOutboundTransaction::queueMainCM() {
    static const char fn[] = "void MetaOutboundTransaction::queueMainCM()";
    // The reference on the own cluster is kept to the end of the method, because the peer picked
    // below comes from its list without a reference of its own.
    GnMCluster* own = GnConfig::this_cluster ? GnConfig::this_cluster->getMCluster() : nullptr;
    GnMCluster* main = nullptr;
    if (own) {
        for (GnMCluster* peer : own->peers()) {
            if (peer->flags & 1) {
                main = peer;
                break;
            }
        }
    }
    if (main) {
        // The reference held across the queuing is given back once the queue has the
        // transaction; the queue keeps its own.
        main->get_ref(fn);
        main->queueCM(this);
        main->rel_ref(fn);
    } else {
        // Nothing will ever send this transaction: release it (it deletes itself at zero).
        get_ref(fn);
        // The get and release pair takes the count from zero to one and back, which triggers the
        // deletion; no member may be touched after this.
        rel_ref(fn);
    }
    if (own) own->rel_ref(fn);
}

// ---------------------------------------------------------------------------------------------
// MetaInboundTransaction

void MetaInboundTransaction::do_command() {
    // Two results run side by side: status tells whether the stream still works, ack whether the
    // sender is accepted. A refused sender therefore still gets its answer as long as the stream
    // holds.
    const char* fn = kInboundFn;
    stream->decode();
    dprintfx(D_COMMAND, "@@@ MetaCmd\n");

    // The sender is classified before its bytes are read: a list from a host that is no peer
    // is skipped unread, so that no object of any type is built from it.
    GnCluster* self = GnConfig::this_cluster;
    // Stays null exactly when ack becomes -1, so the code below may use sender without a test
    // wherever ack is 0.
    GnMCluster* sender = nullptr;
    int ack = 0;
    if (!self || !self->scale_across) {
        dprintfx(D_ALWAYS, "SA: MetaInboundTransaction(): ERROR - Non-scale-across cluster does not accept MetaTransactions.\n");
        ack = -1;
    } else {
        const string host = machine ? machine->name() : string();
        sender = self->getRemoteCluster(host.c_str());
        if (!sender) {
            dprintfx(D_ALWAYS, "SA: MetaInboundTransaction(): ERROR - can not locate cluster with CM machine %s\n",
                     host.c_str());
            ack = -1;
        }
    }

    if (status) {
        if (ack == 0) {
            status = _meta_data_list.routeFastPath(*stream);
            if (!status) dprintfx(D_FULLDEBUG, "%s: unable to receive the MetaData ContextList\n", fn);
        } else {
            // The refused list must still be passed over, so that the stream is at a record
            // boundary when the answer is written.
            status = stream->skiprecord();
        }
    }
    // The list is applied before the answer goes: the sender sends its next transaction once it
    // has the answer, maybe on another connection that another thread serves, and an order
    // applied after the next one (a start order after the next step's synchronisation) would be
    // refused as out of turn and lost.
    if (status && ack == 0) {
        // A peer whose flag 4 is not set gets its cluster-up thread started before its elements
        // are applied.
        if (!sender->flagIsSet(4) && cmShared::thecm) cmShared::thecm->netProcess().startClusterUpThread(sender);
        UiList<MetaData>::cursor_t c = nullptr;
        for (MetaData* e = _meta_data_list._list.next(c); e; e = _meta_data_list._list.next(c)) apply(e, sender);
    }
    if (status) {
        stream->encode();
        status = stream->route(ack);
        if (status) status = stream->endofrecord(TRUE);
        if (!status) dprintfx(D_FULLDEBUG, "%s: unable to send the ack for the MetaInboundTransaction\n", fn);
    }
    if (status && ack == 0 && remoteVersion() <= 180) {
        status = stream->endofrecord(TRUE);
        if (!status) dprintfx(D_FULLDEBUG, "%s: unable to send endofrecord\n", fn);
    }
    // A refusal ends as a failed transaction here, even when the -1 was delivered without trouble.
    if (ack == -1) status = 0;
    // If only the answer failed, the elements have already been applied and stay in effect. Inner
    // objects kept on a step survive the clearing because apply took a reference on them.
    if (!status) _meta_data_list.clearList();
    // Given back only now, since apply uses sender for each element.
    if (sender) sender->rel_ref(fn);
}

// Returns nothing, so an element that is ignored here does not change the ack: the sender is still
// answered with 0. Only the sender check in do_command leads to -1.
void MetaInboundTransaction::apply(MetaData* e, GnMCluster* sender) {
    const char* fn = kInboundFn;
    const string step_id = e->_step_id;
    if (dprintf_flag_is_set(D_FULLDEBUG)) {
        const char *what, *id;
        meta_step_text(step_id, what, id);
        dprintfx(D_FULLDEBUG, "SA: MetaInboundTransaction: receive %s for %s%s from cluster %s\n", meta_type_name(e),
                 what, id, sender->name().c_str());
    }
    // Role 0 passes both tests below; only a cluster marked main or local turns away elements
    // meant for the other side.
    const int role = own_role();
    if (role == 1 && dynamic_cast<MetaOrder*>(e)) {
        dprintfx(D_ALWAYS, "SA: MetaInboundTransaction(): ERROR - MAIN does not accept MetaOrders.\n");
        return;
    }
    if (role == 2 && dynamic_cast<MetaResponse*>(e)) {
        dprintfx(D_ALWAYS, "SA: MetaInboundTransaction(): ERROR - LOCAL does not accept MetaResponses.\n");
        return;
    }
    cmShared* thecm = cmShared::thecm;
    if (!thecm) return;
    ScaleAcrossClusterStates& cycle = thecm->dispatchCycleStates();
    Semaphore& sa_lock = cycle.lock;
    ScaleAcrossSynchronization& sync = ScaleAcrossSynchronization::instance();
    GnCluster* self = GnConfig::this_cluster;
    const int timeout = self ? self->scale_across_timeout : 0;

    if (dynamic_cast<MetaResponseStepArrived*>(e)) {
        cmStep* step = find_scale_across_step(step_id);
        if (!step) return log_non_existing(e, sender);
        gn_lock_write(step->_scale_across_lock, fn, "_scale_across_lock");
        // Posted in the sender's name under the step's lock, since the arrival states belong to
        // the step's record.
        step->getScaleAcross()._arrival_states.post(sender);
        gn_lock_release(step->_scale_across_lock, fn, "_scale_across_lock");
        step->rel_ref(fn);
        if (self && self->negotiator_interval > 0) thecm->postDispatchEvent();
        return;
    }

    // Orders and responses share one path, because both need the same synchronisation check and
    // both store their inner object on the step. They differ only in the name under which the
    // states are posted.
    auto* order_fs = dynamic_cast<MetaOrderForScheduling*>(e);
    auto* response_fs = dynamic_cast<MetaResponseForScheduling*>(e);
    if (order_fs || response_fs) {
        bool ok = false;
        gn_lock_read(sa_lock, fn, "_scale_across_lock");
        // The request passes only if its id equals the synchronised step. While synchronised on
        // step A, a request for A is accepted, one for B is ignored, and while on the dispatch
        // cycle any step is ignored.
        if (step_id.empty())
            dprintfx(D_SCHED, "%s: ERROR - receive ForScheduling request but no step id received. Request ignored.\n", fn);
        else if (!sync._synchronized)
            dprintfx(D_SCHED, "%s: ERROR - receive ForScheduling request for step %s but not synchronized. Request ignored.\n",
                     fn, step_id.c_str());
        else if (sync._synchronized_step_id.empty())
            dprintfx(D_SCHED,
                     "%s: ERROR - receive ForScheduling request for step %s but synchronized on [dispatch cycle]. Request ignored.\n",
                     fn, step_id.c_str());
        else if (sync._synchronized_step_id != step_id)
            dprintfx(D_SCHED,
                     "%s: ERROR - receive ForScheduling request for step %s but synchronized on different step %s. Request ignored.\n",
                     fn, step_id.c_str(), sync._synchronized_step_id.c_str());
        else
            ok = true;
        // Released before the step is looked up and locked, which keeps the two locks from being
        // nested.
        gn_lock_release(sa_lock, fn, "_scale_across_lock");
        if (!ok) return;
        cmStep* step = find_scale_across_step(step_id);
        if (!step) return log_non_existing(e, sender);
        gn_lock_write(step->_scale_across_lock, fn, "_scale_across_lock");
        ScaleAcrossStepData& data = step->getScaleAcross();
        MetaData* inner = order_fs ? order_fs->_meta_data : response_fs->_meta_data;
        if (inner) {
            inner->setSourceCluster(sender);
            // The step's record outlives this transaction's list, so it needs a reference of its
            // own; the record's destructor gives it back.
            inner->get_ref(fn);
            data._received_meta_data.push_back(inner);
        }
        // Posted even when there was no inner object, so a waiter is woken by an empty message
        // too. A response names its sender; an order passes null.
        data._order_states.post(order_fs ? nullptr : sender);
        gn_lock_release(step->_scale_across_lock, fn, "_scale_across_lock");
        step->rel_ref(fn);
        return;
    }

    if (dynamic_cast<MetaOrderSynchronize*>(e)) {
        gn_lock_read(sa_lock, fn, "_scale_across_lock");
        // A step can be synchronised only after the dispatch cycle was: an order with an empty id
        // sets _synchronized first, and only then is an order for step A let through.
        const bool refused = !step_id.empty() && !sync._synchronized;
        // Copied under the lock because the branches below overwrite the id, while the step it
        // names must still be released afterwards.
        const string previous_id = sync._synchronized_step_id;
        gn_lock_release(sa_lock, fn, "_scale_across_lock");
        if (refused) {
            dprintfx(D_SCHED,
                     "%s: ERROR - synchronization on step %s requested, but no general synchonization established. Ignoring request.\n",
                     fn, step_id.c_str());
            return;
        }
        cmStep* step = step_id.empty() ? nullptr : find_scale_across_step(step_id);
        cmStep* previous = previous_id.empty() ? nullptr : find_scale_across_step(previous_id);
        if (step_id.empty()) {
            dprintfx(D_SCHED, "SA: synchronization requested on [dispatch cycle]\n");
            gn_lock_write(sa_lock, fn, "_scale_across_lock");
            sync._synchronize_response_pending = true;
            sync._synchronized = true;
            sync._synchronized_step_id.clear();
            // The timeout is configured in seconds and scaled by 1000 for the timer: 30 becomes
            // 30000.
            cycle.timer.enable(timeout * 1000, &cycle.event);
            dprintfx(D_FULLDEBUG, "SA: Timer started for %s. Will timeout in %d seconds\n", "[dispatch cycle]", timeout);
            gn_lock_release(sa_lock, fn, "_scale_across_lock");
        } else if (!step) {
            log_non_existing(e, sender);
        } else {
            dprintfx(D_SCHED, "SA: synchronization requested on step %s\n", step_id.c_str());
            gn_lock_write(sa_lock, fn, "_scale_across_lock");
            sync._synchronize_response_pending = true;
            sync._synchronized = true;
            sync._synchronized_step_id = step_id;
            // The shared state is complete and its lock free before the step's lock is taken to
            // start the step's own timer.
            gn_lock_release(sa_lock, fn, "_scale_across_lock");
            gn_lock_write(step->_scale_across_lock, fn, "_scale_across_lock");
            ScaleAcrossClusterStates& states = step->getScaleAcross()._order_states;
            states.timer.enable(timeout * 1000, &states.event);
            dprintfx(D_FULLDEBUG, "SA: Timer started for %s. Will timeout in %d seconds\n", step_id.c_str(), timeout);
            gn_lock_release(step->_scale_across_lock, fn, "_scale_across_lock");
            step->rel_ref(fn);
        }
        if (previous) {
            dprintfx(D_SCHED, "SA: unsynchronize the dispatch cycle on step %s, keep synchronization on step %s\n",
                     previous_id.c_str(), step_id.c_str());
            release_synchronized_step(previous, previous_id, fn);
        }
        // Posted after the state has been updated, so whoever wakes on the dispatch cycle finds
        // the new synchronisation.
        gn_lock_write(sa_lock, fn, "_scale_across_lock");
        cycle.post(nullptr);
        gn_lock_release(sa_lock, fn, "_scale_across_lock");
        if (step_id.empty()) {
            // The flag is set before the negotiator thread is tapped, so that the thread finds it
            // on waking. A synchronisation on a step does not start this.
            thecm->work_flag = 1;
            thecm->tapNegotiatorThread();
        }
        return;
    }

    if (dynamic_cast<MetaOrderUnSynchronize*>(e)) {
        gn_lock_read(sa_lock, fn, "_scale_across_lock");
        // Must be read before the state is cleared below; otherwise the step whose timer and
        // waiters need releasing could no longer be found.
        const string previous_id = sync._synchronized_step_id;
        gn_lock_release(sa_lock, fn, "_scale_across_lock");
        cmStep* previous = previous_id.empty() ? nullptr : find_scale_across_step(previous_id);
        gn_lock_write(sa_lock, fn, "_scale_across_lock");
        sync._synchronize_response_pending = false;
        sync._synchronized = false;
        sync._synchronized_step_id.clear();
        gn_lock_release(sa_lock, fn, "_scale_across_lock");
        // Null also when the id names a step that can no longer be found; there is then no step
        // timer to cancel, and only the dispatch cycle is released.
        if (!previous) {
            dprintfx(D_SCHED, "SA: unsynchronize the [dispatch cycle]\n");
        } else {
            dprintfx(D_SCHED, "SA: unsynchronize the step %s\n", previous_id.c_str());
            release_synchronized_step(previous, previous_id, fn);
        }
        gn_lock_write(sa_lock, fn, "_scale_across_lock");
        // Cancelled before the post and under the same lock hold.
        cycle.timer.cancel();
        dprintfx(D_FULLDEBUG, "SA: Timer canceled for %s.\n", "[dispatch cycle]");
        cycle.post(nullptr);
        gn_lock_release(sa_lock, fn, "_scale_across_lock");
        return;
    }

    if (dynamic_cast<MetaResponseSynchronize*>(e)) {
        gn_lock_write(sa_lock, fn, "_scale_across_lock");
        // Counts the answer for this sender on the dispatch cycle's states; the synchronisation
        // state itself is not touched.
        cycle.post(sender);
        gn_lock_release(sa_lock, fn, "_scale_across_lock");
        return;
    }

    // Reached by an element whose class matches none of the branches above; it is logged and
    // otherwise ignored.
    dprintfx(D_FULLDEBUG, "SA: receive unkown MetaInboundTransaction\n");
}
