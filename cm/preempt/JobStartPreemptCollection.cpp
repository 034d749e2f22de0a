#include "cm/preempt/JobStartPreemptCollection.h"

#include <functional>
#include <mutex>

#include "cm/model/cmStep.h"

JobStartPreemptCollection* JobStartPreemptCollection::me = nullptr;

namespace {
// Guards the making of the collection and every read of `me` through the two accessors.
std::mutex& creation_mutex() {
    static std::mutex m;
    return m;
}
}  // namespace

JobStartPreemptCollection::JobStartPreemptCollection() = default;

JobStartPreemptCollection* JobStartPreemptCollection::theInstance() {
    std::lock_guard<std::mutex> hold(creation_mutex());
    if (!me) me = new JobStartPreemptCollection;
    return me;
}

JobStartPreemptCollection* JobStartPreemptCollection::existing() {
    std::lock_guard<std::mutex> hold(creation_mutex());
    return me;
}

void JobStartPreemptCollection::forgetScheduler(Hard* scheduler) {
    JobStartPreemptCollection* c = existing();
    if (c && c->scheduler == scheduler) c->scheduler = nullptr;
}

void JobStartPreemptCollection::startSuccessEventHandler(cmStep*) {}

JobStartPreemptCollection::position_t JobStartPreemptCollection::terminateSuccessEventHandler(cmStep*) {
    return startingList.end();
}

// Every place the stand-in above answers is the end, where there is nothing to follow up.
void JobStartPreemptCollection::postTerminateSuccessEventHandler(cmStep*, position_t) {}

void JobStartPreemptCollection::preemptSuccessEventHandler(cmStep*) {}

int JobStartPreemptCollection::buildPreemptWaitList(cmStep* step) {
    step->preempt_wait_list.clear();
    step->wait_list_current = true;
    return 0;
}

bool lt_pp_container_p::operator()(const PreemptPendingCMStepContainer* a,
                                   const PreemptPendingCMStepContainer* b) const {
    // The whole address: two steps whose addresses share their low 32 bits stay apart.
    return std::less<const cmStep*>()(a->step, b->step);
}

bool PreemptPendingCMStepContainer::isPreemptable() const {
    return step && (step->state_code == Step::RUNNING || step->state_code == Step::PENDING);
}

JobStartPreemptCollection::pending_t JobStartPreemptCollection::findPreemptPendingStep(cmStep* step) {
    PreemptPendingCMStepContainer key(step, startingList.end(), 0);
    return preemptPendingSet.find(&key);
}

JobStartPreemptCollection::pending_t JobStartPreemptCollection::findPreemptPendingStep(
    PreemptPendingCMStepContainer* record) {
    return record ? findPreemptPendingStep(record->step) : preemptPendingSet.end();
}

JobStartPreemptCollection::pending_t JobStartPreemptCollection::getPreemptPendingCMStepContainer(cmStep* step) {
    pending_t at = findPreemptPendingStep(step);
    if (at != preemptPendingSet.end()) return at;
    return preemptPendingSet.insert(new PreemptPendingCMStepContainer(step, startingList.end(), 0)).first;
}
