// cmMachine: the state of the machine's two daemons. The execution daemon's heartbeat turns
// into the "available" flag, the load average is modelled for the steps just started so that
// MACHPRIO sees them before the next report, and a job-queue daemon that comes up or is reset
// is asked to send its jobs (and, when it is new enough, its reservations) again.

#include <ctime>

#include "cm/EnableNegotiatorQueueOutboundTransaction.h"
#include "cm/SendAllJobsCommand.h"
#include "cm/SendAllReservationsOutboundTransaction.h"
#include "cm/cm.h"
#include "cm/cmMachine.h"
#include "cm/cmStep.h"
#include "config/Expr.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "log/dprintf.h"
#include "trans/MachineQueue.h"

namespace {

// The command of a job-queue daemon's own reset or status report, and of a reset relayed from
// another cluster.
constexpr int SCHEDD_RESET = 22;
constexpr int SCHEDD_RESET_RELAYED = 180;

}  // namespace

cmMachine::StateChangeType_t cmMachine::evalMachineStatus() {
    static const char* const fn = "StateChangeType_t cmMachine::evalMachineStatus()";
    StateChangeType_t result = STATE_NO_CHANGE;
    int hb = machineHeartbeatStatusValue();
    switch (hb) {
    case 1:
        if (!(cm_flags & STARTD_AVAILABLE)) {
            dprintfx(0x2020000, "HB: %s: %s startd machine status is set from \"%s\" to \"Idle\"\n", fn,
                     name().c_str(), startd_state().c_str());
            cm_flags |= STARTD_AVAILABLE;
            result = STATE_STARTD_CHANGED;
        }
        break;
    case 2:
        if (cm_flags & STARTD_AVAILABLE) {
            dprintfx(0x2020000, "HB: %s: %s startd machine status is set from \"%s\" to \"Down\"\n", fn,
                     name().c_str(), startd_state().c_str());
            cm_flags &= ~static_cast<uint32_t>(STARTD_AVAILABLE);
            result = STATE_STARTD_CHANGED;
        }
        break;
    case 0:
        dprintfx(0x2020000, "HB: %s: machineHeartbeatStatusValue was HB_UNKNOWN\n", fn);
        break;
    default:
        dprintfx(D_ALWAYS, "HB: %s: machineHeartbeatStatusValue was UNDEFINED(%d)\n", fn, hb);
        break;
    }
    if (adapterStateChanged() == 1) {
        dprintfx(D_ALWAYS, "%s: Adapter state changed. Reset of machine %s needed.\n", fn, name().c_str());
        adapterStateChanged(0);
        return STATE_RESET_NEEDED;
    }
    return result;
}

int cmMachine::check_server_avail() {
    if (max_starters < 1 || (cm_flags & INITIATOR_HOLD)) return 0;
    // A machine without a START expression starts steps.
    int result = 1;
    int rc = 0;
    if (!start_expr_text.empty()) {
        string statement("START = ");
        statement += start_expr_text;
        string error;
        Expr* start = ::scan(statement.c_str(), error);
        rc = start ? evaluate_bool(start, &result, this, nullptr, nullptr) : -1;
        free_expr(start);
    }
    if (rc >= 0) {
        dprintfx(D_MACHREF, "%s: %s START expression evaluates to %s\n", "bool_t cmMachine::check_server_avail()",
                 name().c_str(), result ? "TRUE" : "FALSE");
        return result;
    }
    dprintfx(D_ALWAYS, "Machine %s - start expression cannot be evaluated\n", name().c_str());
    return 0;
}

void cmMachine::adjust_loadavg(int n) {
    float cur = static_cast<float>(get_load_average());
    double inc = cm::thecm ? cm::thecm->loadavg_increment : 0.0;
    // Steps started since the last report add to the modelled value, not to the report.
    if (loadavg_adjustments > 0) loadavg = static_cast<float>(n * inc + loadavg);
    else loadavg = static_cast<float>(n * inc + cur);
    loadavg_adjustments++;

    // MACHPRIO reads the load average from the record: it sees the modelled value.
    set_load_average(loadavg);
    const Expr* prio = GnConfig::this_cluster ? GnConfig::this_cluster->machprio : nullptr;
    float value = 0.0f;
    if (!prio || evaluate_float(prio, &value, this, nullptr, nullptr) < 0) {
        dprintfx(D_ALWAYS, "Cannot evaluate \"MACHPRIO\" for machine %s\n", name().c_str());
        machprio = -1.0e9f;
    } else {
        machprio = value;
        dprintfx(D_ALWAYS, "MACHPRIO for machine %s is %f\n", name().c_str(), static_cast<double>(machprio));
    }
    current_machprio = machprio;
    set_load_average(cur);
}

