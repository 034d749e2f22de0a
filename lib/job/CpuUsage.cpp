/*
 * Keeps a task's CPU set and module ids in a counted object that deletes itself on its last
 * release. The semaphore guards the count alone, not the sets. A decoded list slot and an
 * RSetUsage each take one reference.
 */
#include "job/CpuUsage.h"

#include <algorithm>
#include <cstdlib>

#include "stream/GnStream.h"

CpuUsage::CpuUsage() : _lock(1, 0) {}

CpuUsage::CpuUsage(const BitArray& cpus) : _cpus(cpus), _lock(1, 0) {}

CpuUsage::~CpuUsage() {}

CpuUsage& CpuUsage::operator=(const CpuUsage& o) {
    if (this == &o) return *this;
    _cpus = o._cpus;
    _mcm_ids = o._mcm_ids;
    return *this;
}

int CpuUsage::get_ref(const char*) {
    _lock.p();
    int n = ++_count;
    _lock.v();
    return n;
}

int CpuUsage::rel_ref(const char*) {
    _lock.p();
    int n = --_count;
    // Unlocks before the delete, because the semaphore is a member; the decision rests on the
    // local n, not on a second read of the count.
    _lock.v();
    if (n < 0) std::abort();
    if (n == 0) delete this;
    return n;
}

void CpuUsage::addMcmIds(const SimpleVector<int>& ids) {
    // With 1,2 listed and 2,3,3 given, the list becomes 1,2,3: the search also sees ids added
    // earlier in the same call.
    for (int i = 0; i < ids.size(); ++i)
        if (std::find(_mcm_ids.begin(), _mcm_ids.end(), ids[i]) == _mcm_ids.end()) _mcm_ids.push_back(ids[i]);
}

CpuUsage::operator string() const {
    string out("CPUs(");
    out += string(_cpus);
    out += ") MCMs(";
    for (size_t i = 0; i < _mcm_ids.size(); ++i) {
        if (i) out += ",";
        out += _mcm_ids[i];
    }
    out += ")";
    return out;
}

int CpuUsage::route(GnStream& s) {
    if (!s.decoding()) return _cpus.route(s) && _mcm_ids.route(s);
    BitArray cpus;
    CpuUsageMcmIds ids;
    if (!cpus.route(s) || !ids.route(s)) return 0;
    _cpus = cpus;
    _mcm_ids = ids;
    return 1;
}

int VectorElementForm<CpuUsage*>::route(GnStream& s, CpuUsage*& u) {
    if (s.encoding()) return u ? u->route(s) : 0;
    if (!s.decoding()) return 1;
    CpuUsage* made = new CpuUsage;
    // This reference is the slot's; if the decode fails, its release takes the count from 1 to 0
    // and frees the object.
    made->get_ref("VectorElementForm<CpuUsage*>");
    if (!made->route(s)) {
        made->rel_ref("VectorElementForm<CpuUsage*>");
        return 0;
    }
    u = made;
    return 1;
}

RSetUsage::RSetUsage(CpuUsage* u) : _usage(u) {
    if (_usage) _usage->get_ref("RSetUsage::RSetUsage(CpuUsage*)");
}

RSetUsage::~RSetUsage() {
    if (_usage) _usage->rel_ref("RSetUsage::~RSetUsage()");
}
