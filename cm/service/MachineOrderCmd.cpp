#include "cm/service/MachineOrderCmd.h"

#include <vector>

#include "cm/protocol/CollectorCmd.h"
#include "cm/protocol/StepOrders.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmStep.h"
#include "log/dprintf.h"
#include "model/Element.h"
#include "model/FieldValue.h"
#include "model/ListStream.h"
#include "stream/GnStream.h"
#include "trans/FlushCommand.h"
#include "trans/MachineQueue.h"
#include "trans/RequestReply.h"
#include "trans/ResumeCommand.h"

namespace {

const char kCleanMach[] = "virtual void CleanMachCommand::do_command()";

// Whether the job-queue daemon of that machine is up, read under the machine's lock.
bool scheddUp(cmMachine* m) {
    if (!m) return false;
    m->writeLockMachine(kCleanMach);
    bool up = (m->cm_flags & cmMachine::SCHEDD_UP) != 0;
    m->releaseMachine(kCleanMach);
    return up;
}

// One listed machine: its running steps (with a reference each) and whether the job-queue
// daemon of its own machine was up when they were noted.
struct Cleaned {
    std::vector<cmStep*> steps;
    bool own_schedd_up = false;
};

// Notes the machine down on each of its running steps, appending to `notify` (with a
// reference) each step that the machine is the first to be noted on; then takes the machine
// down. The caller holds "Update Queues".
void cleanMachine(cmMachine* m, std::vector<cmStep*>& notify) {
    Cleaned c;
    m->writeLockMachine(kCleanMach);
    const int running = m->runningSteps().count();
    dprintfx(D_FULLDEBUG, "CleanMachCommand: checking machine =%s with %d steps running\n", m->name().c_str(),
             running);
    if ((m->cm_flags & cmMachine::STARTD_AVAILABLE) && running > 0) {
        c.own_schedd_up = (m->cm_flags & cmMachine::SCHEDD_UP) != 0;
        BTreePath<cmStep, cmStep> path(&m->runningSteps());
        for (cmStep* s = static_cast<cmStep*>(path.locate_first(path.list)); s;
             s = static_cast<cmStep*>(path.locate_next(path.list))) {
            s->get_ref(kCleanMach);
            c.steps.push_back(s);
            s->writeLock(kCleanMach, __LINE__);
            s->down_machines.insert(m->name());
            bool first = s->down_machines.size() == 1;
            s->unLock(kCleanMach, __LINE__);
            if (first) {
                s->get_ref(kCleanMach);
                notify.push_back(s);
                dprintfx(D_ALWAYS, "cm_step %s added to to_be_added_steps, mode %d\n", s->id().c_str(),
                         static_cast<int>(s->state_code));
            }
        }
    }
    m->machine_down();
    m->releaseMachine(kCleanMach);

    // A machine whose steps are reported to an up job-queue daemon asks its execution daemon to
    // verify its jobs when it comes back. The daemons' machines are looked at one lock at a time.
    bool reported = false;
    for (cmStep* s : c.steps) {
        if (!reported) reported = s->schedd_machine == m ? c.own_schedd_up : scheddUp(s->schedd_machine);
        s->rel_ref(kCleanMach);
    }
    if (reported) {
        m->writeLockMachine(kCleanMach);
        m->cm_flags |= cmMachine::VERIFY_JOBS_NEEDED;
        m->releaseMachine(kCleanMach);
    }
}

// Queues the flush or resume order on the execution stream queue of the request's machine.
template <class Order>
void orderStartd(UserCommand& request, const char* what) {
    cmMachine* m = dynamic_cast<cmMachine*>(request.machine);
    request.replaceRequesterName(request.user_name);
    const char* name = m ? m->name().c_str() : "an unknown machine";
    dprintfx(D_COMMAND, "@@@ %s machine %s\n", what, name);
    if (!m) return;
    m->writeLockMachine(what);
    m->startdQueue()->enqueue(new Order, m);
    m->releaseMachine(what);
}

}  // namespace

CleanMachCommand::~CleanMachCommand() {
    if (cmShared::thecm) cmShared::thecm->tapNegotiatorThread();
}

void CleanMachCommand::do_command() {
    static const char where[] = "CleanMachCommand";
    dprintfx(D_ALWAYS, "Got CleanMach command\n");
    dprintfx(D_COMMAND, "@@@ CleanMachCmd\n");
    // The machines are not read for a requester who may not take them down: he is answered -1.
    if (!stream->isGantrelAdministrator()) {
        dprintfx(D_ALWAYS, "CleanMachCommand: %s is not an administrator; no machine is taken down.\n",
                 stream->userName().c_str());
        status = RequestReply::write(*stream, -1, nullptr);
        return;
    }
    stream->decode();
    Element* e = nullptr;
    status = Element::route_decode(*stream, e);
    Vector<string> names(0, 5);
    if (status && e) status = fieldValue(e, names) ? 1 : 0;
    if (e) disposeUnlinked(e);
    if (!status) {
        dprintfx(D_ALWAYS, "CleanMachCommand: routing error\n");
        return;
    }
    // The answer tells the command that the request was taken; the machines are taken down
    // after it.
    status = RequestReply::write(*stream, 0, nullptr);
    dprintfx(D_FULLDEBUG, "CleanMachCommand: number of machines to check = %d\n", names.size());

    lockUpdateQueues(where);
    std::vector<cmStep*> notify;
    for (int i = 0; i < names.size(); i++) {
        Machine* found = Machine::find_machine(names[i].c_str(), 1);
        cmMachine* m = dynamic_cast<cmMachine*>(found);
        if (!m) {
            dprintfx(D_ALWAYS, "Machine %s not found\n", names[i].c_str());
            if (found) found->rel_ref(kCleanMach);
            continue;
        }
        cleanMachine(m, notify);
        m->rel_ref(kCleanMach);
    }
    for (cmStep* s : notify) {
        cmMachine* schedd = s->schedd_machine;
        bool up = scheddUp(schedd);
        s->writeLock(kCleanMach, __LINE__);
        if (up) {
            schedd->queueToSchedd(new MachineDownCommand(s, s->down_machines));
            dprintfx(D_ALWAYS, "Queued MachineDownCommand for step %s to %s\n", s->id().c_str(),
                     schedd->name().c_str());
        }
        s->down_machines.clear();
        s->unLock(kCleanMach, __LINE__);
        s->rel_ref(kCleanMach);
    }
    releaseUpdateQueues(where);
}

void FlushInboundTransaction::do_command() { orderStartd<FlushCommand>(*this, "Flush"); }

void ResumeInboundTransaction::do_command() { orderStartd<ResumeCommand>(*this, "Resume"); }
