/*
 * Holds a machine's processor cores in an array with one reference each, and copies, sums up and
 * streams them. Stream records match cores by position, so decoding refills the cores already held
 * and only makes or releases the difference.
 */
#include "job/PCoreManager.h"

#include <atomic>

#include "job/RecordList.h"
#include "stream/GnStream.h"

namespace {
std::atomic<PCoreManager::alloc_t> g_alloc{nullptr};
const char* const kLabel = "PCoreManager cores";
}  // namespace

void PCoreManager::registerAlloc(alloc_t fn) { g_alloc = fn; }

PCoreManager* PCoreManager::allocate() {
    alloc_t fn = g_alloc;
    return fn ? fn() : new PCoreManager;
}

PCoreManager::PCoreManager(const PCoreManager& o) : Context() { *this = o; }

PCoreManager& PCoreManager::operator=(const PCoreManager& o) {
    // Without this test a self-assignment would release the very cores it is about to copy.
    if (this == &o) return *this;
    clearCores();
    // Set before the loop, because addCore hands the current machine to each core. The cores
    // themselves are new objects, so the copy shares none with its source.
    _machine = o._machine;
    for (int i = 0; i < o._cores.size(); ++i) {
        GnPCore* c = GnPCore::allocate();
        c->copyValues(*o._cores[i]);
        addCore(c);
    }
    return *this;
}

PCoreManager::~PCoreManager() { clearCores(); }

void PCoreManager::clearCores() {
    // Released before the array shrinks, as resizing would lose the pointers.
    for (int i = 0; i < _cores.size(); ++i) _cores[i]->rel_ref(kLabel);
    _cores.resize(0);
}

void PCoreManager::addCore(GnPCore* c) {
    if (!c) return;
    c->get_ref(kLabel);
    c->setMachine(_machine);
    _cores.insert(c);
}

// Only the first core is looked at: CPUs 0 and 1 there give 2, whatever the others hold.
int PCoreManager::threadsPerCore() const { return _cores.size() ? _cores[0]->cpus.ones() : 0; }

BitArray PCoreManager::allCpus() const {
    BitArray all;
    for (int i = 0; i < _cores.size(); ++i) all |= _cores[i]->cpus;
    return all;
}

void PCoreManager::setMachine(GnMachine* m) {
    _machine = m;
    for (int i = 0; i < _cores.size(); ++i) _cores[i]->setMachine(m);
}

int PCoreManager::encode(GnStream& s) {
    int id = SPEC_PCORE_LIST;
    int n = _cores.size();
    if (!s.route(id) || !route_record_count(s, n)) return 0;
    for (int i = 0; i < n; ++i)
        if (!_cores[i]->route(s)) return 0;
    return 1;
}

int PCoreManager::decode(GN_Specification id, GnStream& s) {
    if (id != SPEC_PCORE_LIST) return Context::decode(id, s);
    int n = 0;
    if (!route_record_count(s, n)) return 0;
    // Counts each list whose record count was read, even if a record then fails.
    _lists_read++;
    // A machine's every report lists its cores again, mostly the same ones: the cores listed
    // already take the first records' values as cores just made would, so that a report neither
    // makes nor frees them; records past them make new cores, and cores past the records go.
    const int kept = n < _cores.size() ? n : _cores.size();
    // With 4 cores held and 2 records, kept is 2 and the last two cores are released; with 2 held
    // and 4 records, the second loop adds two.
    for (int i = kept; i < _cores.size(); ++i) _cores[i]->rel_ref(kLabel);
    _cores.resize(kept);
    for (int i = 0; i < kept; ++i) {
        GnPCore* c = _cores[i];
        // Cleared first, so that a value missing from the new record does not linger from the
        // previous report.
        c->clearValues();
        Element* e = c;
        if (!Element::route_decode(s, e)) return 0;
    }
    for (int i = kept; i < n; ++i) {
        GnPCore* c = decode_record(s, GnPCore::allocate());
        if (!c) return 0;
        addCore(c);
    }
    return 1;
}
