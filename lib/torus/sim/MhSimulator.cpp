// The simulated torus control system: a bridge library whose machine comes from a description
// file (MhSimDescription.h) and whose state (component states, partitions, jobs, injected
// failures, overrides and hidden components, the description's generation, the clock) lives in
// a state file that every process using the description shares (MhSimControl.h).
//
// Every entry point runs under one process-wide mutex and, around its use of the state file,
// an exclusive advisory lock on "<state file>.lock"; the state is read whole, brought up to the
// clock (boots and frees that are due end), changed, and written whole to a new file that is
// then renamed over the old one, so that no reader ever sees half a state. The reads and
// settings of single data (rm_get_data, rm_set_data) work on the records handed out and use
// the state file only while a failure of theirs is armed.
//
// The clock is the system's time plus an offset that "advance" raises; the delays run on it.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "torus/RmBridge.h"
#include "torus/sim/MhSimControl.h"
#include "torus/sim/MhSimDescription.h"

using namespace mhsim;

// A record handed out through the bridge: data by code, lists of records by their count code
// (first element at count + 1, the next at count + 2), sub-records by code. It owns its
// children.
struct rm_record {
    enum Kind { NONE, TEXT, INT, BYTE, LOC, CONN };
    // Byte data are kept in ints as well and narrowed only when they are read out.
    std::map<int, std::string> texts;
    std::map<int, int> ints;
    std::map<int, rm_location> locs;
    std::map<int, std::vector<std::unique_ptr<rm_record>>> lists;
    // One reading position for each list, so different lists of a record can be walked in turn.
    // Two walks over the same list would share the position and disturb each other.
    std::map<int, size_t> cursors;
    std::map<int, std::unique_ptr<rm_record>> subs;
    std::vector<rm_connection> conns;  // a switch's connections (6005 ...), texts owned here
    size_t connCursor = 0;
    bool building = false;  // made by rm_new_*: rm_set_data may fill it
    // What an override makes the record report: a count in place of its list's length, and
    // texts read as none (a null text).
    std::map<int, int> counts;
    std::set<int> nullTexts;

    // The part_id texts come from strdup through addConnection and belong to this record alone,
    // which is why a copy of a record needs texts of its own.
    ~rm_record() {
        for (rm_connection& c : conns) std::free(c.part_id);
    }
};

namespace {

// Decides which C type the void pointer of rm_get_data and rm_set_data points at, and which map of
// the record holds the datum.
enum Type { T_NONE, T_TEXT, T_INT, T_BYTE, T_LOC, T_CONN, T_LIST, T_SUB };

// What each code carries. A list is named by its count code.
Type typeOf(int code) {
    // A code not listed here is T_NONE, and both data calls then answer RM_BAD_ARGUMENT. A new
    // code must be given its type here before a record can serve it.
    switch (code) {
    case RM_BPID: case RM_BPPartID: case RM_NodeCardID: case RM_NodeCardPartID: case RM_IONodeID: case RM_IONodeIP:
    case RM_IONodePartID: case RM_SwitchID: case RM_SwitchBPID: case RM_WireID: case RM_WirePartID:
    case RM_PortComponentID: case RM_PartitionID: case RM_PartitionDescription: case RM_PartitionUserName:
    case RM_PartitionOptions: case RM_PartitionMloaderImg: case RM_PartitionCnloadImg: case RM_PartitionIoloadImg:
    case RM_JobID: case RM_JobPartitionID:
        return T_TEXT;
    case RM_BPSize: case RM_Msize: case RM_BPLoc: return T_LOC;
    case RM_BPSDB: case RM_BPSD: case RM_NodeCardSDB: case RM_PartitionSmall: return T_BYTE;
    case RM_SwitchConnNum: return T_CONN;
    case RM_WireFromPort: case RM_WireToPort: return T_SUB;
    case RM_BPNum: case RM_SwitchNum: case RM_WireNum: case RM_NodeCardListSize: case RM_NodeCardIONodeNum:
    case RM_PartListSize: case RM_PartitionBPNum: case RM_PartitionSwitchNum: case RM_PartitionNodeCardNum:
    case RM_PartitionUsersNum: case RM_JobListSize:
        return T_LIST;
    case RM_BPState: case RM_BPPartState: case RM_BPComputeNodeMemory: case RM_BPNodeCardNum: case RM_NodeCardQuarter:
    case RM_NodeCardState: case RM_NodeCardIONodes: case RM_NodeCardPartState: case RM_IONodePartState:
    case RM_SwitchState: case RM_SwitchDim: case RM_WireState: case RM_WirePartState: case RM_PortID:
    case RM_PartitionState: case RM_PartitionConnection: case RM_PartitionPsetsPerBP: case RM_JobState:
    case RM_JobDBJobID:
        return T_INT;
    default: return T_NONE;
    }
}

// The list whose first or next element a code reads, or 0.
int listOf(int code, bool& first) {
    // Element codes are not listed in typeOf; they are recognised by the count code one or two
    // below them. A switch's connections have codes of their own and are handled last.
    if (typeOf(code - 1) == T_LIST) {
        first = true;
        return code - 1;
    }
    if (typeOf(code - 2) == T_LIST) {
        first = false;
        return code - 2;
    }
    if (code == RM_SwitchFirstConnection || code == RM_SwitchNextConnection) {
        first = code == RM_SwitchFirstConnection;
        return RM_SwitchConnNum;
    }
    return 0;
}

// The text is allocated by strdup, so whoever ends up holding it releases it with free.
char* newText(const std::string& s) { return strdup(s.c_str()); }

// ---- the state ----

struct Part {
    std::string id, owner, description, options, mloader, cnload, ioload;
    // A partition starts out FREE, also when a control command adds it. In this state small is 0
    // or 1 and psets comes from the description's ioSets.
    int state = RM_PARTITION_FREE, connection = RM_MESH, small = 0, psets = 0;
    int64_t due = 0;  // when a boot or free ends
    // Settled when the boot starts and acted on when it ends, so the outcome survives in the state
    // file while the boot runs.
    int failBoot = 0;
    std::vector<std::string> bps, users;
    // Filled through rm_add_partition for small partitions only. A card with an empty I/O node
    // list takes part whole.
    std::vector<std::pair<std::string, std::vector<std::string>>> nodecards;  // id, I/O nodes
    std::vector<std::pair<std::string, std::vector<std::pair<int, int>>>> switches;  // id, (p1, p2)
};

struct Job {
    std::string id, partition;
    int state = RM_JOB_RUNNING, dbid = 0;
};

// A datum reported in place of the description's: KIND ID CODE and the value as given.
struct Override {
    std::string kind, id;
    int code = 0;
    std::string value;
};

struct State {
    int64_t offset = 0;
    int64_t generation = 0;  // raised by reload: the description is read again
    // boots counts the boots of all partitions together, nextDb is the number the next job gets,
    // and bootError makes just the next boot fail.
    int boots = 0, nextDb = 1, bootError = 0;
    // A count of 2 with code 5 answers the next two calls with 5 and lets the third through. The
    // key is an operation, or "rm_get_data:" with a code for one datum.
    std::map<std::string, std::pair<int, int>> failures;  // operation -> (calls left, code)
    std::map<std::string, int> components;                // "kind id" -> state
    std::vector<Part> parts;
    std::vector<Job> jobs;
    std::vector<Override> overrides;  // in the order given; a later one of a datum replaces
    std::set<std::string> hidden;     // "kind id"

