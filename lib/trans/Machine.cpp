#include "trans/Machine.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "log/dprintf.h"
#include "thread/Thread.h"
#include "trans/MachineQueue.h"
#include "util/PeerVersion.h"

namespace {

Machine* allocMachine() { return new Machine; }

string lower(const char* s) {
    std::string r(s ? s : "");
    std::transform(r.begin(), r.end(), r.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return string(std::move(r));
}

bool refTraceOn() { return dprintf_flag_is_set(D_REFCOUNT) && dprintf_flag_is_set(D_MACHREF); }

}  // namespace

Machine* (*Machine::_allocFcn)() = allocMachine;

typedef SimpleVector<BT_Path::PList> PathList;

// The registry's state: the lock, the by-name tree with its path and the alias index (lower
// case alias to machine). Made on first use and never destroyed, since threads that outlive
// static destruction may still look machines up.
struct MachineRegistry {
    struct State {
        State() : sync(1, 0), tree(32, -1, 0, 16, 16, compare), path(&tree) {}
        Semaphore sync;
        BTree tree;
        BT_Path path;
        std::map<string, Machine*> aliases;
    };

    static State& state() {
        static State* s = new State;
        return *s;
    }

    // A stored machine's registered name against a C string key, without case.
    static int compare(void* stored, void* key) {
        return strcasecmp(static_cast<Machine*>(stored)->index_name_.c_str(), static_cast<const char*>(key));
    }

    // The machine registered under that name (the list then stands at it, or at the gap where
    // the name belongs). The caller holds the lock.
    static Machine* byName(PathList& pl, const char* name) {
        return static_cast<Machine*>(state().path.locate_value(pl, const_cast<char*>(name)));
    }

    // The machine of that name or alias. The caller holds the lock.
    static Machine* lookup(const char* name) {
        PathList pl(0, 5);
        if (Machine* m = byName(pl, name)) return m;
        auto it = state().aliases.find(lower(name));
        return it == state().aliases.end() ? nullptr : it->second;
    }

    static bool registered(Machine* m) {
        if (m->index_name_.empty()) return false;
        PathList pl(0, 5);
        return byName(pl, m->index_name_.c_str()) == m;
    }
};

Semaphore& Machine::MachineSync = MachineRegistry::state().sync;
BT_Path& Machine::machineNamePath = MachineRegistry::state().path;


Machine::Machine() : protocol_lock_(1, 0), queues_lock_(1, 0) {}

Machine::~Machine() {
    for (MachineQueue*& q : queues_) {
        delete q;
        q = nullptr;
    }
}

void Machine::addAlias(const string& alias) {
    if (alias.empty() || nameCompare(alias) == 0) return;
    MachineRegistry::State& r = MachineRegistry::state();
    LOCKED_SCOPE_WRITE(hold, r.sync, "MachineSync");
    aliases_.push_back(alias);
    if (MachineRegistry::registered(this)) r.aliases.emplace(lower(alias.c_str()), this);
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
    string copy = name_;
    int n = Context::rel_ref(label);
    if (refTraceOn()) trace_reference(D_ALWAYS, "-REF(MACHINE)", copy.c_str(), n, label, false);
    return n;
}

Machine* Machine::find_machine(const char* name, int ref) {
    if (!name || !*name) return nullptr;
    LOCKED_SCOPE_READ(hold, MachineRegistry::state().sync, "MachineSync");
    Machine* m = MachineRegistry::lookup(name);
    if (m && ref) m->get_ref("static Machine* Machine::find_machine(const char*, int)");
    return m;
}

Machine* Machine::get_machine(const char* name) {
    if (!name || !*name) return nullptr;
    const char* label = "static Machine* Machine::get_machine(const char*)";
    MachineRegistry::State& r = MachineRegistry::state();
    {
        // Known machines are handed out under the read lock, so that lookups of known hosts
        // never wait for each other.
        LOCKED_SCOPE_READ(hold, r.sync, "MachineSync");
        if (Machine* m = MachineRegistry::lookup(name)) {
            m->get_ref(label);
            return m;
        }
    }
    LOCKED_SCOPE_WRITE(hold, r.sync, "MachineSync");
    // Another thread may have registered it between the two holds.
    PathList pl(0, 5);
    Machine* m = MachineRegistry::byName(pl, name);
    if (!m) {
        auto it = r.aliases.find(lower(name));
        if (it != r.aliases.end()) m = it->second;
    }
    if (!m) {
        m = _allocFcn();
        m->setName(name);
        m->index_name_ = name;
        // The allocator calls no registry operation, so the list still stands at the gap where
        // the name belongs. It fails only when the tree holds as many machines as a count can say.
        if (!r.path.insert_element(pl, m)) {
            delete m;
            return nullptr;
        }
        m->get_ref("registry");
        for (const string& a : m->aliases_) r.aliases.emplace(lower(a.c_str()), m);
    }
    m->get_ref(label);
    return m;
}

void Machine::remove_machine(Machine* m) {
    if (!m) return;
    MachineRegistry::State& r = MachineRegistry::state();
    {
        LOCKED_SCOPE_WRITE(hold, r.sync, "MachineSync");
        if (m->index_name_.empty()) return;
        PathList pl(0, 5);
        if (MachineRegistry::byName(pl, m->index_name_.c_str()) != m) return;
        r.path.delete_element(pl);
        for (auto i = r.aliases.begin(); i != r.aliases.end();) i = i->second == m ? r.aliases.erase(i) : std::next(i);
        m->index_name_ = string();
    }
    m->rel_ref("registry");
}

std::vector<Machine*> Machine::machines() {
    MachineRegistry::State& r = MachineRegistry::state();
    LOCKED_SCOPE_READ(hold, r.sync, "MachineSync");
    std::vector<Machine*> all;
    PathList pl(0, 5);
    for (void* e = r.path.locate_first(pl); e; e = r.path.locate_next(pl)) {
        Machine* m = static_cast<Machine*>(e);
        m->get_ref("static std::vector<Machine*> Machine::machines()");
        all.push_back(m);
    }
    return all;
}

namespace {
// The version of the machine the calling thread serves, for the stream forms that depend on it.
int servedMachineVersion() {
    Machine* m = Thread::running()->machine();
    return m ? m->getLastKnownVersion() : -1;
}
struct RegisterVersionSource {
    RegisterVersionSource() { setPeerVersionSource(servedMachineVersion); }
} registerVersionSource;
}  // namespace
