/*
 * Starts a run class with zeroed counters, compares records by class name for the tree, and clears
 * the scan marks across a whole tree.
 */
#include "cm/model/RunClassRec.h"

#include "cm/model/ClassRec.h"
#include "util/cstr.h"

RunClassRec::RunClassRec(ClassRec* cls)
    : class_rec(cls),
      max(0),
      avail(0),
      preempted_tasks(0),
      count(AMOUNT_USED),
      flags(0),
      run_stamp(0.0),
      defer_stamp(0) {}

const char* RunClassRec::className() const { return class_rec ? class_rec->name : nullptr; }

int runclass_name_compare(void* record, void* key) {
    RunClassRec* r = static_cast<RunClassRec*>(record);
    // A record without a class is compared by a null name, the same answer className() gives.
    return strcmpx(r->class_rec ? r->class_rec->name : nullptr, static_cast<const char*>(key));
}

void reset_runclass_scans(BTree& runclasses) {
    BTreePath<RunClassRec, char> classes(&runclasses);
    SimpleVector<BT_Path::PList> own(0, 5);
    for (void* e = classes.locate_first(own); e; e = classes.locate_next(own)) {
        RunClassRec* rc = static_cast<RunClassRec*>(e);
        rc->run_stamp = 0.0;
        rc->defer_stamp = 0;
        // Only the rescan bit is dropped; other bits in flags survive.
        rc->flags &= ~RunClassRec::RUNCLASS_RESCAN;
    }
}
