/*
 * Keeps a machine's modules in a linked list sorted by id, and sends and rebuilds that list on a
 * stream. Decoding feeds each record through addMCM, so sorting, reference and machine pointer are
 * handled in one place for local and received modules alike.
 */
#include "job/McmManager.h"

#include <atomic>

#include "job/CpuUsage.h"
#include "job/RecordList.h"
#include "stream/GnStream.h"

namespace {
std::atomic<McmManager::alloc_t> g_alloc{nullptr};
const char* const kLabel = "McmManager modules";
}  // namespace

void McmManager::registerAlloc(alloc_t fn) { g_alloc = fn; }

McmManager* McmManager::allocate() {
    // Loaded once, so that the test and the call use the same pointer even if another thread
    // registers meanwhile.
    alloc_t fn = g_alloc;
    return fn ? fn() : new McmManager;
}

McmManager::~McmManager() { clearMCMs(); }

void McmManager::clearMCMs() {
    while (GnMcm* m = _mcms.delete_first()) m->rel_ref(kLabel);
}

void McmManager::addMCM(GnMcm* m) {
    if (!m) return;
    m->get_ref(kLabel);
    m->setMachine(_machine);
    UiLink<GnMcm>* c = nullptr;
    while (GnMcm* x = _mcms.next(c)) {
        // Inserts before the first larger id: 1 added to 0, 2 lands between them. An equal id goes
        // after those present, so getMCM keeps finding the earlier one.
        if (m->mcmId() < x->mcmId()) {
            _mcms.insert_before(m, c);
            return;
        }
    }
    _mcms.insert_last(m);
}

GnMcm* McmManager::getMCM(int id) const {
    UiLink<GnMcm>* c = nullptr;
    while (GnMcm* m = _mcms.next(c))
        if (m->mcmId() == id) return m;
    return nullptr;
}

GnMcm* McmManager::getFirstMCM(UiLink<GnMcm>*& c) const {
    c = nullptr;
    return _mcms.next(c);
}

GnMcm* McmManager::getNextMCM(UiLink<GnMcm>*& c) const { return _mcms.next(c); }

void McmManager::getMcmIds(const CpuUsage* usage, SimpleVector<int>& ids) const {
    ids.resize(0);
    if (!usage) return;
    UiLink<GnMcm>* c = nullptr;
    // One shared CPU is enough: with modules on CPUs 0-3 and 4-7, a usage of CPU 5 yields only the
    // second module's id.
    while (GnMcm* m = _mcms.next(c))
        if (!(m->cpus() & usage->cpuBArray()).isEmpty()) ids.insert(m->mcmId());
}

int McmManager::getDeviceMcmId(const char*) const { return -1; }

void McmManager::setMachine(GnMachine* machine) {
    _machine = machine;
    UiLink<GnMcm>* c = nullptr;
    while (GnMcm* m = _mcms.next(c)) m->setMachine(machine);
}

int McmManager::encode(GnStream& s) {
    int id = SPEC_MCM_LIST;
    int n = _mcms.count;
    if (!s.route(id) || !route_record_count(s, n)) return 0;
    UiLink<GnMcm>* c = nullptr;
    while (GnMcm* m = _mcms.next(c))
        if (!m->route(s)) return 0;
    return 1;
}

int McmManager::decode(GN_Specification id, GnStream& s) {
    if (id != SPEC_MCM_LIST) return Context::decode(id, s);
    int n = 0;
    if (!route_record_count(s, n)) return 0;
    // Cleared only once the count is read, so a failed count leaves the old list. A record that
    // fails later leaves the modules added before it.
    clearMCMs();
    for (int i = 0; i < n; ++i) {
        GnMcm* m = decode_record(s, GnMcm::allocate());
        if (!m) return 0;
        addMCM(m);
    }
    return 1;
}