void cmMachine::schedd_up() {
    static const char* const fn = "void cmMachine::schedd_up()";
    writeLockMachine(fn);
    cm_flags |= SCHEDD_HEARD_FROM;
    if (cm_flags & SCHEDD_CONNECTED) {
        releaseMachine(fn);
        return;
    }
    if (schedd_state() != SCHEDD_AVAIL) {
        set_connected(1);
        releaseMachine(fn);
        return;
    }
    // "Update Queues" comes before a machine's lock: give the machine up while waiting for it,
    // then look again.
    releaseMachine(fn);
    dprintfx(D_LOCK, " LOCK: Update Queues lock requested for %s\n", "schedd_up");
    cm::thecm->update_queues_lock.p();
    dprintfx(D_LOCK, " LOCK: Update Queues lock was acquired for %s\n", "schedd_up");
    writeLockMachine(fn);
    if (!(cm_flags & SCHEDD_CONNECTED)) {
        set_connected(1);
        if (schedd_state() == SCHEDD_AVAIL) schedd_reset(SCHEDD_RESET);
    }
    cm::thecm->update_queues_lock.v();
    dprintfx(D_LOCK, " LOCK: Queues lock was released for %s\n", "schedd_up");
    releaseMachine(fn);
}

void cmMachine::queueToSchedd(OutboundTransAction* t) { scheddQueue()->enqueue(t, this); }

void cmMachine::schedd_reset(int command) {
    if (!(cm_flags & SCHEDD_UP)) dprintfx(D_ALWAYS, "Schedd on machine %s is up\n", name().c_str());
    cm_flags |= SCHEDD_UP;
    schedd_state(SCHEDD_AVAIL);
    last_status_time(static_cast<int>(time(nullptr)));

    // A daemon newer than 132 is asked for its reservations before its jobs.
    EnableNegotiatorQueueOutboundTransaction* enable = nullptr;
    if (command == SCHEDD_RESET && getLastKnownVersion() > 132) {
        queueToSchedd(new SendAllReservationsOutboundTransaction(this));
        enable = new EnableNegotiatorQueueOutboundTransaction(118, this);
    }

    if (cm_flags & SEND_ALL_ACTIVE) {
        dprintfx(D_ALWAYS, "New Send All Command not queued for machine %s because one is already active.\n",
                 name().c_str());
        if (enable) queueToSchedd(enable);
    } else {
        cm_flags |= SEND_ALL_ACTIVE;
        // Steps that the daemon does not report again keep the mark and are removed when the
        // verification ends.
        schedd_steppath.scan(&cmMachine::set_verify_on, nullptr, nullptr);
        bool relayed = command == SCHEDD_RESET_RELAYED;
        queueToSchedd(new SendAllJobsCommand(relayed ? 181 : 25, this));
        if (!enable) enable = new EnableNegotiatorQueueOutboundTransaction(relayed ? 182 : 118, this);
        queueToSchedd(enable);
    }

    if (getLastKnownVersion() <= 89) {
        dprintfx(D_ALWAYS, "SendAllReservations will not be sent to backlevel Schedd on %s.\n", name().c_str());
        return;
    }
    if (command == SCHEDD_RESET && getLastKnownVersion() <= 132)
        queueToSchedd(new SendAllReservationsOutboundTransaction(this));
}

int cmMachine::check_schedd() {
    static const char* const fn = "int cmMachine::check_schedd()";
    writeLockMachine(fn);
    int up = (cm_flags & SCHEDD_UP) != 0;
    if (!up) {
        cm_flags &= ~static_cast<uint32_t>(SEND_ALL_ACTIVE);
        schedd_steppath.scan(&cmMachine::set_verify_off, nullptr, nullptr);
    }
    releaseMachine(fn);
    return up;
}
