/*
 * Turns a description file into the machine it stands for: grid, node cards, I/O nodes, switches
 * and wires. readDescription works in two phases. It first reads every line into the Description
 * or into local holding places, then builds the parts that depend on the final size, so keywords
 * may come in any order. Base partitions must exist before per-partition I/O counts, switches and
 * wires are resolved, because those are looked up by id or grid index. Wires come either from WIRE
 * lines or from wireLine, which lays out one line of the grid at a time using splitRing's order
 * for split X lines.
 */
#include "torus/sim/MhSimDescription.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

namespace mhsim {

namespace {

// The position in this table is the index into Description::images, and rm_bridge_open hands the
// images out by the same index. Reordering the names here would swap images without any error.
const char* const kImageKeys[9] = {"MLOADER_IMAGE",  "MHRTS_IMAGE",   "LINUX_IMAGE",
                                   "RAMDISK_IMAGE",  "CN_LOAD_IMAGE", "IO_LOAD_IMAGE",
                                   "LINUX_MODE_MLOADER_IMAGE", "LINUX_MODE_CN_LOAD_IMAGE",
                                   "LINUX_MODE_IO_LOAD_IMAGE"};

// '\r' counts as blank so that files with CRLF line ends read the same. A text of blanks alone
// gives the empty string.
std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Accepts a text only when strtol consumes all of it and the value lies in lo to hi; otherwise out
// keeps its old value. An overflowing number saturates in strtol and so falls outside the range.
bool number(const std::string& s, long lo, long hi, int& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    long v = std::strtol(s.c_str(), &end, 10);
    if (*end || v < lo || v > hi) return false;
    out = static_cast<int>(v);
    return true;
}

// One hexadecimal digit per axis is enough because SIZE stops at 16: place (10, 0, 3) gives
// "RA03".
std::string bpId(int x, int y, int z) {
    char b[40];
    std::snprintf(b, sizeof b, "R%X%X%X", x & 0xf, y & 0xf, z & 0xf);
    return b;
}

const char kDims[3] = {'X', 'Y', 'Z'};

std::string switchId(int dim, const std::string& bp) { return std::string("S") + kDims[dim] + "-" + bp; }

// A base partition's wires into its switch of the dimension and out of it.
void addBPWires(Description& d, int dim, const BasePartition& b) {
    const std::string prefix = std::string("W") + kDims[dim] + "-" + b.id;
    d.wires.push_back({prefix + "-IN", b.id, switchId(dim, b.id), 0, 0});
    d.wires.push_back({prefix + "-OUT", switchId(dim, b.id), b.id, 1, 1});
}

// Ring wires run from port 4 to port 3 and extra ones from port 5 to port 2. A switch on a split
// line has at most one of each leaving and arriving, so no two of its generated line wires share a
// port.
void addWire(Description& d, int dim, const BasePartition& a, const BasePartition& b, bool extra) {
    Wire w;
    w.id = std::string("W") + kDims[dim] + "-" + a.id + "-" + b.id;
    w.from = switchId(dim, a.id);
    w.to = switchId(dim, b.id);
    w.fromPort = extra ? 5 : 4;
    w.toPort = extra ? 2 : 3;
    d.wires.push_back(w);
}

// The wires of one line: `line` holds the grid indexes of its base partitions in order.
void wireLine(Description& d, int dim, const std::vector<int>& line, bool split) {
    const int n = static_cast<int>(line.size());
    // A single base partition has no neighbour; going on would wire its switch to itself.
    if (n < 2) return;
    std::vector<int> ring(static_cast<size_t>(n));
    if (split) ring = splitRing(n);
    else
        for (int i = 0; i < n; ++i) ring[static_cast<size_t>(i)] = i;
    // Directed pairs already wired. The ring covers one direction of some pairs, and this keeps
    // the second pass from wiring that direction again under the same id.
    std::set<std::pair<int, int>> have;
    auto bpAt = [&](int p) -> const BasePartition& { return d.bps[static_cast<size_t>(line[static_cast<size_t>(p)])]; };
    for (int i = 0; i < n; ++i) {
        // The modulo closes the ring: the last position is wired back to the first.
        int a = ring[static_cast<size_t>(i)], b = ring[static_cast<size_t>((i + 1) % n)];
        if (have.insert({a, b}).second) addWire(d, dim, bpAt(a), bpAt(b), false);
    }
    if (!split) return;
    // The pairs of the pattern are wired both ways.
    std::vector<std::pair<int, int>> pairs = {{ring[0], ring[1]}};
    // Pairs position m of the ring with its mirror on the way back. For n = 8 the ring is 0 1 3 5
    // 7 6 4 2, and m = 2, 3, 4 give (3,2), (5,4), (7,6). With (0,1) that makes 8 ring wires and 6
    // extra ones, since 0 to 1 and 7 to 6 are in the ring already.
    for (int m = 2; m <= n / 2; ++m) pairs.push_back({ring[static_cast<size_t>(m)], ring[static_cast<size_t>(n + 1 - m)]});
    for (auto [a, b] : pairs)
        for (auto [f, t] : {std::pair<int, int>{a, b}, std::pair<int, int>{b, a}})
            if (have.insert({f, t}).second) addWire(d, dim, bpAt(f), bpAt(t), true);
}

}  // namespace

// Goes out over the odd positions and comes back over the even ones, so no step of the ring spans
// more than two positions. For n = 5 the result is 0 1 3 4 2, for n = 8 it is 0 1 3 5 7 6 4 2; n
// below 1 gives an empty order.
std::vector<int> splitRing(int n) {
    std::vector<int> r;
    if (n < 1) return r;
    r.push_back(0);
    for (int i = 1; i < n; i += 2) r.push_back(i);
    for (int i = (n - 1) % 2 == 0 ? n - 1 : n - 2; i >= 2; i -= 2) r.push_back(i);
    return r;
}

// The pointer goes into bps and is good only while that vector and its Description stay unchanged.
// An unknown id gives null.
const BasePartition* Description::bp(const std::string& id) const {
    for (const BasePartition& b : bps)
        if (b.id == id) return &b;
    return nullptr;
}

const Switch* Description::findSwitch(const std::string& id) const {
    for (const Switch& s : switches)
        if (s.id == id) return &s;
    return nullptr;
}

// Node card ids repeat in each base partition, so both ids are needed. Null means that either one
// is unknown.
const NodeCard* Description::nodecard(const std::string& b, const std::string& nc) const {
    const BasePartition* p = bp(b);
    if (!p) return nullptr;
    for (const NodeCard& c : p->nodecards)
        if (c.id == nc) return &c;
    return nullptr;
}

// Clears d first and fills it as it goes, so after a failure d holds a partial machine. Callers
// read into a fresh Description and take it over only on success.
bool readDescription(const char* file, Description& d, std::string& why) {
    d = Description();
    d.file = file ? file : "";
    std::ifstream in(d.file);
    if (!file || !in) {
        why = d.file + ": cannot read the description";
        return false;
    }
    // WIRE lines wait here until the switches exist. The line number goes along so that a later
    // failure still points at the line in the file.
    struct WireLine {
        int line;
        Wire w;
    };
    std::vector<WireLine> wires;
    std::map<std::string, std::pair<int, int>> ioPerBP;  // id -> (count, line)
    // These are settings of the reading alone. A seed of -1 means no SEED line was given and the
    // locations stay in grid order.
    int ioDefault = 2, seed = -1, line = 0;
    bool split = true, loop = false;
    std::set<std::string> seen;
    std::string text;
    // Takes line by reference: the checks after the reading loop set line back to the entry at
    // fault before they call this.
    auto fail = [&](const std::string& reason) {
        why = d.file + ":" + std::to_string(line) + ": " + reason;
        return false;
    };
    while (std::getline(in, text)) {
        ++line;
        size_t hash = text.find('#');
        if (hash != std::string::npos) text.erase(hash);
        text = trim(text);
        if (text.empty()) continue;
        size_t eq = text.find('=');
        if (eq == std::string::npos) return fail("not a KEYWORD = value line");
        std::string key = trim(text.substr(0, eq)), value = trim(text.substr(eq + 1));
        // Keywords match in any letter case. Only key is folded; text keeps the spelling of the
        // file.
        std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::toupper(c); });
        // WIRE and IO_NODES_<BP> may appear many times, so these are checked for repeats by their
        // id further down.
        if (key != "WIRE" && key.rfind("IO_NODES_", 0) != 0 && !seen.insert(key).second)
            return fail("repeated keyword " + key);
        std::istringstream vs(value);
        if (key == "SIZE") {
            // The value is split at blanks, so "2 x 2 x 4" reads and "2x2x4" is refused. A missing
            // part stays empty, which number() refuses, and rest catches anything left over.
            std::string a, x1, b, x2, c, rest;
            vs >> a >> x1 >> b >> x2 >> c >> rest;
            if (x1 != "x" || x2 != "x" || !rest.empty() || !number(a, 1, 16, d.X) || !number(b, 1, 16, d.Y) ||
                !number(c, 1, 16, d.Z))
                return fail("SIZE is X x Y x Z, each 1 to 16");
        } else if (key == "BP_CNODES") {
            std::string a, b, c, rest;
            vs >> a >> b >> c >> rest;
            if (!rest.empty() || !number(a, 1, 8, d.cx) || !number(b, 1, 8, d.cy) || !number(c, 1, 8, d.cz))
                return fail("BP_CNODES is three numbers of compute nodes, each 1 to 8");
        } else if (key == "IO_NODES") {
            if (!number(value, 0, 2, ioDefault)) return fail("IO_NODES is 0, 1 or 2");
        } else if (key.rfind("IO_NODES_", 0) == 0) {
            int n = 0;
            if (!number(value, 0, 2, n)) return fail(key + " is 0, 1 or 2");
            // The id comes from the unfolded text, since base partition ids are compared exactly.
            // "IO_NODES_" has nine characters, hence the 9.
            std::string id = text.substr(0, eq);
            id = trim(id).substr(9);
            if (!ioPerBP.emplace(id, std::make_pair(n, line)).second) return fail("repeated id " + id);
        } else if (key == "CNODE_MEMORY") {
            static const int sizes[] = {256, 512, 1024, 2048, 4096};
            int mb = 0;
            // The code kept is the index into sizes, so 1024 becomes 2. The -1 stands until a size
            // matches and turns any other number into a failure.
            d.memoryCode = -1;
            if (number(value, 1, 1 << 20, mb))
                for (int i = 0; i < 5; ++i)
                    if (sizes[i] == mb) d.memoryCode = i;
            if (d.memoryCode < 0) return fail("CNODE_MEMORY is 256, 512, 1024, 2048 or 4096");
        } else if (key == "IO_SETS") {
            if (!number(value, 0, 64, d.ioSets)) return fail("IO_SETS is 0 to 64");
        } else if (key == "MACHINE_NAME") {
            d.name = value;
        } else if (key == "BOOT_DELAY" || key == "FREE_DELAY" || key == "BOOT_FAIL_EVERY") {
            int& target = key == "BOOT_DELAY" ? d.bootDelay : key == "FREE_DELAY" ? d.freeDelay : d.bootFailEvery;
            if (!number(value, 0, 1 << 30, target)) return fail(key + " is a number of 0 or more");
        } else if (key == "X_WIRING") {
            if (value != "split" && value != "ring") return fail("X_WIRING is split or ring");
            split = value == "split";
        } else if (key == "FULLY_CONNECTED_LOOP") {
            std::string v = value;
            std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return std::toupper(c); });
            if (v != "TRUE" && v != "FALSE") return fail("FULLY_CONNECTED_LOOP is TRUE or FALSE");
            loop = v == "TRUE";
        } else if (key == "WIRE") {
            WireLine wl{line, {}};
            std::string fp, tp, rest;
            vs >> wl.w.id >> wl.w.from >> fp >> wl.w.to >> tp >> rest;
            if (!rest.empty() || wl.w.to.empty() || !number(fp, 0, 5, wl.w.fromPort) || !number(tp, 0, 5, wl.w.toPort))
                return fail("WIRE is ID FROM FROM_PORT TO TO_PORT, ports 0 to 5");
            for (const WireLine& o : wires)
                if (o.w.id == wl.w.id) return fail("repeated id " + wl.w.id);
            wires.push_back(wl);
        } else if (key == "SEED") {
            if (!number(value, 0, 1 << 30, seed)) return fail("SEED is a number of 0 or more");
        } else if (key == "STATE_FILE") {
            d.stateFile = value;
        } else {
            bool image = false;
            for (int i = 0; i < 9; ++i)
                if (key == kImageKeys[i]) {
                    d.images[i] = value;
                    image = true;
                }
            if (!image) return fail("unknown keyword " + key);
        }
    }

    // The machine.
    for (int z = 0; z < d.Z; ++z)
        for (int y = 0; y < d.Y; ++y)
            for (int x = 0; x < d.X; ++x) {
                BasePartition b;
                b.id = bpId(x, y, z);
                b.x = b.lx = x;
                b.y = b.ly = y;
                b.z = b.lz = z;
                d.bps.push_back(b);
            }
    // Checked only now because SIZE may follow the IO_NODES_ lines.
    for (auto& [id, io] : ioPerBP) {
        line = io.second;
        if (!d.bp(id)) return fail("IO_NODES_" + id + " names no base partition");
    }
    for (BasePartition& b : d.bps) {
        auto it = ioPerBP.find(b.id);
        int io = it == ioPerBP.end() ? ioDefault : it->second.first;
        for (int n = 0; n < 16; ++n) {
            NodeCard nc;
            char id[16];
            std::snprintf(id, sizeof id, "N%02d", n & 0xf);
            nc.id = id;
            nc.quarter = n / 4;
            for (int j = 0; j < io; ++j) {
                char ion[16], ip[64];
                std::snprintf(ion, sizeof ion, "J%02d", j & 0x3);
                // Keeps each address unique: x is the second part, y * 16 + z the third (at most
                // 255), and n * 2 + j + 1 the last, so J01 of N03 gets 8 and the highest is 32.
                std::snprintf(ip, sizeof ip, "10.%d.%d.%d", b.x, b.y * 16 + b.z, n * 2 + j + 1);
                nc.ionodes.push_back({ion, ip});
            }
            b.nodecards.push_back(nc);
        }
        for (int dim = 0; dim < 3; ++dim) d.switches.push_back({switchId(dim, b.id), b.id, dim});
    }
    // Shuffles a list of grid indexes, a permutation, so each location is still reported by
    // exactly one base partition. Ids, grid places and wires keep to x, y, z; the places are read
    // from those because lx, ly, lz are being overwritten.
    if (seed >= 0) {
        std::vector<int> places(d.bps.size());
        for (size_t i = 0; i < places.size(); ++i) places[i] = static_cast<int>(i);
        std::mt19937 gen(static_cast<unsigned>(seed));
        std::shuffle(places.begin(), places.end(), gen);
        for (size_t i = 0; i < places.size(); ++i) {
            const BasePartition& at = d.bps[static_cast<size_t>(places[i])];
            d.bps[i].lx = at.x;
            d.bps[i].ly = at.y;
            d.bps[i].lz = at.z;
        }
    }
    if (!wires.empty()) {
        for (const WireLine& wl : wires) {
            line = wl.line;
            // An end is a switch or a base partition. What the ends make together is not checked
            // here: the program that reads the machine refuses wires it cannot use.
            if (!d.findSwitch(wl.w.from) && !d.bp(wl.w.from))
                return fail("wire " + wl.w.id + " from unknown component " + wl.w.from);
            if (!d.findSwitch(wl.w.to) && !d.bp(wl.w.to))
                return fail("wire " + wl.w.id + " to unknown component " + wl.w.to);
            d.wires.push_back(wl.w);
        }
    } else {
        // Must match the order in which the base partitions were appended, x fastest. In a 4 x 2 x
        // 2 grid, place (1, 1, 1) is 1 + 4 * (1 + 2 * 1) = 13.
        auto index = [&](int x, int y, int z) { return x + d.X * (y + d.Y * z); };
        for (int z = 0; z < d.Z; ++z)
            for (int y = 0; y < d.Y; ++y) {
                std::vector<int> l;
                for (int x = 0; x < d.X; ++x) l.push_back(index(x, y, z));
                wireLine(d, 0, l, split);
            }
        // Only the X dimension gets these wires, and only when wires are generated: with WIRE
        // lines present this branch is not reached.
        if (loop)
            for (const BasePartition& b : d.bps) addBPWires(d, 0, b);
        for (int z = 0; z < d.Z; ++z)
            for (int x = 0; x < d.X; ++x) {
                std::vector<int> l;
                for (int y = 0; y < d.Y; ++y) l.push_back(index(x, y, z));
                wireLine(d, 1, l, false);
            }
        for (int y = 0; y < d.Y; ++y)
            for (int x = 0; x < d.X; ++x) {
                std::vector<int> l;
                for (int z = 0; z < d.Z; ++z) l.push_back(index(x, y, z));
                wireLine(d, 2, l, false);
            }
    }
    // A relative name is resolved against the description's folder and not the working folder, so
    // processes started elsewhere share one state: "/a/m.cfg" with "s" gives "/a/s".
    if (d.stateFile.empty()) d.stateFile = d.file + ".state";
    else if (d.stateFile[0] != '/') {
        size_t slash = d.file.rfind('/');
        d.stateFile = (slash == std::string::npos ? std::string() : d.file.substr(0, slash + 1)) + d.stateFile;
    }
    return true;
}

}  // namespace mhsim
