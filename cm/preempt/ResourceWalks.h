#ifndef GANTREL_CM_RESOURCEWALKS_H
#define GANTREL_CM_RESOURCEWALKS_H

// The walks over the central manager's resource objects that the preemption tracker and its
// printers share: a machine's run classes and a resource list in their order, a record tree
// under its path's lock, and the tasks one node runs on one machine. None of them takes a lock
// but forEachRecordIn; the caller holds what guards the objects walked.

#include "cm/model/RunClassRec.h"
#include "cm/model/cmMachine.h"
#include "job/GnResource.h"
#include "job/GnResourceList.h"
#include "job/Node.h"
#include "job/NodeMachineUsage.h"
#include "thread/Semaphore.h"
#include "util/BTree.h"
#include "util/SimpleVector.h"

// fn(run class) for each run-class record of the machine, in key order.
// A plain path with a list of its own: the walk runs for every machine each time a virtual
// space is added, and a BTreePath makes a lock it does not need here.
template <class F>
void forEachRunClass(cmMachine* m, F fn) {
    BT_Path walk(&m->runClasses());
    SimpleVector<BT_Path::PList> list(0, 5);
    for (RunClassRec* rc = static_cast<RunClassRec*>(walk.locate_first(list)); rc;
         rc = static_cast<RunClassRec*>(walk.locate_next(list)))
        fn(rc);
}

// fn(resource) for each resource of the list, in list order.
template <class F>
void forEachResource(GnResourceList& list, F fn) {
    UiLink<GnResource>* c = nullptr;
    for (GnResource* r = list.getFirstResource(c); r; r = list.getNextResource(c)) fn(r);
}

// Walks a record tree under its path's lock held for reading, with a path list of its own.
template <class Rec, class F>
void forEachRecordIn(BTreePath<Rec, char>& path, const char* caller, const char* lockName, F fn) {
    LockedScope hold(*path.current_lock, caller, lockName, LockedScope::Read);
    SimpleVector<BT_Path::PList> own(0, 5);
    for (Rec* r = static_cast<Rec*>(path.locate_first(own)); r; r = static_cast<Rec*>(path.locate_next(own))) fn(r);
}

// The tasks a node runs on one machine: the usage's count times the node's initiators of mode 0.
inline int tasksOn(Node* node, NodeMachineUsage* usage) {
    return (usage ? usage->count() : 0) * node->initiatorCount(0);
}

#endif
