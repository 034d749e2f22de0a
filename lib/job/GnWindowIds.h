#ifndef GANTREL_JOB_GNWINDOWIDS_H
#define GANTREL_JOB_GNWINDOWIDS_H

// GnWindowIds: the window record of a switch adapter. It holds the ids of the adapter's
// windows, the count of windows that suspended (preempted) steps left and that preempting steps
// may take (`freePreemptedWindowCount`), the windows a preemptor still needs during one
// hand-over (`pendingWindowNeed`), and per (preemptor, preempted step) how many of the
// preempted step's windows the preemptor uses.
//
// The consider flag tells the adapter's service test to count the free preempted windows as
// free; it is set under the record's lock "Adapter Window List" taken for reading. The other
// members take no lock: the machine's lock guards its adapters.
//
// Stream form: the window ids (a vector of ints), `freePreemptedWindowCount`, then the number of
// preemptor records and each as preemptor id, preempted step id and count.

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "thread/Semaphore.h"
#include "util/Vector.h"
#include "util/string.h"

class GnStream;

class GnWindowIds {
public:
    GnWindowIds();
    GnWindowIds(const GnWindowIds&) = delete;
    GnWindowIds& operator=(const GnWindowIds&) = delete;
    virtual ~GnWindowIds() {}

    void setConsiderFlag(bool b);
    bool considerFlag() const { return _consider; }

    Vector<int>& windowIds() { return _window_ids; }
    const Vector<int>& windowIds() const { return _window_ids; }
    int windowCount() const { return _window_ids.size(); }

    // Windows of other steps that `id` uses as their preemptor.
    int getUsingPreemptedWindowCount(const string& id) const;
    // Windows of `id` that preemptor p uses.
    int getPreemptingUsingPreemptedWindowCount(const string& p, const string& id) const;
    // Forgets every record of `id` as a preemptor.
    void removePreemptingStep(const string& id);
    // Forgets the record of p using windows of `id`.
    void removePreemptingWindowElement(const string& p, const string& id);
    // `id` ends while p uses its windows: p's record on `id` goes, and p takes over up to t of the
    // windows that `id` itself used of other steps, in the order of those records; `id`'s own
    // records go.
    void transferPreemptingWindowList(const string& p, const string& id, int t);
    // A preempted step starts again: its count windows leave the free preempted windows.
    void preemptedStepStart(int count) { freePreemptedWindowCount -= count; }
    // Records that the preemptor uses count windows of the preempted step (0 removes the record).
    void setPreemptingStepUsedPreemptedWindow(const string& preemptor, const string& preempted, int count);

    // "free preempted windows <n>, pending need <n>" and one " <preemptor> uses <n> of <step>" per
    // record.
    void printInfo(string& out) const;

    int route(GnStream& s);

    int32_t freePreemptedWindowCount = 0;
    int32_t pendingWindowNeed = 0;

private:
    // Keyed by the texts' bytes: (preemptor id, preempted step id) -> windows.
    typedef std::map<std::pair<std::string, std::string>, int> Records;
    Vector<int> _window_ids;
    bool _consider = false;
    Semaphore _lock;
    Records _records;
};

#endif
