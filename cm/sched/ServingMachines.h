#ifndef GANTREL_CM_SERVINGMACHINES_H
#define GANTREL_CM_SERVINGMACHINES_H

// ServingMachines: how many machines serve each class, for the test of the steps this cluster
// cannot run as it stands (Scheduler::cannotRunHere). A machine serves a class when it gives the
// class at least one initiator: by its own machine stanza, when the stanza runs an execution
// daemon (so that a machine whose execution daemon has not reported yet, or is down, counts);
// or by the run classes its execution daemon reports, for a machine that the stanzas do not
// count for the class. The "default" stanza names no machine.
//
// The default dispatch cycle fills it once a cycle: begin reads the stanzas again when the
// configuration was read again since the last cycle, report adds a machine of "serverpath" with
// a run class it reports, end counts. Only the dispatch thread uses it, holding "serverpath"
// and "Update Queues", under which the configuration is read again as well.
//
// report runs for every machine of every cycle, nearly always with the class of the machine
// before it: it keeps that class's entries at hand, and the cycle's run classes keep their
// machine's answer of the stanzas, so that a machine's name is looked up once a reading.

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_set>

#include "cm/model/RunClassRec.h"
#include "util/string.h"

class ServingMachines {
public:
    // Starts a cycle's count. True when the configuration was read again since the last cycle
    // (or this is the first): the stanzas were read anew.
    bool begin();
    // The machine's execution daemon reports initiators of the class.
    void report(const string& machine, const char* cls);
    // The same, with whether the stanzas give the machine the class kept by the caller for one
    // machine and class (a run class of the machine), asked again once the stanzas are read
    // anew: the cycle's walk reports every machine, which took a look-up of its name each time.
    void report(const string& machine, const char* cls, StanzaAnswer& kept);
    // Ends the count; `changed` receives the classes whose count differs from the last cycle's.
    void end(std::set<std::string>& changed);
    // The machines that serve the class, by the last count.
    int serving(const char* cls) const;

private:
    // Numbers every reading of the stanzas, by any instance, so that a kept answer never passes
    // for one of another reading.
    static std::atomic<uint64_t> readings_;
    uint64_t reading_ = 0;
    int config_count_ = -1;
    std::map<std::string, std::unordered_set<std::string>> configured_;  // class: its machines by the stanzas
    std::map<std::string, int> reported_;                                // class: the others that report it
    std::map<std::string, int> counts_;                                  // class: the last count
    // The class of the last report, its machines by the stanzas (none when no stanza gives it)
    // and its entry of reported_; set again by a report of another class, cleared by begin.
    std::string last_class_;
    const std::unordered_set<std::string>* last_configured_ = nullptr;
    int* last_reported_ = nullptr;
};

#endif
