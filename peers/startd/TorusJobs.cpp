/*
 * Enters a job in the torus control system when a step starts and ends it when the step does.
 * enter and leave build the argument list, control makes the call, and callLocked supplies the
 * function, loading it on first use. A failed entry is kept in failed_ so that the matching leave
 * sends nothing. Until configure has run with torus support on, both do nothing.
 */
#include "peers/startd/TorusJobs.h"

#include "config/GnCluster.h"
#include "log/dprintf.h"
#include "peers/common/StepExchange.h"
#include "torus/MhManager.h"

namespace {
// The simulated control system's control call (torus/sim/MhSimControl.h).
constexpr const char* kControlCall = "rm_sim_control";
}  // namespace

void TorusJobs::configure(const GnCluster* cluster) {
    std::lock_guard<std::mutex> hold(m_);
    // Without a cluster, support goes off and both settings become empty. A call already loaded is
    // left alone here; callLocked compares the settings at the next use.
    support_ = cluster && cluster->torus_support != 0;
    library_setting_ = cluster ? cluster->torus_bridge_library : string();
    config_ = cluster ? cluster->torus_bridge_config : string();
}

TorusJobs::control_t TorusJobs::callLocked(string& why) {
    // Only the library setting decides on a reload; a changed configuration path takes effect
    // anyway, as control passes it with each call. If loading a new library fails, the old call
    // and its setting stay, so going back to the old setting needs no load.
    if (loaded_ && loaded_setting_ == library_setting_) return loaded_;
    void* handle = nullptr;
    string library;
    void* found = MhManager::loadBridgeSymbol(library_setting_, config_, kControlCall, handle, library, why);
    if (!found) return nullptr;
    // Kept loaded for the life of the process, as the central manager keeps its bridge: a call
    // of another thread may be under way in it.
    loaded_ = reinterpret_cast<control_t>(found);
    loaded_setting_ = library_setting_;
    dprintfx(D_ALWAYS, "MH: control-system jobs are entered through %s on %s.\n", library.c_str(), config_.c_str());
    return loaded_;
}

int TorusJobs::control(int argc, const char* const* argv, string& why) {
    control_t call = nullptr;
    string config;
    {
        // The function and the path are copied under one lock, so they come from the same settings
        // even if configure runs before the call.
        std::lock_guard<std::mutex> hold(m_);
        call = callLocked(why);
        config = config_;
    }
    if (!call) return -1;
    char reason[512] = "";
    const int rc = call(config.c_str(), argc, argv, nullptr, reason, sizeof reason);
    // argv[1] is the verb, so a refused end with code 5 reads "the control system refused job end
    // (rc=5): " and the reason.
    if (rc != 0) why = string("the control system refused job ") + argv[1] + " (rc=" + string(rc) + "): " + reason;
    return rc;
}

bool TorusJobs::enter(const StepStart& start) {
    if (start.mh_partition.empty()) return true;
    {
        // The lock ends with this block because control takes m_ itself, and a std::mutex locked
        // twice by one thread can deadlock.
        std::lock_guard<std::mutex> hold(m_);
        if (!support_) return true;
        // A failure left from an earlier start of the same step would make leave skip the end of
        // the job entered now.
        failed_.erase(start.step_id.str());
    }
    const char* const add[] = {"job", "add", start.step_id.c_str(), start.mh_partition.c_str()};
    string why;
    if (control(4, add, why) != 0) {
        dprintfx(D_ALWAYS,
                 "MH: Step %s: no control-system job is entered on partition %s: %s; the step runs without one.\n",
                 start.step_id.c_str(), start.mh_partition.c_str(), why.c_str());
        std::lock_guard<std::mutex> hold(m_);
        failed_.insert(start.step_id.str());
        return false;
    }
    dprintfx(D_ALWAYS, "MH: Step %s: control-system job %s entered on partition %s.\n", start.step_id.c_str(),
             start.step_id.c_str(), start.mh_partition.c_str());
    return true;
}

void TorusJobs::leave(const StepStart& start) {
    if (start.mh_partition.empty()) return;
    {
        std::lock_guard<std::mutex> hold(m_);
        if (!support_) return;
        // A step whose entry failed here has no job to end.
        if (failed_.erase(start.step_id.str()) != 0) return;
    }
    const char* const end[] = {"job", "end", start.step_id.c_str()};
    string why;
    if (control(3, end, why) != 0) {
        dprintfx(D_ALWAYS, "MH: Step %s: its control-system job cannot be ended: %s.\n", start.step_id.c_str(),
                 why.c_str());
        return;
    }
    dprintfx(D_ALWAYS, "MH: Step %s: control-system job %s terminated.\n", start.step_id.c_str(),
             start.step_id.c_str());
}
