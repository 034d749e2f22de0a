#include "cm/preempt/JobStartPreemptCollection.h"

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
