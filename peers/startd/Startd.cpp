#include "peers/startd/Startd.h"

#include <sys/time.h>

#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnMachineConfig.h"
#include "log/dprintf.h"
#include "peers/common/CmNoticeOutboundTransaction.h"
#include "peers/startd/SendAllAdaptersOutboundTransaction.h"
#include "peers/startd/StartdInfoOutboundTransaction.h"
#include "peers/startd/StartdOrderInboundTransaction.h"
#include "trans/CommandDriver.h"
#include "trans/CommandTable.h"
#include "trans/ProcessNames.h"
#include "trans/TransSettings.h"

Startd* Startd::theStartd = nullptr;

Startd::Startd() { theStartd = this; }

Startd::~Startd() {
    // No order is served once the listeners and connections are gone, and no report is made
    // once the periodic report has stopped.
    shutdown();
    stopPeriodicReports();
    if (theStartd == this) theStartd = nullptr;
}

const char* Startd::myName() { return startdName; }

GnDaemonSettings& Startd::daemonSettings(GnCluster& cluster) { return cluster.startd; }

bool Startd::runsHere(const GnMachineConfig& machine) { return machine.startd_runs_here != 0; }

const char* Startd::unixSocketName() { return StartdUnixStreamFileName; }

int Startd::streamPort() { return TransSettings::current().startdStreamPort(); }

void Startd::registerCommands(CommandTable& table) {
    table.set(50, "VerifyJobs", CommandDriver<StartdOrderInboundTransaction>::run);
    table.set(47, "Flush", CommandDriver<StartdOrderInboundTransaction>::run);
    table.set(46, "Resume", CommandDriver<StartdOrderInboundTransaction>::run);
}

void Startd::stampConfiguration() {
    timeval now{};
    gettimeofday(&now, nullptr);
    const GnCluster* c = GnConfig::this_cluster;
    std::lock_guard<std::mutex> hold(state_lock_);
    state_.config_time = static_cast<int32_t>(now.tv_sec);
    state_.config_usec = static_cast<int32_t>(now.tv_usec);
    state_.execute_dir = c ? absolutePath(c->execute_dir) : string();
}

bool Startd::start() {
    if (d_count > 0) dprintfx(D_ALWAYS, "%s: started with -d.\n", myName());
    stampConfiguration();
    return true;
}

void Startd::reconfigured() {
    stampConfiguration();
    dprintfx(D_ALWAYS, "%s: configuration read again; the machine is reported again.\n", myName());
    queueSendAllAdapters();
    queueStartdInfo();
}

void Startd::serving() {
    dprintfx(D_ALWAYS, "%s: the central manager is %s.\n", myName(), cmHost().c_str());
    queueSendAllAdapters();
    queueStartdInfo();
    startPeriodicReports();
}

void Startd::stopping() {
    {
        std::lock_guard<std::mutex> hold(state_lock_);
        if (stopping_) return;
        stopping_ = true;
    }
    sendShutdownNotice(27);
}

Startd::State Startd::state() {
    std::lock_guard<std::mutex> hold(state_lock_);
    return state_;
}

void Startd::queueStartdInfo() {
    std::lock_guard<std::mutex> hold(state_lock_);
    if (stopping_ || StartdInfoOutboundTransaction::waiting() > 0) return;
    queueNegotiator(new StartdInfoOutboundTransaction(machineName()));
}

void Startd::queueSendAllAdapters() {
    std::lock_guard<std::mutex> hold(state_lock_);
    if (!stopping_) queueNegotiator(new SendAllAdaptersOutboundTransaction(machineName()));
}

void Startd::requestAfterOrder(int request) {
    switch (request) {
    case 20: queueStartdInfo(); break;
    case 120: queueSendAllAdapters(); break;
    case 27: {
        std::lock_guard<std::mutex> hold(state_lock_);
        if (!stopping_) queueNegotiator(new CmNoticeOutboundTransaction(27, true));
        break;
    }
    default: dprintfx(D_ALWAYS, "%s: request %d is no request of this daemon; it is not sent.\n", myName(), request);
    }
}

int Startd::endRunningSteps() {
    // This daemon starts no step yet: nothing runs that could be ended.
    std::lock_guard<std::mutex> hold(state_lock_);
    return state_.running;
}

void Startd::takeOrder(int command) {
    if (command == 47) {
        {
            std::lock_guard<std::mutex> hold(state_lock_);
            state_.flushed = true;
        }
        dprintfx(D_ALWAYS, "%s: flushed; %d running steps are ended.\n", myName(), endRunningSteps());
    } else if (command == 46) {
        std::lock_guard<std::mutex> hold(state_lock_);
        state_.flushed = false;
        dprintfx(D_ALWAYS, "%s: resumed; %d steps running.\n", myName(), state_.running);
    }
    // Every order asks for a fresh report: VerifyJobs for its own sake, Flush and Resume because
    // the machine's state changed.
    queueStartdInfo();
}
