/*
 * Finds or makes the Machine for a host name through a mutex-guarded registry, whose map leads
 * names and aliases, folded to lower case, to the same object. The registry holds one counted
 * reference on a machine until remove_machine gives it back, and lookups can add another for the
 * caller. A machine makes its outbound queues on first request and keeps them until it is
 * destroyed. Static initialisation also installs the function that tells version-dependent stream
 * forms which protocol version the calling thread's machine last announced.
 */
#include "job/Machine.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

#include "log/dprintf.h"
#include "thread/Thread.h"
#include "trans/MachineQueue.h"
#include "util/PeerVersion.h"

namespace {

Machine* allocMachine() { return new Machine; }

string lower(const char* s) {
    std::string r(s ? s : "");
    // Going through unsigned char matters: tolower is undefined for a negative char, which a byte
    // above 127 can be.
    std::transform(r.begin(), r.end(), r.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return string(std::move(r));
}

// The registry: every name and alias of a machine, lower case, to the machine. Never
// destroyed, since threads that outlive static destruction may still look machines up.
struct Registry {
    std::mutex m;
    std::map<string, Machine*> by_name;
    // One entry a machine, however many names it has; addAlias and remove_machine take presence
    // here as being registered.
    std::vector<Machine*> all;
};

Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

bool refTraceOn() { return dprintf_flag_is_set(D_REFCOUNT) && dprintf_flag_is_set(D_MACHREF); }

}  // namespace

Machine* (*Machine::_allocFcn)() = allocMachine;

Machine::Machine() : protocol_lock_(1, 0), queues_lock_(1, 0) {}

Machine::~Machine() {
    for (MachineQueue*& q : queues_) {
        delete q;
        q = nullptr;
    }
}

void Machine::addAlias(const string& alias) {
    if (alias.empty() || nameCompare(alias) == 0) return;
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.m);
    aliases_.push_back(alias);
    // Before registration an alias is only stored, and get_machine maps it later. emplace leaves
    // an existing entry alone, so an alias that already leads to another machine goes on leading
    // there.
    if (std::find(r.all.begin(), r.all.end(), this) != r.all.end()) r.by_name.emplace(lower(alias.c_str()), this);
}

int Machine::nameCompare(const string& a, const string& b) { return strcasecmp(a.c_str(), b.c_str()); }

int Machine::nameCompare(const string& other) const {
    if (nameCompare(name_, other) == 0) return 0;
    for (const string& a : aliases_)
        if (nameCompare(a, other) == 0) return 0;
    return 1;
}

int Machine::getLastKnownVersion() {
    READ_LOCK(protocol_lock_, "protocol lock");
    int v = last_known_version_;
    RELEASE_LOCK(protocol_lock_, "protocol lock");
    return v;
}

void Machine::setLastKnownVersion(int v) {
    WRITE_LOCK(protocol_lock_, "protocol lock");
    last_known_version_ = v;
    RELEASE_LOCK(protocol_lock_, "protocol lock");
}

MachineQueue* Machine::queue(int kind) {
    if (kind < 0 || kind >= MachineQueue::KINDS) return nullptr;
    queues_lock_.p();
    // Tested and made under the lock, so two threads asking first for the same kind share one
    // queue.
    if (!queues_[kind]) queues_[kind] = new MachineQueue(static_cast<MachineQueue::Kind>(kind), this);
    MachineQueue* q = queues_[kind];
    queues_lock_.v();
    return q;
}

MachineQueue* Machine::localQueue() { return queue(MachineQueue::LOCAL); }
MachineQueue* Machine::scheddQueue() { return queue(MachineQueue::SCHEDD_STREAM); }
MachineQueue* Machine::startdQueue() { return queue(MachineQueue::STARTD_STREAM); }
MachineQueue* Machine::masterQueue() { return queue(MachineQueue::MASTER_STREAM); }
MachineQueue* Machine::masterDgramQueue() { return queue(MachineQueue::MASTER_DGRAM); }
MachineQueue* Machine::cmQueue() { return queue(MachineQueue::CM_STREAM); }

int Machine::queueStreamMaster(OutboundTransAction* t) { return masterQueue()->enqueue(t, this); }

int Machine::get_ref(const char* label) {
    string copy = name_;
    int n = Context::get_ref(label);
    if (refTraceOn()) trace_reference(D_ALWAYS, "+REF(MACHINE)", copy.c_str(), n, label, true);
    return n;
}

int Machine::rel_ref(const char* label) {
    // Copied before the count drops, because this may be the last reference and the trace line
    // still needs the name afterwards.
    string copy = name_;
    int n = Context::rel_ref(label);
    if (refTraceOn()) trace_reference(D_ALWAYS, "-REF(MACHINE)", copy.c_str(), n, label, false);
    return n;
}

Machine* Machine::find_machine(const char* name, int ref) {
    if (!name || !*name) return nullptr;
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.m);
    auto it = r.by_name.find(lower(name));
    if (it == r.by_name.end()) return nullptr;
    // Counted while the registry is still locked; otherwise remove_machine on another thread could
    // give up the last reference between the lookup and this call.
    if (ref) it->second->get_ref("static Machine* Machine::find_machine(const char*, int)");
    return it->second;
}

Machine* Machine::get_machine(const char* name) {
    if (!name || !*name) return nullptr;
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.m);
    string key = lower(name);
    auto it = r.by_name.find(key);
    Machine* m;
    if (it != r.by_name.end()) {
        m = it->second;
    } else {
        m = _allocFcn();
        m->setName(name);
        // A new machine is counted here for the registry and again below for the caller, so the
        // caller's release leaves the registry's reference standing.
        m->get_ref("registry");
        r.by_name.emplace(key, m);
        for (const string& a : m->aliases_) r.by_name.emplace(lower(a.c_str()), m);
        r.all.push_back(m);
    }
    m->get_ref("static Machine* Machine::get_machine(const char*)");
    return m;
}

void Machine::remove_machine(Machine* m) {
    if (!m) return;
    Registry& r = registry();
    {
        std::lock_guard<std::mutex> g(r.m);
        auto it = std::find(r.all.begin(), r.all.end(), m);
        // A repeated removal stops here, so the registry's reference is given back only once.
        if (it == r.all.end()) return;
        r.all.erase(it);
        for (auto i = r.by_name.begin(); i != r.by_name.end();)
            i = i->second == m ? r.by_name.erase(i) : std::next(i);
    }
    // Released after the lock's scope ends, so a destructor set off here runs without the registry
    // mutex held.
    m->rel_ref("registry");
}

std::vector<Machine*> Machine::machines() {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.m);
    for (Machine* m : r.all) m->get_ref("static std::vector<Machine*> Machine::machines()");
    return r.all;
}

namespace {
// The version of the machine the calling thread serves, for the stream forms that depend on it.
int servedMachineVersion() {
    Machine* m = Thread::running()->machine();
    // A thread whose machine is null yields -1 in place of a version.
    return m ? m->getLastKnownVersion() : -1;
}
struct RegisterVersionSource {
    RegisterVersionSource() { setPeerVersionSource(servedMachineVersion); }
} registerVersionSource;
}  // namespace
