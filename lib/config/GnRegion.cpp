/*
 * Keeps the manager list of one region behind a lock and tells whether a machine is on it. The
 * getter and the setter copy the whole list under the lock, and the membership test works on such
 * a copy.
 */
#include "config/GnRegion.h"

#include "trans/Machine.h"

namespace {
const char kLockName[] = "region_lock";
}  // namespace

GnRegion::GnRegion(const string& name) : region_lock(1, 0), name_(name), region_mgr_list_(0, 5) {}

void GnRegion::get_region_mgr_list(Vector<string>& out) {
    static const char sig[] = "void GnRegion::get_region_mgr_list(Vector<string>&)";
    gn_lock_write(region_lock, sig, kLockName);
    out.clear();
    for (int i = 0; i < region_mgr_list_.size(); i++) out.insert(region_mgr_list_[i]);
    gn_lock_release(region_lock, sig, kLockName);
}

void GnRegion::set_region_mgr_list(const Vector<string>& list) {
    static const char sig[] = "void GnRegion::set_region_mgr_list(const Vector<string>&)";
    gn_lock_write(region_lock, sig, kLockName);
    region_mgr_list_.clear();
    for (int i = 0; i < list.size(); i++) region_mgr_list_.insert(list[i]);
    gn_lock_release(region_lock, sig, kLockName);
}

bool GnRegion::isRegionManager(const Machine& machine) {
    // Comparing against a private copy means that region_lock is not held while nameCompare runs.
    Vector<string> managers(0, 5);
    get_region_mgr_list(managers);
    for (int i = 0; i < managers.size(); i++)
        if (machine.nameCompare(managers[i]) == 0) return true;
    return false;
}
