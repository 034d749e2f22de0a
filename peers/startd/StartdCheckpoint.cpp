// The execution daemon's part of a step's checkpoint: the order to this machine's master and
// the master's reports, passed on to the step's job-queue daemon.

#include <ctime>
#include <memory>

#include "job/CkptParms.h"
#include "job/CkptUpdateData.h"
#include "job/CkptUpdateOutboundTransaction.h"
#include "log/dprintf.h"
#include "peers/common/StepExchange.h"
#include "peers/startd/CkptOrderOutboundTransaction.h"
#include "peers/startd/Startd.h"
#include "peers/startd/StepRun.h"
#include "thread/Credential.h"
#include "trans/Machine.h"
#include "trans/MachineQueue.h"
#include "trans/NetProcess.h"

int Startd::checkpointStep(const string& machine, const string& step_id, const StepCheckpoint& checkpoint) {
    std::shared_ptr<StepRun> run = findStep(machine, step_id);
    if (!run) {
        dprintfx(D_ALWAYS, "Checkpoint of step %s: the step does not run here.\n", step_id.c_str());
        return -1;
    }
    Machine* master = Machine::get_machine(NetProcess::OfficialHostname.c_str());
    if (!master) {
        dprintfx(D_ALWAYS, "Checkpoint of step %s: this machine %s is not known.\n", step_id.c_str(),
                 NetProcess::OfficialHostname.c_str());
        return -1;
    }
    {
        std::lock_guard<std::mutex> hold(state_lock_);
        if (ckpts_.count(step_id.str())) {
            master->rel_ref(__PRETTY_FUNCTION__);
            dprintfx(D_ALWAYS, "Checkpoint of step %s: one runs already.\n", step_id.c_str());
            return -1;
        }
        ckpts_[step_id.str()] = OrderedCkpt{machine, run->request().schedd_host};
    }
    auto parms = std::make_unique<HalvexCkptParms>();
    parms->step_id = step_id;
    parms->requesting_host = NetProcess::OfficialHostname;
    parms->ckpt_type = checkpoint.kind;
    parms->halvex_job_id = checkpoint.halvex_job_id;
    parms->ckpt_dir = checkpoint.ckpt_dir;
    parms->setCredential(new Credential(run->request().owner));
    dprintfx(D_ALWAYS, "Checkpoint of step %s (kind %d, Halvex job %s, directory %s) ordered from the master.\n",
             step_id.c_str(), checkpoint.kind, checkpoint.halvex_job_id.c_str(), checkpoint.ckpt_dir.c_str());
    // A master that cannot be reached ends the checkpoint with a failed order.
    auto gave_up = [id = step_id, host = NetProcess::OfficialHostname]() {
        Startd* daemon = Startd::theStartd;
        if (!daemon) return;
        auto* record = new CkptUpdateData;
        record->get_ref(__PRETTY_FUNCTION__);
        record->step_id = id;
        record->event = CkptUpdateData::CKPT_START_FAILED;
        record->end_time = static_cast<int32_t>(std::time(nullptr));
        record->error_text = "The checkpoint order cannot be sent to the master of " + host + ".";
        daemon->checkpointReported(record);
        record->rel_ref(__PRETTY_FUNCTION__);
    };
    master->masterQueue()->enqueue(new CkptOrderOutboundTransaction(std::move(parms), gave_up), master);
    master->rel_ref(__PRETTY_FUNCTION__);
    return 0;
}

void Startd::checkpointReported(CkptUpdateData* record) {
    OrderedCkpt ordered;
    {
        std::lock_guard<std::mutex> hold(state_lock_);
        auto it = ckpts_.find(record->step_id.str());
        if (it == ckpts_.end()) {
            dprintfx(D_ALWAYS, "CkptUpdate (%s) for step %s: no checkpoint of it was ordered here; dropped.\n",
                     record->eventName(), record->step_id.c_str());
            return;
        }
        ordered = it->second;
        if (record->event != CkptUpdateData::CKPT_START) ckpts_.erase(it);
    }
    dprintfx(D_ALWAYS, "CkptUpdate (%s) for step %s, result %d, passed on to %s.\n", record->eventName(),
             record->step_id.c_str(), record->result, ordered.schedd_host.c_str());
    Machine* peer = nullptr;
    MachineQueue* q = scheddQueueFor(ordered.machine, ordered.schedd_host, peer);
    if (!peer || !q) {
        dprintfx(D_ALWAYS, "CkptUpdate for step %s: the job-queue host %s is unknown.\n", record->step_id.c_str(),
                 ordered.schedd_host.c_str());
        if (peer) peer->rel_ref(__PRETTY_FUNCTION__);
        return;
    }
    q->enqueue(new CkptUpdateOutboundTransaction(record), peer);
    peer->rel_ref(__PRETTY_FUNCTION__);
}
