#ifndef GANTREL_CONFIG_GNREGION_H
#define GANTREL_CONFIG_GNREGION_H

// GnRegion: one region of the local cluster, a group of machines served by a region manager.
// A machine belongs to the region its machine stanza names ("region = east"); the region's
// manager candidates are the global keyword REGION_MANAGER_LIST[<region>], primary first. The
// cluster record holds one GnRegion per region that a machine stanza or a manager list names
// (GnCluster::getRegion).
//
// Lock rule: `region_lock` guards the manager list; it is held only to copy or replace it.

#include "model/Context.h"
#include "thread/Semaphore.h"
#include "util/Vector.h"
#include "util/string.h"

class Machine;

class GnRegion : public Context {
public:
    explicit GnRegion(const string& name);

    const string& name() const { return name_; }
    // Copies the region-manager list into `out` (emptied first), under the region's lock held
    // for writing.
    void get_region_mgr_list(Vector<string>& out);
    // Replaces the region-manager list.
    void set_region_mgr_list(const Vector<string>& list);
    // Whether the machine (by its name or one of its aliases) is one of the region's managers.
    bool isRegionManager(const Machine& machine);

    Semaphore region_lock;

private:
    string name_;
    Vector<string> region_mgr_list_;
};

#endif
