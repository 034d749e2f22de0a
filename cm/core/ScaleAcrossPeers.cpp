// cm: the links to the peer clusters of a scale-across setup (the first contact of a local
// cluster, the main cluster's polls of the local ones) and the forwarding of a request on a
// distributed step to the main cluster.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "cm/core/cm.h"
#include "cm/model/cmStep.h"
#include "cm/protocol/FirstRemoteCMContactOutboundTransaction.h"
#include "cm/protocol/PollingLocalCMOutboundTransaction.h"
#include "cm/scaleacross/MonitorLocalCMs.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnMCluster.h"
#include "log/dprintf.h"
#include "thread/FileDesc.h"
#include "thread/Process.h"
#include "thread/Thread.h"
#include "trans/Machine.h"
#include "trans/MachineQueue.h"

namespace {

// The command program of a forwarded request. The child only makes system calls between the
// spawn and the exec.
class ForwardedCommand : public Process {
public:
    bool childMakesSystemCallsOnly() const override { return true; }
};

// Runs the program with the arguments, without a shell, its standard input and output on
// /dev/null, and waits for its end without the process-wide control. The wait status, or -1
// when no child was made.
int runToEnd(const string& program, const std::vector<string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd < 0) return -1;
    FileDesc null_file(null_fd);
    FileDesc* descriptors[2] = {&null_file, &null_file};
    ForwardedCommand child;
    const int pid = child.spawnv(nullptr, 2, descriptors, program.c_str(), argv.data());
    if (pid < 0) return -1;
    ControlReleased released;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    return r == pid ? status : -1;
}

}  // namespace

void cm::requestMainCMContact() {
    static const char fn[] = "void cm::requestMainCMContact()";
    GnCluster* cluster = GnConfig::this_cluster;
    GnMCluster* own = cluster ? cluster->getMCluster() : nullptr;
    if (!own) return;
    GnMCluster* main_cluster = cluster->getMainCluster();
    if (!main_cluster) {
        own->rel_ref(fn);
        return;
    }
    auto* t = new FirstRemoteCMContactOutboundTransaction(main_cluster, own->usageOf(*main_cluster), own->name());
    // The one contact request with the main cluster under way, unless one is already.
    t->holds_request = !main_cluster->contact_requested.exchange(true);
    int count = t->get_ref(fn);
    dprintfx(D_REFCOUNT, "%s: Transaction[%p] reference count incremented to %d\n", fn, static_cast<void*>(t), count);
    Machine* schedd = t->inbound_schedds.size() > 0 ? t->inbound_schedds[0] : nullptr;
    if (!schedd) {
        dprintfx(D_ALWAYS,
                 "(MUSTER): No inbound schedd is configured for remote cluster $s. Cannot queue the RemoteCMContact "
                 "transaction.\n");
    } else {
        dprintfx(D_SCALEACROSS, "%s: first contact with cluster %s through %s.\n", fn, main_cluster->name().c_str(),
                 schedd->name().c_str());
        schedd->scheddQueue()->enqueue(t, schedd);
    }
    dprintfx(D_REFCOUNT, "%s: Transaction[%p] reference count decremented to %d\n", fn, static_cast<void*>(t),
             count - 1);
    t->rel_ref(fn);
    main_cluster->rel_ref(fn);
    own->rel_ref(fn);
}

void MonitorLocalCMs::IntervalAction() {
    dprintfx(D_COMMAND, "MonitorLocalCMs::IntervalAction: Entered\n");
    if (cm::thecm) cm::thecm->pollingLocalCM();
    dprintfx(D_COMMAND, "MonitorLocalCMs::IntervalAction: Exiting\n");
}

void cm::pollingLocalCM() {
    static const char fn[] = "void cm::pollingLocalCM()";
    dprintfx(D_FULLDEBUG, "SA: polling local CMs.\n");
    GnMCluster* own = GnConfig::this_cluster ? GnConfig::this_cluster->getMCluster() : nullptr;
    if (!own) return;
    for (GnMCluster* peer : own->peers()) {
        if ((peer->flags & GnMCluster::MAIN) || peer->flagIsSet(GnMCluster::UP)) continue;
        auto* poll = new PollingLocalCMOutboundTransaction(peer);
        poll->get_ref(fn);
        dprintfx(D_SCALEACROSS, "SA: queue polling request for local CM, %s.\n", peer->name().c_str());
        peer->queueCM(poll);
        poll->rel_ref(fn);
    }
    own->rel_ref(fn);
}

void cm::process_scale_across_step(cmStep* step, const char* command, const char* option) {
    static const char fn[] = "void process_scale_across_step(cmStep*, char*)";
    GnCluster* cluster = GnConfig::this_cluster;
    const string release_dir = cluster ? cluster->release_dir : string();
    if (release_dir.empty()) {
        dprintfx(D_ALWAYS, "RELEASEDIR is empty.\n");
        return;
    }
    GnMCluster* own = cluster->getMCluster();
    GnMCluster* main_cluster = cluster->getMainCluster();
    const string id = step->id();
    dprintfx(D_FULLDEBUG, "SA: %s scale across step %s.\n", command, id.c_str());
    if (cluster->scale_across && own && main_cluster) {
        dprintfx(D_FULLDEBUG,
                 "SA: This is not the main cluster. will forward this command for scale across step %s to the main "
                 "cluster %s. \n",
                 id.c_str(), main_cluster->name().c_str());
        // The request's option comes first, so that the main cluster does what was asked here
        // (a release stays a release); every word travels as one argument.
        const string program = release_dir + "/bin/" + command;
        std::vector<string> args;
        if (option && *option) args.push_back(string(option));
        args.push_back(string("-X"));
        args.push_back(main_cluster->name());
        args.push_back(id);
        string line = program;
        for (const string& a : args) line += " " + a;
        dprintfx(D_ALWAYS, "SA: Generated cmd is %s\n", line.c_str());
        const int status = runToEnd(program, args);
        if (status == -1)
            dprintfx(D_ALWAYS, "SA: popen() error! Error in starting the child %s process.\n", command);
        else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            dprintfx(D_ALWAYS, "SA: %s command has not been sent to the main central manager.\n", command);
    }
    if (main_cluster) main_cluster->rel_ref(fn);
    if (own) own->rel_ref(fn);
}
