/*
 * Keeps the account of which preempting step uses how many windows of which preempted step, and
 * sends it with the window ids through a stream. The records sit in a map sorted by preemptor
 * first, so the entries of one preemptor are adjacent, and the methods that need all of them walk
 * that run.
 */
#include "job/GnWindowIds.h"

#include "job/RecordList.h"
#include "stream/GnStream.h"

GnWindowIds::GnWindowIds() : _window_ids(0, 5), _lock(1, 0) {}

void GnWindowIds::setConsiderFlag(bool b) {
    READ_LOCK(_lock, "Adapter Window List");
    _consider = b;
    RELEASE_LOCK(_lock, "Adapter Window List");
}

int GnWindowIds::getUsingPreemptedWindowCount(const string& id) const {
    int n = 0;
    // Starts at the preemptor's first record and stops at the first record of another one.
    for (auto it = _records.lower_bound({id.str(), std::string()}); it != _records.end() && it->first.first == id.str();
         ++it)
        n += it->second;
    return n;
}

int GnWindowIds::getPreemptingUsingPreemptedWindowCount(const string& p, const string& id) const {
    auto it = _records.find({p.str(), id.str()});
    return it == _records.end() ? 0 : it->second;
}

void GnWindowIds::removePreemptingStep(const string& id) {
    auto it = _records.lower_bound({id.str(), std::string()});
    while (it != _records.end() && it->first.first == id.str()) it = _records.erase(it);
}

void GnWindowIds::removePreemptingWindowElement(const string& p, const string& id) {
    _records.erase({p.str(), id.str()});
}

// Example: the ending step uses 3 windows of A and 4 of B, and t is 5. The preemptor gains 3 of A
// and 2 of B, added to what it already uses of them, and the other 2 are dropped.
void GnWindowIds::transferPreemptingWindowList(const string& p, const string& id, int t) {
    _records.erase({p.str(), id.str()});
    int left = t > 0 ? t : 0;
    auto it = _records.lower_bound({id.str(), std::string()});
    while (it != _records.end() && it->first.first == id.str()) {
        int moved = it->second < left ? it->second : left;
        if (moved > 0) {
            // Inserting into a std::map leaves its iterators valid, so the walk can go on.
            _records[{p.str(), it->first.second}] += moved;
            left -= moved;
        }
        it = _records.erase(it);
    }
}

void GnWindowIds::setPreemptingStepUsedPreemptedWindow(const string& preemptor, const string& preempted, int count) {
    if (count == 0) {
        _records.erase({preemptor.str(), preempted.str()});
        return;
    }
    _records[{preemptor.str(), preempted.str()}] = count;
}

void GnWindowIds::printInfo(string& out) const {
    out = "free preempted windows ";
    out += static_cast<int>(freePreemptedWindowCount);
    out += ", pending need ";
    out += static_cast<int>(pendingWindowNeed);
    for (const auto& r : _records) {
        out += "\n ";
        out += string(r.first.first);
        out += " uses ";
        out += r.second;
        out += " of ";
        out += string(r.first.second);
    }
}

// The consider flag and pendingWindowNeed do not travel. A stream that neither encodes nor decodes
// succeeds untouched.
int GnWindowIds::route(GnStream& s) {
    if (s.encoding()) {
        int free = freePreemptedWindowCount;
        int n = static_cast<int>(_records.size());
        if (!_window_ids.route(s) || !s.route(free) || !route_record_count(s, n)) return 0;
        for (const auto& r : _records) {
            string p = r.first.first, q = r.first.second;
            int c = r.second;
            if (!s.route(p) || !s.route(q) || !s.route(c)) return 0;
        }
        return 1;
    }
    if (!s.decoding()) return 1;
    // Everything is read into locals and taken over at the end, so a failed read leaves this
    // object as it was.
    Vector<int> ids(0, 5);
    int free = 0, n = 0;
    // The count is checked against the bytes left before the loop: 100 records need at least 1200.
    // The product is 64-bit so that a huge count cannot overflow it.
    if (!ids.route(s) || !s.route(free) || !s.route(n) || n < 0 || static_cast<int64_t>(n) * 12 > s.remaining())
        return 0;
    Records in;
    for (int i = 0; i < n; ++i) {
        string p, q;
        int c = 0;
        if (!s.route(p) || !s.route(q) || !s.route(c)) return 0;
        // If a pair occurs twice, the later count replaces the earlier one.
        in[{p.str(), q.str()}] = c;
    }
    _window_ids = ids;
    freePreemptedWindowCount = free;
    _records.swap(in);
    return 1;
}