    // The pointer goes into parts, so it must not be used after a partition has been added or
    // removed.
    Part* part(const std::string& id) {
        for (Part& p : parts)
            if (p.id == id) return &p;
        return nullptr;
    }
};

// Texts in the state file: '%' and white space as %XX.
std::string esc(const std::string& s) {
    std::string out;
    // Walks unsigned bytes so that those above 127 do not look negative and pass through
    // unescaped. "a b" becomes "a%20b", and a literal percent sign "%25".
    for (unsigned char c : s) {
        if (c == '%' || c <= ' ' || c == 127) {
            char b[4];
            std::snprintf(b, sizeof b, "%%%02X", c);
            out += b;
        } else {
            out += static_cast<char>(c);
        }
    }
    // An empty text needs a visible mark: the fields are read with >>, which would skip it and
    // shift all later fields by one. A lone "%" cannot be mistaken, as a real one is written
    // "%25".
    return out.empty() ? "%" : out;
}

std::string unesc(const std::string& s) {
    if (s == "%") return "";
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // Decodes only when two characters follow the percent sign; a shorter rest is kept as it
        // is.
        if (s[i] == '%' && i + 2 < s.size()) {
            out += static_cast<char>(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Writes one record per line, with texts escaped so that blanks separate fields and line ends
// separate records. parse reads the same words in the same order, so a field added here must be
// added there at the same place.
std::string serialise(const State& st) {
    std::ostringstream o;
    o << "clock " << st.offset << "\ngeneration " << st.generation << "\nboots " << st.boots << "\nnextdb "
      << st.nextDb << "\nbooterror " << st.bootError << "\n";
    for (auto& [op, f] : st.failures) o << "fail " << esc(op) << " " << f.first << " " << f.second << "\n";
    for (auto& [c, v] : st.components) o << "component " << esc(c) << " " << v << "\n";
    for (const Override& v : st.overrides)
        o << "override " << esc(v.kind) << " " << esc(v.id) << " " << v.code << " " << esc(v.value) << "\n";
    for (const std::string& h : st.hidden) o << "hide " << esc(h) << "\n";
    for (const Part& p : st.parts) {
        o << "part " << esc(p.id) << " " << p.state << " " << p.connection << " " << p.small << " " << p.psets << " "
          << p.due << " " << p.failBoot << " " << esc(p.owner) << " " << esc(p.description) << " " << esc(p.options)
          << " " << esc(p.mloader) << " " << esc(p.cnload) << " " << esc(p.ioload) << "\n";
        // The member lines name no partition. They belong to the "part" line before them, so they
        // have to be written right after it.
        for (const std::string& b : p.bps) o << "pbp " << esc(b) << "\n";
        for (const std::string& u : p.users) o << "puser " << esc(u) << "\n";
        for (auto& [nc, ions] : p.nodecards) {
            o << "pnc " << esc(nc);
            for (const std::string& i : ions) o << " " << esc(i);
            o << "\n";
        }
        for (auto& [sw, conns] : p.switches) {
            o << "psw " << esc(sw);
            for (auto [a, b] : conns) o << " " << a << " " << b;
            o << "\n";
        }
    }
    for (const Job& j : st.jobs)
        o << "job " << esc(j.id) << " " << esc(j.partition) << " " << j.state << " " << j.dbid << "\n";
    return o.str();
}

// Adds to st and never clears it, so the caller passes a fresh State; a key that the text lacks
// keeps its default. False means an unknown word, an incomplete override, hide or member line, or
// a member line with no partition before it.
bool parse(const std::string& text, State& st) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream l(line);
        std::string kind;
        l >> kind;
        if (kind.empty()) continue;
        if (kind == "clock") l >> st.offset;
        else if (kind == "generation") l >> st.generation;
        else if (kind == "boots") l >> st.boots;
        else if (kind == "nextdb") l >> st.nextDb;
        else if (kind == "booterror") l >> st.bootError;
        else if (kind == "fail") {
            std::string op;
            int n = 0, code = 0;
            l >> op >> n >> code;
            st.failures[unesc(op)] = {n, code};
        } else if (kind == "component") {
            std::string c;
            int v = 0;
            l >> c >> v;
            st.components[unesc(c)] = v;
        } else if (kind == "override") {
            Override v;
            std::string k, id, value;
            // The value is there even when it is empty, because esc writes it as "%". A line with
            // fewer fields is therefore damaged.
            if (!(l >> k >> id >> v.code >> value)) return false;
            v.kind = unesc(k);
            v.id = unesc(id);
            v.value = unesc(value);
            st.overrides.push_back(v);
        } else if (kind == "hide") {
            std::string h;
            if (!(l >> h)) return false;
            st.hidden.insert(unesc(h));
        } else if (kind == "part") {
            Part p;
            std::string id, owner, desc, opts, ml, cn, io;
            // The order of the fields is that of serialise: numbers first, then the six escaped
            // texts.
            l >> id >> p.state >> p.connection >> p.small >> p.psets >> p.due >> p.failBoot >> owner >> desc >> opts >>
                ml >> cn >> io;
            p.id = unesc(id);
            p.owner = unesc(owner);
            p.description = unesc(desc);
            p.options = unesc(opts);
            p.mloader = unesc(ml);
            p.cnload = unesc(cn);
            p.ioload = unesc(io);
            st.parts.push_back(p);
        } else if (kind == "job") {
            Job j;
            std::string id, part;
            l >> id >> part >> j.state >> j.dbid;
            j.id = unesc(id);
            j.partition = unesc(part);
            st.jobs.push_back(j);
        } else if (st.parts.empty()) {
            // Anything that is left is a member line, and it needs a partition to belong to.
            return false;
        } else {
            // Members go to the partition read last, which ties the order of the lines to their
            // meaning.
            Part& p = st.parts.back();
            std::string w;
            if (kind == "pbp" && l >> w) p.bps.push_back(unesc(w));
            else if (kind == "puser" && l >> w) p.users.push_back(unesc(w));
            else if (kind == "pnc" && l >> w) {
                p.nodecards.push_back({unesc(w), {}});
                while (l >> w) p.nodecards.back().second.push_back(unesc(w));
            } else if (kind == "psw" && l >> w) {
                p.switches.push_back({unesc(w), {}});
                // Ports come in pairs up to the end of the line: "4 3 5 2" gives the connections
                // (4,3) and (5,2).
                int a = 0, b = 0;
                while (l >> a >> b) p.switches.back().second.push_back({a, b});
            } else {
                return false;
            }
        }
    }
    return true;
}

// ---- the simulator ----

struct Sim {
    // Guards all fields below. The bridge and control calls take it before they touch the state
    // file.
    std::mutex lock;
    bool open = false;
    // The machine in use. It is replaced as a whole by an open or a reload, which ends the life of
    // every pointer and reference into it.
    Description desc;
    int64_t generation = 0;  // the state's generation when the description was read
    // Whether the last state this process read or wrote arms a failure of rm_get_data or
    // rm_set_data: only then do those two, called for every datum, read the state file.
    bool datumFailureArmed = false;
    // Belongs to the caller that set it and is never closed here, so it has to stay open for as
    // long as it is set.
    FILE* sayStream = nullptr;
    int sayLevel = 0;

    // The offset is part of the state, so an "advance" in one process moves the clock of all that
    // share the file.
    int64_t now(const State& st) const { return static_cast<int64_t>(std::time(nullptr)) + st.offset; }

    // The format positions are 3 and 4 because a member function's hidden object counts as
    // argument 1. A message is written when its level is at most sayLevel, and level 0 keeps
    // everything silent.
    void say(int level, const char* fmt, ...) __attribute__((format(printf, 3, 4))) {
        if (!sayStream || sayLevel < level || sayLevel == 0) return;
        va_list ap;
        va_start(ap, fmt);
        std::vfprintf(sayStream, fmt, ap);
        va_end(ap);
        std::fputc('\n', sayStream);
        std::fflush(sayStream);
    }

    // Boots and frees that are due end.
    bool settle(State& st) {
        // Nothing runs in the background: a boot or free ends only when some call looks at the
        // state at or after its due time. The result tells StateUse whether there is a change to
        // write back.
        bool changed = false;
        int64_t t = now(st);
        for (Part& p : st.parts) {
            // The due second itself counts, so a partition due at 100 is settled when the clock
            // shows 100. That is what lets a delay of 0 end within the same call.
            if (p.state == RM_PARTITION_CONFIGURING && t >= p.due) {
                p.state = p.failBoot ? RM_PARTITION_ERROR : RM_PARTITION_READY;
                say(3, "partition %s is %s", p.id.c_str(), p.failBoot ? "in ERROR after its boot" : "READY");
                changed = true;
            } else if (p.state == RM_PARTITION_DEALLOCATING && t >= p.due) {
                p.state = RM_PARTITION_FREE;
                say(3, "partition %s is FREE", p.id.c_str());
                changed = true;
            }
        }
        return changed;
    }
};

Sim g_sim;

// One use of the state file: locked, read, brought up to the clock; written back by commit.
class StateUse {
public:
    // On the state file of the description the process runs on.
    explicit StateUse(std::string& why) : StateUse(g_sim.desc.stateFile, why) {}
    // Blocks until the lock is free. The lock belongs to this opening of the file, so a second
    // StateUse on the same path, made in this process while the first is alive, would wait for
    // ever. The caller's why is kept by reference and must outlive the object.
    StateUse(const std::string& path, std::string& why) : path_(path), why_(why) {
        // The lock has a file of its own because write() replaces the state file by a rename: a
        // lock on the replaced file would not keep out a process that opens the new one.
        lockFd_ = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lockFd_ < 0 || flock(lockFd_, LOCK_EX) != 0) {
            why_ = path + ".lock: " + std::strerror(errno);
            return;
        }
        std::ifstream in(path);
        // No file yet means that the description is used for the first time, and the defaults of
        // State stand. Any other reason for not opening it is an error.
        if (in) {
            std::stringstream text;
            text << in.rdbuf();
            if (in.bad() || !parse(text.str(), st)) {
                why_ = path + ": the state file does not parse";
                return;
            }
        } else if (errno != ENOENT) {
            why_ = path + ": " + std::strerror(errno);
            return;
        }
        // Set only once the state is complete. Until then the destructor writes nothing, so a
        // state file that could not be read or parsed is left as it is.
        ok_ = true;
        dirty_ = g_sim.settle(st);
    }
    ~StateUse() {
        // The write happens while the lock is still held. A use that changed nothing, where no
        // boot or free came due either, leaves the file untouched.
        if (ok_ && dirty_) write();
        // Keeps the flag that datumFailure looks at in step with the state just used. The path is
        // compared because a control call may work on another description's state, which says
        // nothing about this bridge.
        if (ok_ && g_sim.open && path_ == g_sim.desc.stateFile) {
            bool armed = false;
            for (auto& [op, f] : st.failures)
                armed = armed || op.rfind("rm_get_data", 0) == 0 || op == "rm_set_data";
            g_sim.datumFailureArmed = armed;
        }
        // Closing the descriptor also gives up the lock, so it has to come last.
        if (lockFd_ >= 0) ::close(lockFd_);
    }
    StateUse(const StateUse&) = delete;
    StateUse& operator=(const StateUse&) = delete;
    bool ok() const { return ok_; }
    void changed() { dirty_ = true; }
    // An injected failure of the operation: its code, or 0.
    int injected(const std::string& op) {
        // Each call that finds a failure uses up one of its count, and the entry goes when the
        // count reaches 0. The change is marked for writing, so calls from different processes
        // draw on one shared count.
        auto it = st.failures.find(op);
        if (it == st.failures.end() || it->second.first <= 0) return 0;
        int code = it->second.second;
        if (--it->second.first == 0) st.failures.erase(it);
        dirty_ = true;
        return code;
    }
    State st;

private:
    // The new text goes to a second file in the same folder, and the rename puts it in place in
    // one step. If anything fails on the way, the old state stays and the new file is removed.
    void write() {
        std::string tmp = path_ + ".new";
        std::string text = serialise(st);
        // A fixed name is enough, since only the holder of the lock writes. O_TRUNC clears
        // whatever an interrupted write left behind.
        int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return;
        // A short write counts as a failure. fsync comes before the rename so that the name does
        // not point at data that has not reached the disk.
        bool good = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
        // close stands first in the condition so that it runs even when the write has failed.
        good = ::close(fd) == 0 && good;
        if (good) std::rename(tmp.c_str(), path_.c_str());
        else std::remove(tmp.c_str());
    }
    const std::string path_;
    std::string& why_;
    int lockFd_ = -1;
    bool ok_ = false;
    bool dirty_ = false;
};

// A reload raised the state's generation: the description is read again. One that no longer
// reads, or that names another state file, leaves the one in use; either way this generation
// is taken as seen.
void followGeneration(const State& st) {
    // The generation is only compared for being different, so the description is read once per
    // change and not on every call.
    if (st.generation == g_sim.generation) return;
    g_sim.generation = st.generation;
    // Read into a local object, because readDescription clears its target first and would wipe the
    // machine in use if the file has become unreadable.
    Description d;
    std::string why;
    if (!readDescription(g_sim.desc.file.c_str(), d, why)) {
        g_sim.say(3, "reload: %s; the description read before stays", why.c_str());
        return;
    }
    // The running StateUse holds the lock and the contents of the present state file; switching to
    // another one here would leave the two out of step.
    if (d.stateFile != g_sim.desc.stateFile) {
        g_sim.say(3, "reload: %s names another state file; the description read before stays", d.file.c_str());
        return;
    }
    // Ends the life of all pointers into the old description. SIM_ENTER therefore calls this
    // before an operation looks anything up.
    g_sim.desc = std::move(d);
}

int componentState(const State& st, const char* kind, const std::string& id) {
    // The keys are "kind id", as the control command "set" stores them, for instance "switch
    // SX-R000". A component that was never set is in state 0.
    auto it = st.components.find(std::string(kind) + " " + id);
    return it == st.components.end() ? 0 : it->second;
}

// The partition that holds a component now: the last one not FREE that names it.
const Part* holder(const State& st, const std::string& bp, const std::string* nc) {
    // With nc null the question is about the whole base partition, otherwise about one of its node
    // cards. The loop does not stop at a match, so a later partition in the list replaces an
    // earlier one.
    const Part* found = nullptr;
    for (const Part& p : st.parts) {
        if (p.state == RM_PARTITION_FREE) continue;
        bool has = false;
        for (const std::string& b : p.bps) has = has || b == bp;
        if (!has) continue;
        // A small partition never holds the base partition as a whole; bpRecord reports its
        // presence through a flag instead.
        if (!nc) {
            if (!p.small) found = &p;
            continue;
        }
        // A partition that is not small holds all node cards of its base partitions, while a small
        // one holds only those it lists.
        if (!p.small) found = &p;
        for (auto& [id, ions] : p.nodecards) found = id == *nc ? &p : found;
    }
    return found;
}

bool hidden(const State& st, const char* kind, const std::string& id) {
    return st.hidden.count(std::string(kind) + " " + id) != 0;
}

// Numbers of a value as an override keeps it: blank-separated.
bool numbers(const std::string& value, std::vector<int>& out) {
    // An empty value is no failure and leaves out empty, so callers have to check how many numbers
    // came back as well.
    std::istringstream in(value);
    std::string w;
    out.clear();
    while (in >> w) {
        char* end = nullptr;
        long n = std::strtol(w.c_str(), &end, 10);
        if (*end || n < INT32_MIN || n > INT32_MAX) return false;
        out.push_back(static_cast<int>(n));
    }
    return true;
}

// The datum an override gives, put into the record. The control call has checked the value.
void putDatum(rm_record& r, int code, const std::string& value) {
    // A value that does not fit the type of its code changes nothing, and the record keeps what
    // the machine gave it.
    std::vector<int> n;
    switch (typeOf(code)) {
    case T_TEXT:
        // The word "none" makes the datum read as a null text, which differs from an empty one. A
        // later real value takes that mark away again.
        if (value == "none") {
            r.nullTexts.insert(code);
        } else {
            r.nullTexts.erase(code);
            r.texts[code] = value;
        }
        return;
    case T_INT: case T_BYTE:
        if (numbers(value, n) && n.size() == 1) r.ints[code] = n[0];
        return;
    case T_LOC:
        if (numbers(value, n) && n.size() == 3) r.locs[code] = {n[0], n[1], n[2]};
        return;
    // Only the reported count changes. The elements are still walked over the real list, so a
    // count of 5 on a list of 3 still ends after the third.
    case T_LIST: case T_CONN:
        if (numbers(value, n) && n.size() == 1) r.counts[code] = n[0];
        return;
    default: return;
    }
}

// The overrides of one component, in the order given, applied to its record.
void applyOverrides(const State& st, const char* kind, const std::string& id, rm_record& r) {
    // The record builders call this last, since whatever they set afterwards would win over the
    // override.
    for (const Override& v : st.overrides)
        if (v.kind == kind && v.id == id) putDatum(r, v.code, v.value);
}

std::unique_ptr<rm_record> ioRecord(const State& st, const BasePartition& b, const NodeCard& nc, const IONode& io) {
    auto r = std::make_unique<rm_record>();
    r->texts[RM_IONodeID] = io.id;
    r->texts[RM_IONodeIP] = io.ip;
    // An I/O node has no holder of its own: it reports the partition that holds its node card.
    const Part* p = holder(st, b.id, &nc.id);
    r->texts[RM_IONodePartID] = p ? p->id : "";
    r->ints[RM_IONodePartState] = p ? p->state : RM_PARTITION_FREE;
    return r;
}

std::unique_ptr<rm_record> ncRecord(const State& st, const BasePartition& b, const NodeCard& nc) {
    auto r = std::make_unique<rm_record>();
    r->texts[RM_NodeCardID] = nc.id;
    r->ints[RM_NodeCardQuarter] = nc.quarter;
    // The key joins both ids, as in "nodecard R000-N03", because each base partition has an N03.
    // applyOverrides below and the hidden check use the same form.
    r->ints[RM_NodeCardState] = componentState(st, "nodecard", b.id + "-" + nc.id);
    r->ints[RM_NodeCardIONodes] = static_cast<int>(nc.ionodes.size());
    const Part* p = holder(st, b.id, &nc.id);
    r->texts[RM_NodeCardPartID] = p ? p->id : "";
    r->ints[RM_NodeCardPartState] = p ? p->state : RM_PARTITION_FREE;
    // Set only when the holder is a small partition; a large one covers the card without dividing
    // the base partition.
    r->ints[RM_NodeCardSDB] = p && p->small ? 1 : 0;
    auto& ions = r->lists[RM_NodeCardIONodeNum];
    for (const IONode& io : nc.ionodes) ions.push_back(ioRecord(st, b, nc, io));
    applyOverrides(st, "nodecard", b.id + "-" + nc.id, *r);
    return r;
}

std::unique_ptr<rm_record> bpRecord(const State& st, const BasePartition& b) {
    auto r = std::make_unique<rm_record>();
    r->texts[RM_BPID] = b.id;
    r->ints[RM_BPState] = componentState(st, "bp", b.id);
    // Reports the location that SEED may have shuffled, not the grid place that the id spells.
    r->locs[RM_BPLoc] = {b.lx, b.ly, b.lz};
    const Part* p = holder(st, b.id, nullptr);
    // holder(), asked about the whole base partition, passes over small partitions, so they are
    // looked for here. The first base partition is enough, as rm_add_partition allows a small
    // partition exactly one.
    bool smallOn = false;
    for (const Part& q : st.parts)
        if (q.state != RM_PARTITION_FREE && q.small && !q.bps.empty() && q.bps[0] == b.id) smallOn = true;
    r->texts[RM_BPPartID] = p ? p->id : "";
    r->ints[RM_BPPartState] = p ? p->state : RM_PARTITION_FREE;
    r->ints[RM_BPSDB] = smallOn ? 1 : 0;
    r->ints[RM_BPSD] = 0;
    r->ints[RM_BPComputeNodeMemory] = g_sim.desc.memoryCode;
    r->ints[RM_BPNodeCardNum] = static_cast<int>(b.nodecards.size());
    applyOverrides(st, "bp", b.id, *r);
    return r;
}

// Makes its own copy of the partition's id, which the record's destructor frees. The caller's text
// may go away afterwards.
void addConnection(rm_record& r, int p1, int p2, const std::string& part, int state) {
    rm_connection c{static_cast<rm_port_id>(p1), static_cast<rm_port_id>(p2), newText(part),
                    static_cast<rm_partition_state>(state)};
    r.conns.push_back(c);
}

std::unique_ptr<rm_record> switchRecord(const State& st, const Switch& s) {
    auto r = std::make_unique<rm_record>();
    r->texts[RM_SwitchID] = s.id;
    r->texts[RM_SwitchBPID] = s.bp;
    r->ints[RM_SwitchState] = componentState(st, "switch", s.id);
    r->ints[RM_SwitchDim] = s.dim;
    // Gathers the connections of all partitions that are not FREE, so a switch shared by two of
    // them lists both, each with its partition's id and state.
    for (const Part& p : st.parts) {
        if (p.state == RM_PARTITION_FREE) continue;
        for (auto& [id, conns] : p.switches)
            if (id == s.id)
                for (auto [a, b] : conns) addConnection(*r, a, b, p.id, p.state);
    }
    applyOverrides(st, "switch", s.id, *r);
    return r;
}

std::unique_ptr<rm_record> wireRecord(const State& st, const Wire& w) {
    auto r = std::make_unique<rm_record>();
    r->texts[RM_WireID] = w.id;
    r->ints[RM_WireState] = componentState(st, "wire", w.id);
    // The two ends become sub-records owned by the wire's record; rm_get_data hands out plain
    // pointers to them.
    auto from = std::make_unique<rm_record>(), to = std::make_unique<rm_record>();
    from->texts[RM_PortComponentID] = w.from;
    from->ints[RM_PortID] = w.fromPort;
    to->texts[RM_PortComponentID] = w.to;
    to->ints[RM_PortID] = w.toPort;
    r->subs[RM_WireFromPort] = std::move(from);
    r->subs[RM_WireToPort] = std::move(to);
    // A wire whose two ends are switches of a partition, or a large partition's base partitions,
    // carries it.
    const Part* on = nullptr;
    for (const Part& p : st.parts) {
        if (p.state == RM_PARTITION_FREE) continue;
        // An end is either a switch id or a base partition id, so both lists are searched. A small
        // partition's base partition does not count, because the partition covers only some of its
        // node cards.
        auto member = [&p](const std::string& end) {
            for (auto& [id, conns] : p.switches)
                if (id == end) return true;
            if (!p.small)
                for (const std::string& b : p.bps)
                    if (b == end) return true;
            return false;
        };
        // Both ends must belong to the same partition: a wire that leaves it is not part of it.
        // The last partition that fits is the one reported.
        if (member(w.from) && member(w.to)) on = &p;
    }
    r->texts[RM_WirePartID] = on ? on->id : "";
    r->ints[RM_WirePartState] = on ? on->state : RM_PARTITION_FREE;
    applyOverrides(st, "wire", w.id, *r);
    return r;
}

std::unique_ptr<rm_record> partRecord(const State& st, const Part& p) {
    auto r = std::make_unique<rm_record>();
    r->texts[RM_PartitionID] = p.id;
    r->ints[RM_PartitionState] = p.state;
    r->ints[RM_PartitionConnection] = p.connection;
    r->texts[RM_PartitionDescription] = p.description;
    r->ints[RM_PartitionSmall] = p.small;
    r->ints[RM_PartitionPsetsPerBP] = p.psets;
    r->texts[RM_PartitionUserName] = p.owner;
    r->texts[RM_PartitionOptions] = p.options;
    r->texts[RM_PartitionMloaderImg] = p.mloader;
    r->texts[RM_PartitionCnloadImg] = p.cnload;
    r->texts[RM_PartitionIoloadImg] = p.ioload;
    // Every list of the record is there, empty when the partition has none of its members: its
    // count reads 0.
    for (int list : {RM_PartitionBPNum, RM_PartitionSwitchNum, RM_PartitionNodeCardNum, RM_PartitionUsersNum})
        r->lists[list];
    // Members are given with their id and a fixed state of 0. The state set for the component is
    // in the machine's own records, which sim_get_MH builds.
    for (const std::string& b : p.bps) {
        auto br = std::make_unique<rm_record>();
        br->texts[RM_BPID] = b;
        br->ints[RM_BPState] = 0;
        r->lists[RM_PartitionBPNum].push_back(std::move(br));
    }
    for (auto& [id, conns] : p.switches) {
        auto sr = std::make_unique<rm_record>();
        sr->texts[RM_SwitchID] = id;
        // A reload may have brought a smaller machine while the state still names the switch. Its
        // record is then given without a base partition and with RM_DIM_NAV as dimension.
        const Switch* s = g_sim.desc.findSwitch(id);
        sr->texts[RM_SwitchBPID] = s ? s->bp : "";
        sr->ints[RM_SwitchDim] = s ? s->dim : RM_DIM_NAV;
        sr->ints[RM_SwitchState] = 0;
        for (auto [a, b] : conns) addConnection(*sr, a, b, p.id, p.state);
        r->lists[RM_PartitionSwitchNum].push_back(std::move(sr));
    }
    for (auto& [id, ions] : p.nodecards) {
        auto nr = std::make_unique<rm_record>();
        nr->texts[RM_NodeCardID] = id;
        // Node cards occur only in small partitions, whose one base partition is bps[0]. The
        // lookup gives null when the description no longer has the card, and the count is then 0.
        const NodeCard* nc = p.bps.empty() ? nullptr : g_sim.desc.nodecard(p.bps[0], id);
        nr->ints[RM_NodeCardIONodes] = nc ? static_cast<int>(nc->ionodes.size()) : 0;
        nr->lists[RM_NodeCardIONodeNum];
        // A node card defined without I/O nodes is in the partition whole: it lists all of its
        // own.
        std::vector<std::string> listed = ions;
        if (listed.empty() && nc)
            for (const IONode& io : nc->ionodes) listed.push_back(io.id);
        for (const std::string& i : listed) {
            auto ir = std::make_unique<rm_record>();
            ir->texts[RM_IONodeID] = i;
            nr->lists[RM_NodeCardIONodeNum].push_back(std::move(ir));
        }
        r->lists[RM_PartitionNodeCardNum].push_back(std::move(nr));
    }
    for (const std::string& u : p.users) {
        auto ur = std::make_unique<rm_record>();
        // The text sits in a record of its own so that users can share the list machinery.
        // sim_get_data unpacks it and gives out the text.
        ur->texts[RM_PartitionFirstUser] = u;
        r->lists[RM_PartitionUsersNum].push_back(std::move(ur));
    }
    applyOverrides(st, "partition", p.id, *r);
    return r;
}

// ---- the bridge operations ----

// Every operation but rm_get_data and rm_set_data starts here: the state read (and brought up
// to the clock), a reload followed, and a failure injected for the operation answered.
#define SIM_ENTER(op)                              \
    std::lock_guard<std::mutex> guard(g_sim.lock); \
    if (!g_sim.open) return RM_ERR;                \
    std::string why;                               \
    StateUse use(why);                             \
    if (!use.ok()) return RM_ERR;                  \
    followGeneration(use.st);                      \
    if (int injected = use.injected(op)) return injected

// Builds a snapshot: everything in the records is copied from the description and the state, so
// later changes or a reload do not reach a record already handed out. On failure *mh is null.
int sim_get_MH(rm_MH** mh) {
    if (!mh) return RM_BAD_ARGUMENT;
    *mh = nullptr;
    // The mutex guard and the state use live until the function returns. As the guard was made
    // first it goes last, so on every return path the state is written and its file unlocked while
    // the mutex is still held.
    SIM_ENTER("rm_get_MH");
    const Description& d = g_sim.desc;
    const State& st = use.st;
    auto r = std::make_unique<rm_record>();
    r->locs[RM_BPSize] = {d.cx, d.cy, d.cz};
    r->locs[RM_Msize] = {d.X, d.Y, d.Z};
    auto& bps = r->lists[RM_BPNum];
    // A hidden component is left out of the list itself, so both the count and the walk miss it.
    for (const BasePartition& b : d.bps)
        if (!hidden(st, "bp", b.id)) bps.push_back(bpRecord(st, b));
    auto& switches = r->lists[RM_SwitchNum];
    for (const Switch& s : d.switches)
        if (!hidden(st, "switch", s.id)) switches.push_back(switchRecord(st, s));
    auto& wires = r->lists[RM_WireNum];
    for (const Wire& w : d.wires)
        if (!hidden(st, "wire", w.id)) wires.push_back(wireRecord(st, w));
    // Overrides of the machine are stored under its name, and control accepts them only for that
    // name.
    applyOverrides(st, "machine", d.name, *r);
    *mh = r.release();
    return RM_OK;
}

// A record given back. A failure injected for the operation is answered, but the record is
// released all the same: the caller cannot give it back twice.
int freeRecord(const char* op, rm_record* r) {
    // RM_OK stands when the bridge is not open: the record can be given back even then.
    int code = RM_OK;
    {
        std::lock_guard<std::mutex> guard(g_sim.lock);
        if (g_sim.open) {
            std::string why;
            // No reload is followed here, since giving a record back needs nothing from the
            // description.
            StateUse use(why);
            code = use.ok() ? use.injected(op) : RM_ERR;
        }
    }
    // Reached on each path, also when the state file could not be used. A null record does no harm
    // to delete.
    delete r;
    return code;
}

// A new record to fill with rm_set_data; a failure injected leaves none.
int newRecord(const char* op, rm_record** r) {
    // *r is null after a failure beyond this check, so a caller can tell that there is nothing to
    // give back. The building mark is what later lets rm_set_data write to the record.
    if (!r) return RM_BAD_ARGUMENT;
    *r = nullptr;
    SIM_ENTER(op);
    *r = new rm_record;
    (*r)->building = true;
    return RM_OK;
}

#define SIM_FREE(name, op) \
    int name(rm_record* r) { return freeRecord(op, r); }
#define SIM_NEW(name, op) \
    int name(rm_record** r) { return newRecord(op, r); }
// The records are all of one type and share the same two helpers. Each still has its own function,
// so that a failure can be injected into one operation and leave the others alone.
SIM_FREE(sim_free_MH, "rm_free_MH")
SIM_FREE(sim_free_job_list, "rm_free_job_list")
SIM_FREE(sim_free_partition_list, "rm_free_partition_list")
SIM_FREE(sim_free_partition, "rm_free_partition")
SIM_FREE(sim_free_BP, "rm_free_BP")
SIM_FREE(sim_free_nodecard, "rm_free_nodecard")
SIM_FREE(sim_free_ionode, "rm_free_ionode")
SIM_FREE(sim_free_switch, "rm_free_switch")
SIM_FREE(sim_free_nodecard_list, "rm_free_nodecard_list")
SIM_NEW(sim_new_partition, "rm_new_partition")
SIM_NEW(sim_new_BP, "rm_new_BP")
SIM_NEW(sim_new_nodecard, "rm_new_nodecard")
SIM_NEW(sim_new_ionode, "rm_new_ionode")
SIM_NEW(sim_new_switch, "rm_new_switch")

// A failure injected for rm_get_data (of the code, then of any code) or rm_set_data; 0 when
// none. The caller holds the simulator's lock. Only while one is armed is the state file read.
int datumFailure(const char* op, int code) {
    // The flag dates from this process's last use of the state file. A failure armed by another
    // process is therefore noticed only after some other operation here has read the state.
    if (!g_sim.open || !g_sim.datumFailureArmed) return 0;
    std::string why;
    StateUse use(why);
    if (!use.ok()) return RM_ERR;
    // The failure of the single code goes first and uses up its own count. The general one is
    // touched only when the first does not apply.
    if (int injected = use.injected(std::string(op) + ":" + std::to_string(code))) return injected;
    return use.injected(op);
}

// A record the program builds reads back the count it was given for a list.
bool givenCount(const rm_record& r, int code, void* out) {
    // Restricted to records under construction. A record made by the simulator reports the true
    // length of its list, or the count of an override.
    if (!r.building) return false;
    auto it = r.ints.find(code);
    if (it == r.ints.end()) return false;
    *static_cast<int*>(out) = it->second;
    return true;
}

// Answers one datum of a record. Texts are fresh copies that the caller has to free, while records
// are pointers that stay owned by the record they were read from. RM_NOT_FOUND means the record
// lacks the datum or its list has ended, RM_BAD_ARGUMENT that the code is unknown.
int sim_get_data(rm_record* r, int code, void* out) {
    if (!r || !out) return RM_BAD_ARGUMENT;
    std::lock_guard<std::mutex> guard(g_sim.lock);
    if (int injected = datumFailure("rm_get_data", code)) return injected;
    bool first = false;
    // Has to come before the switch on typeOf, which knows nothing of element codes and would
    // refuse them.
    if (int list = listOf(code, first)) {
        if (list == RM_SwitchConnNum) {
            // At the end of the list the position does not move, so asking for the next one again
            // gives RM_NOT_FOUND again.
            if (r->conns.empty() || (!first && r->connCursor + 1 >= r->conns.size())) return RM_NOT_FOUND;
            r->connCursor = first ? 0 : r->connCursor + 1;
            const rm_connection& c = r->conns[r->connCursor];
            *static_cast<rm_connection*>(out) = {c.p1, c.p2, newText(c.part_id ? c.part_id : ""), c.part_state};
            return RM_OK;
        }
        auto it = r->lists.find(list);
        if (it == r->lists.end() || it->second.empty()) return RM_NOT_FOUND;
        // A first call puts the position back to 0, and each next call moves it on by one. With
        // three elements, first, next and next succeed and the fourth call finds nothing. The
        // element belongs to this record, lives as long as it does and must not be given back
        // separately.
        size_t& cur = r->cursors[list];
        if (first) cur = 0;
        else if (cur + 1 >= it->second.size()) return RM_NOT_FOUND;
        else ++cur;
        // Users are read as texts.
        if (list == RM_PartitionUsersNum) *static_cast<char**>(out) = newText(it->second[cur]->texts[RM_PartitionFirstUser]);
        else *static_cast<rm_record**>(out) = it->second[cur].get();
        return RM_OK;
    }
    switch (typeOf(code)) {
    case T_TEXT: {
        // Null with RM_OK tells the caller that the datum exists and has no text, which is not the
        // same as RM_NOT_FOUND.
        if (r->nullTexts.count(code)) {
            *static_cast<char**>(out) = nullptr;
            return RM_OK;
        }
        auto it = r->texts.find(code);
        if (it == r->texts.end()) return RM_NOT_FOUND;
        *static_cast<char**>(out) = newText(it->second);
        return RM_OK;
    }
    case T_INT: case T_BYTE: {
        auto it = r->ints.find(code);
        if (it == r->ints.end()) return RM_NOT_FOUND;
        // Exactly one byte is written for a byte datum: the caller's variable may be no larger.
        if (typeOf(code) == T_BYTE) *static_cast<unsigned char*>(out) = static_cast<unsigned char>(it->second);
        else *static_cast<int*>(out) = it->second;
        return RM_OK;
    }
    case T_LOC: {
        auto it = r->locs.find(code);
        if (it == r->locs.end()) return RM_NOT_FOUND;
        *static_cast<rm_location*>(out) = it->second;
        return RM_OK;
    }
    case T_LIST: {
        // Three sources in order of rank: an override's count, the count given to a record under
        // construction, and the length of the list.
        if (auto c = r->counts.find(code); c != r->counts.end()) {
            *static_cast<int*>(out) = c->second;
            return RM_OK;
        }
        if (givenCount(*r, code, out)) return RM_OK;
        auto it = r->lists.find(code);
        if (it == r->lists.end()) return RM_NOT_FOUND;
        *static_cast<int*>(out) = static_cast<int>(it->second.size());
        return RM_OK;
    }
    case T_CONN:
        if (auto c = r->counts.find(code); c != r->counts.end()) {
            *static_cast<int*>(out) = c->second;
            return RM_OK;
        }
        if (givenCount(*r, code, out)) return RM_OK;
        // A switch without connections answers 0. Only a record that shows no sign of being a
        // switch answers RM_NOT_FOUND.
        if (r->ints.count(code) == 0 && r->conns.empty() && r->texts.count(RM_SwitchID) == 0) return RM_NOT_FOUND;
        *static_cast<int*>(out) = static_cast<int>(r->conns.size());
        return RM_OK;
    case T_SUB: {
        auto it = r->subs.find(code);
        if (it == r->subs.end()) return RM_NOT_FOUND;
        *static_cast<rm_record**>(out) = it->second.get();
        return RM_OK;
    }
    default: return RM_BAD_ARGUMENT;
    }
}

// A copy of a record the program built, for a parent that owns it.
std::unique_ptr<rm_record> copyOf(const rm_record& r) {
    // The copy is not marked as building, so rm_set_data refuses it and its counts read from its
    // lists. Counts that were given stay in ints, where countsAgree compares them later.
    auto c = std::make_unique<rm_record>();
    c->texts = r.texts;
    c->ints = r.ints;
    c->locs = r.locs;
    // Children are copied as well, all the way down, so the copy shares no memory with the record
    // it came from.
    for (auto& [code, list] : r.lists)
        for (auto& e : list) c->lists[code].push_back(copyOf(*e));
    for (const rm_connection& k : r.conns) addConnection(*c, k.p1, k.p2, k.part_id ? k.part_id : "", k.part_state);
    return c;
}

// Records that the simulator made are read-only, so only those from rm_new_* get past this check.
int sim_set_data(rm_record* r, int code, void* in) {
    if (!r || !in || !r->building) return RM_BAD_ARGUMENT;
    std::lock_guard<std::mutex> guard(g_sim.lock);
    if (int injected = datumFailure("rm_set_data", code)) return injected;
    bool first = false;
    if (int list = listOf(code, first)) {
        if (list == RM_SwitchConnNum) {
            // Setting the first element starts the list afresh, which lets a caller fill it a
            // second time without leftovers.
            if (first) r->conns.clear();
            const rm_connection* c = static_cast<const rm_connection*>(in);
            addConnection(*r, c->p1, c->p2, c->part_id ? c->part_id : "", c->part_state);
            return RM_OK;
        }
        auto& l = r->lists[list];
        if (first) l.clear();
        // The parent keeps a copy. The caller still owns the child and has to give it back, and
        // what is set in the child from now on does not reach the parent.
        l.push_back(copyOf(*static_cast<const rm_record*>(in)));
        return RM_OK;
    }
    // For a text, in is the text itself; for the other types it points at the value. A list's
    // count is only noted here and not compared until the partition is added.
    switch (typeOf(code)) {
    case T_TEXT: r->texts[code] = static_cast<const char*>(in); return RM_OK;
    case T_INT: case T_LIST: case T_CONN: r->ints[code] = *static_cast<const int*>(in); return RM_OK;
    case T_BYTE: r->ints[code] = *static_cast<const unsigned char*>(in); return RM_OK;
    case T_LOC: r->locs[code] = *static_cast<const rm_location*>(in); return RM_OK;
    default: return RM_BAD_ARGUMENT;
    }
}

int sim_get_jobs(int filter, rm_job_list** jobs) {
    if (!jobs) return RM_BAD_ARGUMENT;
    *jobs = nullptr;
    SIM_ENTER("rm_get_jobs");
    auto l = std::make_unique<rm_record>();
    auto& list = l->lists[RM_JobListSize];
    for (const Job& j : use.st.jobs) {
        // The filter has one bit for each state, so state 2 is asked for with 4. States outside 0
        // to 30 are passed over, as shifting by them would not be defined for an int.
        if (j.state < 0 || j.state > 30 || !(filter & (1 << j.state))) continue;
        auto r = std::make_unique<rm_record>();
        r->texts[RM_JobID] = j.id;
        r->texts[RM_JobPartitionID] = j.partition;
        r->ints[RM_JobState] = j.state;
        r->ints[RM_JobDBJobID] = j.dbid;
        list.push_back(std::move(r));
    }
    *jobs = l.release();
    return RM_OK;
}

int sim_get_partitions(int mask, rm_partition_list** parts) {
    if (!parts) return RM_BAD_ARGUMENT;
    *parts = nullptr;
    SIM_ENTER("rm_get_partitions");
    auto l = std::make_unique<rm_record>();
    auto& list = l->lists[RM_PartListSize];
    // Hiding a partition removes it from this list only; sim_get_partition still finds it by its
    // id. When nothing matches, the answer is an empty list and RM_OK.
    for (const Part& p : use.st.parts)
        if ((mask & (1 << p.state)) && !hidden(use.st, "partition", p.id)) list.push_back(partRecord(use.st, p));
    *parts = l.release();
    return RM_OK;
}

int sim_get_partition(const char* id, rm_partition** part) {
    if (!id || !part) return RM_BAD_ARGUMENT;
    *part = nullptr;
    SIM_ENTER("rm_get_partition");
    const Part* p = use.st.part(id);
    if (!p) return RM_NOT_FOUND;
    *part = partRecord(use.st, *p).release();
    return RM_OK;
}

// Whether every count the record (and each record in it) was given is the length of its list:
// a definition whose counts and lists disagree is refused.
bool countsAgree(const rm_record& r) {
    // A count that was never given is not checked. A given 2 with a list of one gives false, and
    // so does a given 1 with no list at all.
    for (auto& [code, value] : r.ints) {
        const Type t = typeOf(code);
        if (t == T_CONN && value != static_cast<int>(r.conns.size())) return false;
        if (t != T_LIST) continue;
        auto it = r.lists.find(code);
        if (value != (it == r.lists.end() ? 0 : static_cast<int>(it->second.size()))) return false;
    }
    for (auto& [code, list] : r.lists)
        for (auto& e : list)
            if (!countsAgree(*e)) return false;
    return true;
}

int sim_add_partition(rm_partition* r) {
    if (!r) return RM_BAD_ARGUMENT;
    SIM_ENTER("rm_add_partition");
    // Comes before anything is read from the definition. A caller that forgot an element would
    // otherwise get a smaller partition than it announced.
    if (!countsAgree(*r)) return RM_BAD_ARGUMENT;
    const Description& d = g_sim.desc;
    Part p;
    // Reading through [] adds an empty text for a datum that was never set. Only the id has to be
    // there; a missing owner, description or image is simply empty.
    p.id = r->texts.count(RM_PartitionID) ? r->texts[RM_PartitionID] : "";
    if (p.id.empty()) return RM_BAD_ARGUMENT;
    if (use.st.part(p.id)) return RM_DUPLICATE_ID;
    p.owner = r->texts[RM_PartitionUserName];
    p.description = r->texts[RM_PartitionDescription];
    p.mloader = r->texts[RM_PartitionMloaderImg];
    p.cnload = r->texts[RM_PartitionCnloadImg];
    p.ioload = r->texts[RM_PartitionIoloadImg];
    p.connection = r->ints.count(RM_PartitionConnection) ? r->ints[RM_PartitionConnection] : RM_MESH;
    if (p.connection != RM_MESH && p.connection != RM_TORUS) return RM_BAD_ARGUMENT;
    p.small = r->ints.count(RM_PartitionSmall) ? r->ints[RM_PartitionSmall] : 0;
    p.psets = d.ioSets;
    // The base partitions have to be read before the node cards, which are looked up in bps[0].
    for (auto& b : r->lists[RM_PartitionBPNum]) {
        std::string id = b->texts[RM_BPID];
        if (!d.bp(id)) return RM_NOT_FOUND;
        p.bps.push_back(id);
    }
    // A partition needs at least one base partition, and a small one exactly one. This is the rule
    // that the uses of bps[0] in this file lean on.
    if (p.bps.empty() || (p.small && p.bps.size() != 1)) return RM_BAD_ARGUMENT;
    for (auto& n : r->lists[RM_PartitionNodeCardNum]) {
        std::string id = n->texts[RM_NodeCardID];
        const NodeCard* nc = d.nodecard(p.bps[0], id);
        // Listing a node card in a partition that is not small is refused with the same code as an
        // unknown card.
        if (!nc || !p.small) return RM_NOT_FOUND;
        std::vector<std::string> ions;
        for (auto& i : n->lists[RM_NodeCardIONodeNum]) {
            std::string ion = i->texts[RM_IONodeID];
            // "<node card>-<I/O node>" or the I/O node's own id.
            std::string own = ion.rfind(id + "-", 0) == 0 ? ion.substr(id.size() + 1) : ion;
            bool known = false;
            for (const IONode& io : nc->ionodes) known = known || io.id == own;
            if (!known) return RM_NOT_FOUND;
            // Kept in the form in which it was given: "N03-J01" is checked as "J01", but comes
            // back as "N03-J01" when the partition is read.
            ions.push_back(ion);
        }
        p.nodecards.push_back({id, ions});
    }
    for (auto& s : r->lists[RM_PartitionSwitchNum]) {
        std::string id = s->texts[RM_SwitchID];
        if (!d.findSwitch(id)) return RM_NOT_FOUND;
        std::vector<std::pair<int, int>> conns;
        for (const rm_connection& c : s->conns) {
            // Both ports must lie between S0 and S5. Whether the connections add up to a working
            // mesh or torus is not judged here.
            if (c.p1 < RM_PORT_S0 || c.p1 > RM_PORT_S5 || c.p2 < RM_PORT_S0 || c.p2 > RM_PORT_S5) return RM_BAD_ARGUMENT;
            conns.push_back({c.p1, c.p2});
        }
        p.switches.push_back({id, conns});
    }
    // The partition is built in a local object and added only after all checks have passed, so a
    // refused definition leaves no trace in the state.
    use.st.parts.push_back(p);
    use.changed();
    return RM_OK;
}

int sim_remove_partition(const char* id) {
    if (!id) return RM_BAD_ARGUMENT;
    SIM_ENTER("rm_remove_partition");
    for (size_t i = 0; i < use.st.parts.size(); ++i) {
        Part& p = use.st.parts[i];
        if (p.id != id) continue;
        // A partition that is booting, ready or being freed has to be destroyed first. One in
        // ERROR may go at once.
        if (p.state != RM_PARTITION_FREE && p.state != RM_PARTITION_ERROR) return RM_STATE_ERROR;
        use.st.parts.erase(use.st.parts.begin() + static_cast<long>(i));
        use.changed();
        return RM_OK;
    }
    return RM_NOT_FOUND;
}

int sim_modify_partition(const char* id, int field, const char* value) {
    if (!id || !value) return RM_BAD_ARGUMENT;
    SIM_ENTER("rm_modify_partition");
    Part* p = use.st.part(id);
    if (!p) return RM_NOT_FOUND;
    // Any state of the partition will do. An unknown field returns before changed() is called, so
    // nothing is marked for writing.
    switch (field) {
    case RM_MODIFY_Owner: p->owner = value; break;
    case RM_MODIFY_Description: p->description = value; break;
    case RM_MODIFY_MloaderImg: p->mloader = value; break;
    case RM_MODIFY_CnloadImg: p->cnload = value; break;
    case RM_MODIFY_IoloadImg: p->ioload = value; break;
    case RM_MODIFY_Options: p->options = value; break;
    default: return RM_BAD_ARGUMENT;
    }
    use.changed();
    return RM_OK;
}

int partUser(const char* id, const char* user, bool add) {
    if (!id || !user || !*user) return RM_BAD_ARGUMENT;
    // Both directions share the search, but each has its own operation name, so a failure can be
    // injected into one alone.
    SIM_ENTER(add ? "rm_add_part_user" : "rm_remove_part_user");
    Part* p = use.st.part(id);
    if (!p) return RM_NOT_FOUND;
    for (size_t i = 0; i < p->users.size(); ++i)
        if (p->users[i] == user) {
            // Adding a user who is there already succeeds and changes nothing, so the list holds
            // no duplicates. Removing one who is not there gives RM_NOT_FOUND.
            if (add) return RM_OK;
            p->users.erase(p->users.begin() + static_cast<long>(i));
            use.changed();
            return RM_OK;
        }
    if (!add) return RM_NOT_FOUND;
    p->users.push_back(user);
    use.changed();
    return RM_OK;
}
int sim_add_part_user(const char* id, const char* user) { return partUser(id, user, true); }
int sim_remove_part_user(const char* id, const char* user) { return partUser(id, user, false); }

// Starts a boot and returns. The partition turns READY or ERROR when a later call finds its due
// time reached, so a caller has to keep asking for the state.
int sim_create_partition(const char* id) {
    if (!id) return RM_BAD_ARGUMENT;
    SIM_ENTER("pm_create_partition");
    Part* p = use.st.part(id);
    if (!p) return RM_NOT_FOUND;
    if (p->state != RM_PARTITION_FREE) return RM_STATE_ERROR;
    State& st = use.st;
    // Counted before the test, and for all partitions together: with BOOT_FAIL_EVERY = 3 the boots
    // 3, 6 and 9 fail, whichever partition they belong to. The state file carries the count across
    // processes.
    ++st.boots;
    p->failBoot = st.bootError || (g_sim.desc.bootFailEvery > 0 && st.boots % g_sim.desc.bootFailEvery == 0);
    // The order to fail holds for one boot and is used up here.
    st.bootError = 0;
    p->state = RM_PARTITION_CONFIGURING;
    p->due = g_sim.now(st) + g_sim.desc.bootDelay;
    g_sim.say(3, "pm_create_partition: booting partition %s", id);
    g_sim.say(4, "pm_create_partition: partition %s CONFIGURING for %d s", id, g_sim.desc.bootDelay);
    // With no delay the due time is now, so the boot ends here and the caller finds the final
    // state on its next look.
    g_sim.settle(st);
    use.changed();
    return RM_OK;
}

int sim_destroy_partition(const char* id) {
    if (!id) return RM_BAD_ARGUMENT;
    SIM_ENTER("pm_destroy_partition");
    Part* p = use.st.part(id);
    if (!p) return RM_NOT_FOUND;
    // Booting, ready and failed partitions can all be freed. Only one that is free, or on its way
    // there, is refused.
    if (p->state == RM_PARTITION_FREE || p->state == RM_PARTITION_DEALLOCATING) return RM_STATE_ERROR;
    p->state = RM_PARTITION_DEALLOCATING;
    // Overwrites the due time of a boot still running, so that boot never completes.
    p->due = g_sim.now(use.st) + g_sim.desc.freeDelay;
    g_sim.say(3, "pm_destroy_partition: freeing partition %s", id);
    g_sim.say(4, "pm_destroy_partition: partition %s DEALLOCATING for %d s", id, g_sim.desc.freeDelay);
    g_sim.settle(use.st);
    use.changed();
    return RM_OK;
}

int sim_get_nodecards(const char* bp, rm_nodecard_list** list) {
    if (!bp || !list) return RM_BAD_ARGUMENT;
    *list = nullptr;
    SIM_ENTER("rm_get_nodecards");
    const BasePartition* b = g_sim.desc.bp(bp);
    // b points into the description in use, which is safe to hold here because the mutex keeps a
    // reload from another thread out until the records are built.
    if (!b) return RM_NOT_FOUND;
    auto l = std::make_unique<rm_record>();
    auto& cards = l->lists[RM_NodeCardListSize];
    for (const NodeCard& nc : b->nodecards)
        if (!hidden(use.st, "nodecard", b->id + "-" + nc.id)) cards.push_back(ncRecord(use.st, *b, nc));
    *list = l.release();
    return RM_OK;
}

// A null stream or level 0 turns the messages off. The lock keeps the pair from changing in the
// middle of a message.
void sim_say(FILE* stream, int level) {
    std::lock_guard<std::mutex> guard(g_sim.lock);
    g_sim.sayStream = stream;
    g_sim.sayLevel = level;
}

// Each text is a separate copy, so the information handed out stays readable after a reload has
// replaced the description.
char* infoText(const std::string& s) { return newText(s); }

// ---- control ----

// The operations of the bridge's table that a failure can be injected into (all but
// setSayMessageParams, which answers nothing).
const char* const kOperations[] = {
    "rm_get_MH",          "rm_free_MH",           "rm_get_data",         "rm_set_data",
    "rm_get_jobs",        "rm_free_job_list",     "rm_get_partitions",   "rm_free_partition_list",
    "rm_get_partition",   "rm_free_partition",    "rm_new_partition",    "rm_add_partition",
    "rm_remove_partition", "rm_modify_partition", "rm_add_part_user",    "rm_remove_part_user",
    "pm_create_partition", "pm_destroy_partition", "rm_new_BP",          "rm_free_BP",
    "rm_new_nodecard",    "rm_free_nodecard",     "rm_new_ionode",       "rm_free_ionode",
    "rm_new_switch",      "rm_free_switch",       "rm_get_nodecards",    "rm_free_nodecard_list",
};

bool number(const char* s, int& v) {
    char* end = nullptr;
    // Cleared first because strtol reports an overflow only by setting errno and leaves an old
    // value in place otherwise. v keeps its value on failure.
    errno = 0;
    long n = std::strtol(s, &end, 10);
    if (!*s || *end || errno || n < INT32_MIN || n > INT32_MAX) return false;
    v = static_cast<int>(n);
    return true;
}

// Whether an operation name is one a failure can be injected into; why not, otherwise.
bool knownOperation(const std::string& op, std::string& why) {
    // The names have to equal those which the operations pass to injected(), as that is a plain
    // lookup. Checking them here keeps a misspelled name from being stored as a failure that no
    // call ever meets.
    for (const char* o : kOperations)
        if (op == o) return true;
    const std::string datum = "rm_get_data:";
    if (op.rfind(datum, 0) == 0) {
        int code = 0;
        bool first = false;
        // Codes for the first and next element of a list count too, though typeOf alone does not
        // know them.
        if (number(op.c_str() + datum.size(), code) && (typeOf(code) != T_NONE || listOf(code, first) != 0))
            return true;
        why = "rm_get_data reads no code " + op.substr(datum.size());
        return false;
    }
    why = op == "setSayMessageParams" ? "setSayMessageParams answers no code" : "no operation " + op;
    return false;
}

// The block of data codes of each kind of component an override names.
int blockOf(const std::string& kind) {
    // The number is the code divided by 1000, so 6005 falls into block 6 and belongs to a switch.
    // An unknown kind gives 0.
    if (kind == "machine") return 1;
    if (kind == "bp") return 2;
    if (kind == "nodecard") return 4;
    if (kind == "switch") return 6;
    if (kind == "wire") return 7;
    if (kind == "partition") return 10;
    return 0;
}

// Whether the component is one of the machine (a partition: of the state); why not, otherwise.
bool knownComponent(const Description& d, const State& st, const std::string& kind, const std::string& id,
                    std::string& why) {
    // For a partition the state is searched, because partitions are not part of the description.
    // Both outcomes of false leave a reason in why.
    bool known = false;
    if (kind == "machine") known = id == d.name;
    else if (kind == "bp") known = d.bp(id) != nullptr;
    else if (kind == "switch") known = d.findSwitch(id) != nullptr;
    else if (kind == "partition") known = std::find_if(st.parts.begin(), st.parts.end(), [&](const Part& p) {
                                              return p.id == id;
                                          }) != st.parts.end();
    else if (kind == "wire")
        for (const Wire& w : d.wires) known = known || w.id == id;
    else if (kind == "nodecard") {
        // "R000-N03" is split at the first dash into base partition and node card. A name without
        // a dash cannot be a node card.
        size_t dash = id.find('-');
        known = dash != std::string::npos && d.nodecard(id.substr(0, dash), id.substr(dash + 1));
    } else {
        why = "no kind of component " + kind + " (machine, bp, nodecard, switch, wire or partition)";
        return false;
    }
    if (!known) why = "no " + kind + " " + id;
    return known;
}

// The value of an override as it is kept, checked against the datum's type.
bool overrideValue(int code, int argc, const char* const* argv, std::string& value, std::string& why) {
    // The form that leaves here is the one putDatum expects: a text as given, one number, or three
    // numbers separated by blanks.
    Type t = typeOf(code);
    int n = 0;
    value.clear();
    if (t == T_TEXT) {
        if (argc != 1) {
            why = "code " + std::to_string(code) + " is a text: one VALUE, or none";
            return false;
        }
        value = argv[0];
        return true;
    }
    // Lists and connections take one number too, because an override replaces only their count.
    int wanted = t == T_LOC ? 3 : 1;
    if (argc != wanted) {
        why = "code " + std::to_string(code) + (t == T_LOC ? " is a location: three numbers" : " is a number");
        return false;
    }
    for (int i = 0; i < argc; ++i) {
        if (!number(argv[i], n) || (t == T_BYTE && (n < 0 || n > 255))) {
            why = std::string(argv[i]) + " is not a number for code " + std::to_string(code) +
                  (t == T_BYTE ? " (0 to 255)" : "");
            return false;
        }
        // Written out again from the parsed number, so "007" is kept as "7" and a location as,
        // say, "1 0 2".
        value += (i ? " " : "") + std::to_string(n);
    }
    return true;
}

// Runs one command against the state of description d. A command returns early with a reason in
// why when it is refused, and calls use.changed() when it succeeded in changing something; the
// write itself follows when use goes out of scope. The caller holds the mutex.
int control(const Description& d, int argc, const char* const* argv, FILE* out, std::string& why) {
    if (argc < 1) {
        why = "no control command";
        return RM_BAD_ARGUMENT;
    }
    std::string cmd = argv[0];
    // Works on the state file of d, which need not be the one this process's bridge is using.
    StateUse use(d.stateFile, why);
    if (!use.ok()) return RM_ERR;
    State& st = use.st;
    // Changes nothing itself, though boots and frees that came due while the state was loaded are
    // still written back.
    if (cmd == "show" && argc == 1) {
        std::fprintf(out, "machine %s %dx%dx%d clock %lld\n", d.name.c_str(), d.X, d.Y, d.Z,
                     static_cast<long long>(g_sim.now(st)));
        std::fprintf(out, "generation %lld\n", static_cast<long long>(st.generation));
        for (const BasePartition& b : d.bps)
            std::fprintf(out, "bp %s %d location %d %d %d\n", b.id.c_str(), componentState(st, "bp", b.id), b.lx, b.ly,
                         b.lz);
        for (const Wire& w : d.wires)
            std::fprintf(out, "wire %s %s:%d %s:%d %d\n", w.id.c_str(), w.from.c_str(), w.fromPort, w.to.c_str(),
                         w.toPort, componentState(st, "wire", w.id));
        for (const Part& p : st.parts) std::fprintf(out, "partition %s %d %s\n", p.id.c_str(), p.state, p.description.c_str());
        for (const Job& j : st.jobs) std::fprintf(out, "job %s %s %d\n", j.id.c_str(), j.partition.c_str(), j.state);
        for (auto& [op, f] : st.failures) std::fprintf(out, "fail %s %d %d\n", op.c_str(), f.first, f.second);
        for (const Override& v : st.overrides)
            std::fprintf(out, "override %s %s %d %s\n", v.kind.c_str(), v.id.c_str(), v.code, v.value.c_str());
        for (const std::string& h : st.hidden) std::fprintf(out, "hide %s\n", h.c_str());
        return RM_OK;
    }
    if (cmd == "set" && argc == 4) {
        std::string kind = argv[1], id = argv[2];
        int v = 0;
        if (!number(argv[3], v) || v < 0 || v > 4) {
            why = "a component state is 0 to 4";
            return RM_BAD_ARGUMENT;
        }
        if (kind != "bp" && kind != "nodecard" && kind != "switch" && kind != "wire") {
            why = "no " + kind + " " + id;
            return RM_NOT_FOUND;
        }
        // Past this point the id exists, and the key stored below has the form that componentState
        // looks up.
        if (!knownComponent(d, st, kind, id, why)) return RM_NOT_FOUND;
        st.components[kind + " " + id] = v;
        use.changed();
        return RM_OK;
    }
    if (cmd == "fail" && (argc == 3 || argc == 4)) {
        // Without a CODE the failure answers 1. Code 0 is refused because injected() uses 0 to say
        // that there is no failure.
        int n = 0, code = 1;
        if (!number(argv[2], n) || n < 0 || (argc == 4 && (!number(argv[3], code) || code == 0))) {
            why = "fail OPERATION N [CODE], CODE not 0";
            return RM_BAD_ARGUMENT;
        }
        if (!knownOperation(argv[1], why)) return RM_BAD_ARGUMENT;
        // A count of 0 disarms the operation, and naming one again replaces its count and code.
        if (n == 0) st.failures.erase(argv[1]);
        else st.failures[argv[1]] = {n, code};
        use.changed();
        return RM_OK;
    }
    if (cmd == "reload" && argc == 1) {
        // The description has been read (and so parses); it keeps the state file.
        ++st.generation;
        // Marking the state as changed carries the new generation to the other processes, which
        // compare it in followGeneration at their next operation.
        use.changed();
        return RM_OK;
    }
    // Has to be tested before the general form of override. It takes back the hidden components
    // together with the overrides.
    if (cmd == "override" && argc == 2 && std::string(argv[1]) == "clear") {
        st.overrides.clear();
        st.hidden.clear();
        use.changed();
        return RM_OK;
    }
    if (cmd == "override" && argc >= 5) {
        Override v;
        v.kind = argv[1];
        v.id = argv[2];
        if (!knownComponent(d, st, v.kind, v.id, why)) return RM_NOT_FOUND;
        // Assigned inside the condition below and only when the code lies in the block of its
        // kind. That leaves out the ports of a wire, which are records and not single data, and
        // the element codes of lists.
        Type t = T_NONE;
        if (!number(argv[3], v.code) || v.code / 1000 != blockOf(v.kind) ||
            ((t = typeOf(v.code)) != T_TEXT && t != T_INT && t != T_BYTE && t != T_LOC && t != T_LIST && t != T_CONN)) {
            why = std::string("code ") + argv[3] + " is no datum of a " + v.kind;
            return RM_BAD_ARGUMENT;
        }
        if (!overrideValue(v.code, argc - 4, argv + 4, v.value, why)) return RM_BAD_ARGUMENT;
        // Drops the older override of the same datum, so there is at most one for each kind, id
        // and code, and the new one goes to the end.
        for (size_t i = 0; i < st.overrides.size(); ++i)
            if (st.overrides[i].kind == v.kind && st.overrides[i].id == v.id && st.overrides[i].code == v.code) {
                st.overrides.erase(st.overrides.begin() + static_cast<long>(i));
                break;
            }
        st.overrides.push_back(v);
        use.changed();
        return RM_OK;
    }
    if (cmd == "hide" && argc == 3) {
        std::string kind = argv[1], id = argv[2];
        if (kind == "machine") {
            why = "the machine is in no list";
            return RM_BAD_ARGUMENT;
        }
        if (!knownComponent(d, st, kind, id, why)) return RM_NOT_FOUND;
        // A set, so hiding something twice is the same as hiding it once. "override clear" brings
        // it back.
        st.hidden.insert(kind + " " + id);
        use.changed();
        return RM_OK;
    }
    if (cmd == "booterror" && argc == 1) {
        // Stays in the state until the next boot, of whichever partition, takes it.
        st.bootError = 1;
        use.changed();
        return RM_OK;
    }
    // Without a state argument the job is RUNNING, the default of Job. The duplicate check runs
    // before a number is taken, so a refused job uses none up.
    if (cmd == "job" && argc >= 3 && std::string(argv[1]) == "add" && argc <= 5 && argc >= 4) {
        Job j;
        j.id = argv[2];
        j.partition = argv[3];
        if (argc == 5 && (!number(argv[4], j.state) || j.state < 0 || j.state > RM_JOB_DEPLOYING)) {
            why = "a job state is 0 to 7";
            return RM_BAD_ARGUMENT;
        }
        for (const Job& o : st.jobs)
            if (o.id == j.id) {
                why = "job " + j.id + " exists";
                return RM_DUPLICATE_ID;
            }
        // The counter is kept in the state file, so numbers do not repeat across processes.
        j.dbid = st.nextDb++;
        st.jobs.push_back(j);
        use.changed();
        return RM_OK;
    }
    if (cmd == "job" && argc == 3 && std::string(argv[1]) == "end") {
        for (Job& j : st.jobs)
            if (j.id == argv[2]) {
                // The job stays in the list with its final state, so a filter that asks for
                // terminated jobs still finds it.
                j.state = RM_JOB_TERMINATED;
                use.changed();
                return RM_OK;
            }
        why = std::string("no job ") + argv[2];
        return RM_NOT_FOUND;
    }
    if (cmd == "partition" && argc >= 5 && std::string(argv[1]) == "add") {
        // Adds a partition as if it belonged to somebody else: it has an owner and base
        // partitions, but no switches, node cards or users, and it is FREE. The checks of
        // rm_add_partition do not apply here.
        if (st.part(argv[2])) {
            why = std::string("partition ") + argv[2] + " exists";
            return RM_DUPLICATE_ID;
        }
        Part p;
        p.id = argv[2];
        p.description = argv[3];
        p.owner = "other";
        p.psets = d.ioSets;
        for (int i = 4; i < argc; ++i) {
            // One unknown name refuses the whole command, as p joins the state only after the
            // loop.
            if (!d.bp(argv[i])) {
                why = std::string("no bp ") + argv[i];
                return RM_NOT_FOUND;
            }
            p.bps.push_back(argv[i]);
        }
        st.parts.push_back(p);
        use.changed();
        return RM_OK;
    }
    if (cmd == "advance" && argc == 2) {
        int s = 0;
        if (!number(argv[1], s) || s < 0) {
            why = "advance SECONDS, 0 or more";
            return RM_BAD_ARGUMENT;
        }
        // Adds to what is there: 30 and then 20 put the clock 50 seconds ahead of the system's.
        // Settling right away lets the boots and frees that this makes due end with the command.
        st.offset += s;
        g_sim.settle(st);
        use.changed();
        return RM_OK;
    }
    why = "unknown control command " + cmd;
    return RM_BAD_ARGUMENT;
}

void limit(char* out, size_t n, const std::string& text) {
    // A caller may leave out the buffer. Otherwise snprintf cuts the text to fit and always ends
    // it with a zero byte.
    if (!out || n == 0) return;
    std::snprintf(out, n, "%s", text.c_str());
}

// Reads the description that a path names.
int readNamed(const char* config, Description& d, std::string& why) {
    // A relative path would mean different files to processes with different working folders, and
    // the state file's place follows from this path.
    if (!config || config[0] != '/') {
        why = std::string(config ? config : "(null)") + ": the description is named by an absolute path";
        return RM_BAD_ARGUMENT;
    }
    return readDescription(config, d, why) ? RM_OK : RM_BAD_ARGUMENT;
}

// Opens the bridge on a description: read anew, also when it is the one in use, and put in the
// place of that one once its state file is usable. One that cannot be used leaves the one in use
// as it was. Records handed out before stay valid: they hold copies of their data.
int openDescription(const char* config, std::string& why) {
    // Filled apart from the description in use, so each early return below leaves the bridge as it
    // was.
    Description d;
    if (int rc = readNamed(config, d, why)) return rc;
    StateUse use(d.stateFile, why);
    if (!use.ok()) return RM_ERR;
    // Must happen before use goes out of scope: its destructor compares state files with
    // g_sim.desc and sets the armed flag for the description just opened. The path in use is a
    // copy, so moving d does not disturb it.
    g_sim.desc = std::move(d);
    g_sim.open = true;
    // Takes the present generation as seen, because the file has just been read; otherwise the
    // first operation would read it again.
    g_sim.generation = use.st.generation;
    return RM_OK;
}

}  // namespace

