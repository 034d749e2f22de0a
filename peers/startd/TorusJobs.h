#ifndef GANTREL_PEERS_STARTD_TORUSJOBS_H
#define GANTREL_PEERS_STARTD_TORUSJOBS_H

// TorusJobs: the control-system jobs of the torus steps the execution daemon runs. A step whose
// start names its torus partition (StepStart::mh_partition) is entered as a job of the torus
// machine's control system, named by the step's id, on that partition for as long as it runs,
// so that the central manager's refresh of the machine finds the step's job there: "job add ID
// PARTITION" when the step starts and "job end ID" when it ends by whatever path (its own end,
// an order, Flush, the daemon's stop, a start that failed, an end seen by a daemon started
// again).
//
// The entry is the simulated control system's control call (rm_sim_control, MhSimControl.h),
// found in the bridge library that TORUS_BRIDGE_LIBRARY names and made on the description that
// TORUS_BRIDGE_CONFIG names; the library is loaded as the central manager loads its bridge
// (MhManager::loadBridgeSymbol: by its absolute path only) and, once loaded, stays loaded. With
// TORUS_SUPPORT off nothing is entered. A call that cannot be made (the library or its call is
// missing, the control system refuses it) is logged with its reason and the step runs without a
// control-system job.
//
// Lock rule: `m_` guards the settings, the loaded call and the steps whose entry failed; it is
// held to read or change them and while the library is loaded, never across the control call
// (which waits for the control system's state file).

#include <cstddef>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>

#include "util/string.h"

class GnCluster;
struct StepStart;

class TorusJobs {
public:
    // The torus settings of a configuration reading (at start and on reconfiguration).
    void configure(const GnCluster* cluster);
    // The step starts: its control-system job is entered when the step has a partition and
    // torus support is on. False when an entry was due and failed (logged).
    bool enter(const StepStart& start);
    // The step has ended: its control-system job is terminated, unless its entry failed here.
    void leave(const StepStart& start);

private:
    typedef int (*control_t)(const char*, int, const char* const*, FILE*, char*, size_t);
    // With m_ held: the control call of the current settings, loaded when needed; null with
    // the reason.
    control_t callLocked(string& why);
    // One control call ("job VERB ..."); 0, or non-zero with the reason in why.
    int control(int argc, const char* const* argv, string& why);

    std::mutex m_;
    bool support_ = false;
    string library_setting_;  // TORUS_BRIDGE_LIBRARY as configured
    string config_;           // TORUS_BRIDGE_CONFIG
    string loaded_setting_;   // the TORUS_BRIDGE_LIBRARY whose call is loaded
    control_t loaded_ = nullptr;
    std::set<std::string> failed_;  // steps whose entry failed: nothing to end
};

#endif
