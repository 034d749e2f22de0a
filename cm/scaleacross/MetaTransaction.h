#ifndef GANTREL_CM_METATRANSACTION_H
#define GANTREL_CM_METATRANSACTION_H

// The scale-across exchange between central managers (command 172, "MetaCmd"): one list of
// orders (main to local) or responses (local to main) per transaction.
//
// Wire: the list in the fast form, end of record; the receiver answers one XDR int (0 accepted,
// -1 refused: this cluster takes no part in scale-across, or the sender is no known peer) and
// ends the record; to a peer of version 180 or lower it ends one more, empty, record.
//
// MetaOutboundTransaction is queued on the peer's central-manager queue and allows three
// retries; a fourth failure reports the peer cluster down. MetaInboundTransaction classifies
// the sender before it reads the list (bytes from a host that is no peer are skipped unread),
// records each element on its step's scale-across record or in the negotiator's
// synchronisation state, waking whoever waits for it, and then answers: the sender's next
// transaction, which may come on another connection, finds the list in effect.

#include "cm/scaleacross/MetaData.h"
#include "model/ContextList.h"
#include "thread/Semaphore.h"
#include "trans/InboundTransAction.h"
#include "trans/OutboundTransAction.h"
#include "util/string.h"

class GnMCluster;

// The part both transactions share: the list, counting references and owning none.
class MetaTransaction {
public:
    ContextList<MetaData> _meta_data_list;
};

// The negotiator's synchronisation state with the main cluster: guarded by the process
// object's _scale_across_lock (the lock of its dispatch-cycle states).
struct ScaleAcrossSynchronization {
    bool _synchronized = false;
    string _synchronized_step_id;  // empty: the dispatch cycle
    bool _synchronize_response_pending = false;

    static ScaleAcrossSynchronization& instance();
};

class MetaOutboundTransaction : public OutboundTransAction, public MetaTransaction {
public:
    MetaOutboundTransaction() : OutboundTransAction(172, GN_STREAM_SOCKET), _transaction_lock(1, 0) {}
    ~MetaOutboundTransaction() override;

    void do_command() override;
    int reInit(int) override;
    // Queues this transaction on the main cluster's central manager; with no main cluster it
    // is released (it is then gone).
    void queueMainCM();
    // A new transaction whose list holds e (the list takes a reference).
    static MetaOutboundTransaction* with(MetaData* e);

    Semaphore _transaction_lock;
    int _retry_count = 0;
    int _retry_limit = 3;
    int _check_acceptance = 0;
};

class MetaInboundTransaction : public InboundTransAction, public MetaTransaction {
public:
    MetaInboundTransaction(GnStream& s, Machine* m) : InboundTransAction(s, m) {}
    ~MetaInboundTransaction() override = default;

    void do_command() override;

private:
    void apply(MetaData* e, GnMCluster* sender);
};

// `inner` wrapped with the step's id for the step's scheduling (the wrapper takes a reference
// on it): an order of the main cluster (MetaOrderForScheduling) or an answer of a local one
// (MetaResponseForScheduling).
template <class Wrapper>
Wrapper* wrapForScheduling(const string& step_id, MetaData* inner) {
    auto* wrapper = new Wrapper;
    wrapper->setMetaData(inner);
    wrapper->_step_id = step_id;
    return wrapper;
}

// "[dispatch cycle]" and "" for an empty step id, else "step " and the id.
void meta_step_text(const string& step_id, const char*& what, const char*& id);

#endif