extern "C" int rm_bridge_open(const char* config, rm_bridge_ops* ops, rm_bridge_info* info, char* why_out,
                              size_t why_len) {
    // On failure neither table is touched, and why_out holds the reason, cut to its length.
    std::string why;
    if (!ops || !info) {
        limit(why_out, why_len, "no table to fill");
        return RM_BAD_ARGUMENT;
    }
    // Opening again while another thread is inside an operation waits for that operation to end,
    // so none of them sees the description change under it.
    std::lock_guard<std::mutex> guard(g_sim.lock);
    if (int rc = openDescription(config, why)) {
        limit(why_out, why_len, why);
        return rc;
    }
    *ops = rm_bridge_ops{sim_get_MH,           sim_free_MH,          sim_get_data,         sim_set_data,
                         sim_get_jobs,         sim_free_job_list,    sim_get_partitions,   sim_free_partition_list,
                         sim_get_partition,    sim_free_partition,   sim_new_partition,    sim_add_partition,
                         sim_remove_partition, sim_modify_partition, sim_add_part_user,    sim_remove_part_user,
                         sim_create_partition, sim_destroy_partition, sim_new_BP,          sim_free_BP,
                         sim_new_nodecard,     sim_free_nodecard,    sim_new_ionode,       sim_free_ionode,
                         sim_new_switch,       sim_free_switch,      sim_get_nodecards,    sim_free_nodecard_list,
                         sim_say};
    // The texts are filled by position, like the table of functions above. The images follow the
    // order of kImageKeys.
    const Description& d = g_sim.desc;
    *info = rm_bridge_info{infoText(d.name),      infoText(d.images[0]), infoText(d.images[1]), infoText(d.images[2]),
                           infoText(d.images[3]), infoText(d.images[4]), infoText(d.images[5]), infoText(d.images[6]),
                           infoText(d.images[7]), infoText(d.images[8])};
    return RM_OK;
}

// The control calls read the description they name for themselves: they change the state file,
// never the description a bridge of this process runs on (a reload reaches that one through
// the state).
extern "C" int rm_sim_control(const char* config, int argc, const char* const* argv, FILE* out, char* why_out,
                              size_t why_len) {
    std::string why;
    // The same mutex as the bridge's, since this process may also have the bridge open on the same
    // state file.
    std::lock_guard<std::mutex> guard(g_sim.lock);
    Description d;
    int rc = readNamed(config, d, why);
    // A null out sends the output of "show" to stdout. why_out is written only when the command
    // fails, so the caller should look at the result first.
    if (rc == RM_OK) rc = control(d, argc, argv, out ? out : stdout, why);
    if (rc) limit(why_out, why_len, why);
    return rc;
}
