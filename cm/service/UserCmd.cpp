#include "cm/service/UserCmd.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <thread>
#include <vector>

#include "cm/model/ClassRec.h"
#include "cm/model/TopDog.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmJob.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmStep.h"
#include "cm/model/cmMhPartitionManager.h"
#include "cm/torus/cmMhMachine.h"
#include "cm/torus/cmMhManager.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnMachineConfig.h"
#include "config/JobQueueStanza.h"
#include "job/GnMachineGroup.h"
#include "job/StepVars.h"
#include "log/dprintf.h"
#include "model/Element.h"
#include "model/TypeCodes.h"
#include "stream/GnStream.h"
#include "thread/Thread.h"
#include "trans/CmdParms.h"
#include "trans/CommandSenders.h"
#include "trans/CredVkSec.h"
#include "trans/Machine.h"
#include "trans/QueryParms.h"
#include "trans/RequestReply.h"

namespace {

const char* peerName(Machine* m) { return m ? m->name().c_str() : "an unknown machine"; }

// The queue-position fields of a step; an empty list asks for every field, these included.
constexpr int kQueuePositionSpecs[] = {40114, 40115};

bool wantsQueuePositions(Vector<int>& specs) {
    if (specs.size() == 0) return true;
    for (int id : kQueuePositionSpecs)
        if (specs.find(id)) return true;
    return false;
}

// Whether the job queue is still being taken in from the job-queue daemons: a daemon's send-all
// pass is under way, or, within the machine update interval after the start (in which every
// daemon that runs reports), a machine whose stanza runs a job-queue daemon has not been heard
// from yet. Each machine's flags are read under its lock, held shared.
bool rebuildingQueue() {
    static const char fn[] = "bool rebuildingQueue()";
    auto flagsOf = [](Machine* found) {
        cmMachine* m = dynamic_cast<cmMachine*>(found);
        if (!m) return 0u;
        m->contextSemaphore().pr();
        const uint32_t flags = m->cm_flags;
        m->contextSemaphore().v();
        return flags;
    };
    bool rebuilding = false;
    for (Machine* m : Machine::machines()) {
        rebuilding = rebuilding || (flagsOf(m) & cmMachine::SEND_ALL_ACTIVE) != 0;
        m->rel_ref(fn);
    }
    GnCluster* c = GnConfig::this_cluster;
    if (rebuilding || !cmShared::thecm || !c || time(nullptr) - cmShared::thecm->start_time >= c->machine_update_interval)
        return rebuilding;
    for (GnConfig* stanza : GnConfig::stanzas(GN_STANZA_MACHINE)) {
        if (!rebuilding && stanzaRunsJobQueueDaemon(stanza->getMyName())) {
            Machine* m = Machine::find_machine(stanza->getMyName().c_str(), 1);
            rebuilding = !m || !(flagsOf(m) & cmMachine::SCHEDD_HEARD_FROM);
            if (m) m->rel_ref(fn);
        }
        stanza->rel_ref(fn);
    }
    return rebuilding;
}

// Every step of the global step tree, each with a reference labelled `label`; the lock lines
// name `label` too.
void collectAllSteps(std::vector<cmStep*>& out, const char* label) {
    cmShared* c = cmShared::thecm;
    if (!c) return;
    gn_lock_read(c->global_steppath.lock, label, "global_steppath");
    SimpleVector<BT_Path::PList> path(0, 5);
    for (cmStep* s = static_cast<cmStep*>(c->global_steppath.path.locate_first(path)); s;
         s = static_cast<cmStep*>(c->global_steppath.path.locate_next(path))) {
        s->get_ref(label);
        out.push_back(s);
    }
    gn_lock_release(c->global_steppath.lock, label, "global_steppath");
}

// The names of a list up to its end or its first empty name.
int namesInUse(const Vector<string>& names) {
    int n = 0;
    while (n < names.size() && !names[n].empty()) ++n;
    return n;
}

// Whether one of the first n names equals `name`.
bool namedIn(const Vector<string>& names, int n, const string& name) {
    for (int i = 0; i < n; ++i)
        if (names[i] == name) return true;
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The frame

UserCommand::UserCommand(GnStream& s, Machine* peer) : GnUserCommand(s, peer) {}

UserCommand::~UserCommand() {
    for (cmStep* step : forward_) step->rel_ref(nullptr);
}

bool UserCommand::underVkSec() {
    GnCluster* c = GnConfig::this_cluster;
    return c && c->sec_mechanism.equalsNoCase("VKSEC");
}

bool UserCommand::inAdministratorList() {
    GnCluster* c = GnConfig::this_cluster;
    if (user_name.empty() || !c) return false;
    return c->admins.find(user_name) != 0;
}

bool UserCommand::isAdministrator() {
    GnCluster* c = GnConfig::this_cluster;
    if (user_name.empty() || !c) return false;
    if (underVkSec()) return stream && CredVkSec::userInSecAdminGroup(*stream, c->sec_admin_group);
    return inAdministratorList();
}

string UserCommand::requesterText() {
    if (!underVkSec()) return user_name;
    // The identity text of the connection: the name it authenticated.
    string text;
    dprintfToBuf(text, D_ALWAYS, "with VKSEC identity %s", stream ? stream->userName().c_str() : "");
    return text;
}

bool UserCommand::fromJobQueueDaemon(string& why) {
    if (!stream || !CommandSenders::daemonUser(stream->userName(), why)) return false;
    if (!machine) {
        why = "the connection has no peer machine";
        return false;
    }
    if (!stanzaRunsJobQueueDaemon(machine->name())) {
        why = "the machine " + machine->name() + " runs no job-queue daemon";
        return false;
    }
    return true;
}

int UserCommand::decodeRequest(CmdParms* parms) {
    Element* e = parms;
    stream->decode();
    return Element::route_decode(*stream, e);
}

int UserCommand::initializeRequest(CmdParms* parms) {
    GnCluster* cluster = GnConfig::this_cluster;
    return !(cluster && cluster->user_cmd_init) || initialize_for_usercommand(parms);
}

bool UserCommand::receiveRequest(CmdParms* parms, const char* fn, const char* handler, const char* record,
                                 const char* init_failed) {
    parms->get_ref(fn);
    // A record that does not decode names nothing to act on: it is not answered.
    if (!decodeRequest(parms)) {
        dprintfx(D_ALWAYS, "%s cannot receive %s from %s.\n", handler, record, peerName(machine));
        parms->rel_ref(fn);
        return false;
    }
    if (!initializeRequest(parms)) {
        dprintfx(D_ALWAYS, "%s", init_failed);
        parms->rel_ref(fn);
        return false;
    }
    return true;
}

int UserCommand::sendReply(int value) {
    status = RequestReply::write(*stream, value, nullptr);
    dprintfx(D_XDR, "%s, fd = %d.\n", "bool_t NetStream::endofrecord(bool_t)", stream->get_fd());
    return status;
}

void UserCommand::send_ending_integer(int more) {
    Element* end = Element::allocate_int((isAdministrator() ? QueryParms::END_ADMINISTRATOR : 0) | more);
    if (!end->route(*stream)) dprintfx(D_ALWAYS, "Cannot send ending integer indicator\n");
    const int ok = stream->endofrecord(TRUE);
    dprintfx(D_XDR, "%s, fd = %d.\n", "bool_t NetStream::endofrecord(bool_t)", stream->get_fd());
    if (!ok) dprintfx(D_ALWAYS, "Cannot send end of record\n");
    end->deallocate();
}

void UserCommand::scan_userlist(Vector<cmStep*>* list) {
    static const char fn[] = "void UserCommand::scan_userlist(Vector<cmStep*>*)";
    if (user_list.size() == 0) {
        dprintfx(D_ALWAYS, "No users in the userlist\n");
        return;
    }
    std::vector<cmStep*> all;
    collectAllSteps(all, fn);
    for (cmStep* s : all) {
        Job* j = s->job();
        // A step is taken once, however often its owner is listed.
        if (j && user_list.find(j->owner()) && check_step(s)) {
            s->get_ref(fn);
            list->insert(s);
        }
        s->rel_ref(fn);
    }
}

void UserCommand::scan_hostlist(Vector<cmStep*>* list) {
    static const char fn[] = "void UserCommand::scan_hostlist(Vector<cmStep*>*)";
    const int n = namesInUse(host_list);
    if (n == 0) {
        dprintfx(D_ALWAYS, "No hosts in the hostlist\n");
        return;
    }
    for (int i = 0; i < n; ++i) {
        Machine* found = Machine::find_machine(host_list[i].c_str(), 1);
        if (!found) continue;
        cmMachine* m = dynamic_cast<cmMachine*>(found);
        if (m && cmShared::thecm) cmShared::thecm->scan_steps(list, m, this);
        found->rel_ref(fn);
    }
}

void UserCommand::scan_cmdjoblist(Vector<cmStep*>* list) {
    if (job_list.size() == 0) {
        dprintfx(D_ALWAYS, "No jobs in the joblist\n");
        return;
    }
    for (int i = 0; i < job_list.size(); ++i) {
        step_found = 0;
        if (cmShared::thecm) cmShared::thecm->scan_steps(list, &job_list[i], this);
        if (!step_found) dprintfx(D_ALWAYS, "Job %s does not exist\n", job_list[i].c_str());
    }
}

void UserCommand::scan_cmdsteplist(Vector<cmStep*>* list) {
    static const char fn[] = "void UserCommand::scan_cmdsteplist(Vector<cmStep*>*)";
    if (step_list.size() == 0) {
        dprintfx(D_ALWAYS, "No steps in the steplist\n");
        return;
    }
    for (int i = 0; i < step_list.size(); ++i) {
        dprintfx(D_LOCK, "%s: Attempting to acquire read lock for global_steppath", fn);
        cmStep* s = cmShared::thecm ? cmShared::thecm->global_steppath.find_r(&step_list[i]) : nullptr;
        dprintfx(D_LOCK, "%s: Acquired, and released read lock for global_steppath", fn);
        if (!s) {
            dprintfx(D_ALWAYS, "Step %s does not exist\n", step_list[i].c_str());
            continue;
        }
        if (check_step(s))
            list->insert(s);
        else
            s->rel_ref(fn);
    }
}

void UserCommand::release_refs(Vector<cmStep*>* list) {
    for (int i = 0; i < list->size(); ++i) (*list)[i]->rel_ref("void UserCommand::release_refs(Vector<cmStep*>*)");
}

bool UserCommand::select_steps(Vector<cmStep*>* list, bool hosts_first) {
    host_filter = 0;
    if (user_list.size() > 0) {
        host_filter = host_list.size() > 0;
        scan_userlist(list);
    } else if (hosts_first && host_list.size() > 0) {
        scan_hostlist(list);
    } else if (step_list.size() > 0 || job_list.size() > 0) {
        host_filter = host_list.size() > 0;
        if (job_list.size() > 0) scan_cmdjoblist(list);
        if (step_list.size() > 0) scan_cmdsteplist(list);
    } else if (host_list.size() > 0) {
        scan_hostlist(list);
    } else {
        return false;
    }
    return true;
}

bool UserCommand::passes_host_filter(cmStep* step) {
    if (!host_filter) return true;
    const Job* j = step->job();
    const int n = namesInUse(host_list);
    return j && namedIn(host_list, n, j->submitHost);
}

bool UserCommand::may_change(cmStep* step) {
    const Job* j = step->job();
    return check_permission(user_name, j ? j->owner() : string()) != 0;
}

bool UserCommand::distributed_here(const cmStep* step) {
    const StepVars* v = step->stepVars();
    return v && v->isSet(StepVars::SCALE_ACROSS_LOCAL_COPY);
}

void UserCommand::keep_for_main_cluster(cmStep* step) {
    step->get_ref(nullptr);
    forward_.push_back(step);
}

void UserCommand::forward_to_main_cluster(const char* command, const char* option) {
    std::vector<cmStep*> kept;
    kept.swap(forward_);
    for (cmStep* step : kept) {
        if (command && cmShared::thecm) cmShared::thecm->process_scale_across_step(step, command, option);
        step->rel_ref(nullptr);
    }
}

void UserCommand::scan_joblist(Vector<cmStep*>* list) {
    cmShared* c = cmShared::thecm;
    if (!c) return;
    dprintfx(D_LOCK, " LOCK: Requested read lock for global_steppath in UserCommand::scan_joblist\n");
    c->global_steppath.lock.pr();
    dprintfx(D_LOCK, " LOCK: Acquired read lock for global_steppath in UserCommand::scan_joblist\n");
    dprintfx(D_LOCK, " LOCK: Requested read lock for jobpath in UserCommand::scan_joblist\n");
    c->jobpath.lock.pr();
    dprintfx(D_LOCK, " LOCK: Acquired read lock for jobpath in UserCommand::scan_joblist\n");
    SimpleVector<BT_Path::PList> path(0, 5);
    for (cmJob* j = static_cast<cmJob*>(c->jobpath.path.locate_first(path)); j;
         j = static_cast<cmJob*>(c->jobpath.path.locate_next(path))) {
        UiLink<JobStep>* cur = nullptr;
        for (JobStep* js = j->steps().getFirstJobStep(cur); js; js = j->steps().getNextJobStep(cur))
            if (cmStep* s = dynamic_cast<cmStep*>(js)) list->insert(s);
    }
    c->jobpath.lock.v();
    dprintfx(D_LOCK, " LOCK: Released read lock for jobpath in UserCommand::scan_joblist\n");
    c->global_steppath.lock.v();
    dprintfx(D_LOCK, " LOCK: Released read lock for global_steppath in UserCommand::scan_joblist\n\n");
}

namespace {

// The steps whose step variables' name (class or group, as `nameOf` gives it) is one of the
// list's names in use, one reference each.
template <class NameOf>
void scanByName(Vector<cmStep*>* list, const Vector<string>& names, const char* none, const char* fn, NameOf nameOf) {
    const int n = namesInUse(names);
    if (n == 0) {
        dprintfx(D_ALWAYS, "%s", none);
        return;
    }
    std::vector<cmStep*> all;
    collectAllSteps(all, fn);
    for (cmStep* s : all) {
        StepVars* v = s->stepVars();
        if (v && namedIn(names, n, nameOf(*v))) {
            s->get_ref(fn);
            list->insert(s);
        }
        s->rel_ref(fn);
    }
}

}  // namespace

void UserCommand::scan_classlist(Vector<cmStep*>* list) {
    scanByName(list, class_list, "No classes in the classlist\n", "void UserCommand::scan_classlist(Vector<cmStep*>*)",
               [](StepVars& v) -> const string& { return v.class_name; });
}

void UserCommand::scan_grouplist(Vector<cmStep*>* list) {
    scanByName(list, group_list, "No groups in the grouplist\n", "void UserCommand::scan_grouplist(Vector<cmStep*>*)",
               [](StepVars& v) -> const string& { return v.group_name; });
}

int UserCommand::route_steplist(Vector<cmStep*>* list) {
    static const char fn[] = "int UserCommand::route_steplist(Vector<cmStep*>*)";
    for (int i = 0; i < list->size(); ++i) {
        cmStep* s = (*list)[i];
        s->readLock(fn, __LINE__);
        stream->setRouteFlag(0);
        Job* j = s->job();
        const int ok = j && j->route(*stream);
        s->unLock(fn, __LINE__);
        if (!ok) {
            dprintfx(D_ALWAYS, "Cannot send step %s\n", s->id().c_str());
            return 0;
        }
    }
    return 1;
}

int UserCommand::route_joblist(Vector<cmStep*>* list) {
    std::vector<Job*> jobs;
    for (int i = 0; i < list->size(); ++i) {
        cmStep* s = (*list)[i];
        send_filter.insert(s->id());
        Job* j = s->job();
        bool seen = false;
        for (Job* o : jobs) seen = seen || o == j;
        if (j && !seen) jobs.push_back(j);
    }
    for (Job* j : jobs) {
        if (!routeJobHoldingMachines(j, GnStream::makeRouteFlag(31, 1, 3))) {
            dprintfx(D_ALWAYS, "Cannot send job %s\n", j->job_name.c_str());
            send_filter.clear();
            return 0;
        }
    }
    send_filter.clear();
    return 1;
}

int UserCommand::routeJobHoldingMachines(Job* j, int routeFlag) {
    static const char fn[] = "int UserCommand::routeJobHoldingMachines(Job*, int)";
    // The steps carry the records of the machines they run on, which execution-daemon reports
    // change under each machine's lock: every one is held shared while the job is encoded, and
    // so is every step, which the encoding reads again under its own (shared) lock. The cycle
    // takes a machine's lock before a step's, and the step-state effects a step's before a
    // machine's, so no lock is waited for here while another is held: each is only tried, and
    // when one is held for writing all go and are tried again after a pause that doubles up to
    // 5 ms.
    // The job's step list itself changes under the job's lock (a terminated job gives its steps
    // up), so that lock is held shared around the walk and the encoding, and tried like the rest.
    std::vector<Step*> steps;
    std::vector<GnMachine*> machines;
    bool job_held = false;
    size_t steps_held = 0, machines_held = 0;
    auto release = [&] {
        while (machines_held > 0) machines[--machines_held]->contextSemaphore().v();
        while (steps_held > 0) steps[--steps_held]->unLock(fn, __LINE__);
        if (job_held) j->jobLock().v();
        job_held = false;
    };
    for (int pause_us = 50;; pause_us = std::min(pause_us * 2, 5000)) {
        job_held = j->jobLock().try_pr() != 0;
        if (job_held) {
            steps.clear();
            machines.clear();
            UiLink<JobStep>* cur = nullptr;
            for (JobStep* js = j->steps().getFirstJobStep(cur); js; js = j->steps().getNextJobStep(cur))
                if (Step* st = dynamic_cast<Step*>(js)) steps.push_back(st);
            while (steps_held < steps.size() && steps[steps_held]->tryReadLock(fn, __LINE__)) steps_held++;
            // A step's machine list and its nodes' change under the step's lock held for writing
            // (a start refreshes them), so they are read once every step is held. The nodes'
            // lists are encoded with the step and may name machines the step's list does not (a
            // scale-across step held at its common start).
            if (steps_held == steps.size()) {
                for (Step* st : steps) {
                    Step::machine_list_t::cursor_t mc = nullptr;
                    for (GnMachine* m = st->getFirstMachine(mc); m; m = st->getNextMachine(mc)) machines.push_back(m);
                    UiList<Node>::cursor_t nc = nullptr;
                    for (Node* n = st->nodes().next(nc); n; n = st->nodes().next(nc))
                        n->machines().forEachObject([&](GnMachine* m) { machines.push_back(m); });
                }
                std::sort(machines.begin(), machines.end(), std::less<GnMachine*>());
                machines.erase(std::unique(machines.begin(), machines.end()), machines.end());
            }
            while (steps_held == steps.size() && machines_held < machines.size() &&
                   machines[machines_held]->contextSemaphore().try_pr())
                machines_held++;
            if (steps_held == steps.size() && machines_held == machines.size()) break;
        }
        release();
        std::this_thread::sleep_for(std::chrono::microseconds(pause_us));
    }
    // The output is held while the locks are, so that no report waits on a slow reader.
    stream->holdOutput();
    stream->setRouteFlag(routeFlag);
    int ok = j->route(*stream);
    stream->setRouteFlag(0);
    release();
    if (ok)
        ok = stream->sendHeldOutput();
    else
        stream->dropHeldOutput();
    return ok;
}

// ---------------------------------------------------------------------------------------------
// QueryJobs

QueryJobs::~QueryJobs() = default;

void QueryJobs::set_thread_control() { Thread::loseControl(); }

int QueryJobs::enableRoute(Element* e) {
    if (request_type & QueryParms::QUERY_ALL) return 1;
    if (!e || e->sub_type() != GN_STEP) return 1;
    Step* s = dynamic_cast<Step*>(e);
    return s && send_filter.find(s->id()) ? 1 : 0;
}

Vector<int>* QueryJobs::specificationVector() { return parms_ ? &parms_->specificationList : nullptr; }

int QueryJobs::validateFailure() {
    dprintfx(D_ALWAYS, "Validation check failed for Query, returning null step\n");
    stream->encode();
    send_ending_integer();
    return status;
}

int QueryJobs::check_step(cmStep* step) {
    static const char fn[] = "virtual int QueryJobs::check_step(cmStep*)";
    step_found = 1;
    if (!step->wait_list_current) {
        JobStartPreemptCollection* c = JobStartPreemptCollection::theInstance();
        READ_LOCK(c->lock, "JobStartPreemptCollection");
        step->writeLock(fn, __LINE__);
        if (c->buildPreemptWaitList(step) > 0) step->clearMessages();
        step->unLock(fn, __LINE__);
        RELEASE_LOCK(c->lock, "JobStartPreemptCollection");
    }
    // Bit 0 of the options: the class maxjobs mark made to agree with the class record now.
    if (parms_ && (parms_->queryOptions & 1)) {
        step->writeLock(fn, __LINE__);
        ClassRec* cls = step->class_rec;
        const bool full = cls && cls->max_steps_running >= 0 && cls->steps_running.getReal() >= cls->max_steps_running;
        if (full)
            step->flags |= Step::MAXJOBS_CLASS;
        else
            step->flags &= ~static_cast<uint32_t>(Step::MAXJOBS_CLASS);
        step->unLock(fn, __LINE__);
    }
    return 1;
}

int QueryJobs::check_job(Job* job) {
    static const char fn[] = "virtual int QueryJobs::check_job(Job*)";
    // The steps are taken from the job's list under its lock, each with a reference, and checked
    // after it is given back: a check takes the step's lock for writing, and a step's state
    // change takes the job's lock while it holds the step's.
    std::vector<cmStep*> steps;
    job->jobLock().pr();
    UiLink<JobStep>* cur = nullptr;
    for (JobStep* js = job->steps().getFirstJobStep(cur); js; js = job->steps().getNextJobStep(cur))
        if (cmStep* s = dynamic_cast<cmStep*>(js)) {
            s->get_ref(fn);
            steps.push_back(s);
        }
    job->jobLock().v();
    int ok = 1;
    for (cmStep* s : steps) {
        if (ok && !check_step(s)) ok = 0;
        s->rel_ref(fn);
    }
    return ok;
}

bool QueryJobs::passesFilters(cmStep* s) {
    Job* j = s->job();
    const int f = request_type;
    StepVars* v = s->stepVars();
    if ((f & QueryParms::QUERY_HOST) && !host_list.find(j->scheddHost)) return false;
    if ((f & QueryParms::QUERY_USER) && !user_list.find(j->uname)) return false;
    if ((f & QueryParms::QUERY_CLASS_LIST) && !(v && class_list.find(v->class_name))) return false;
    if ((f & QueryParms::QUERY_GROUP) && !(v && group_list.find(v->group_name))) return false;
    if ((f & QueryParms::QUERY_RESERVATION_LIST) && !seventh_list.find(s->reservation_id)) return false;
    if ((f & QueryParms::QUERY_MH_STEPS) && s->job_type != 4) return false;
    return true;
}

void QueryJobs::do_command() {
    static const char fn[] = "virtual void QueryJobs::do_command()";
    const bool from_schedd = stream->commandId() == 147;
    dprintfx(D_COMMAND, "@@@ QueryJobs\n");
    dprintfx(D_FULLDEBUG, from_schedd ? "Got QueryJobScheddCmd\n" : "Got Query jobs command\n");
    parms_ = new QueryParms(0);
    parms_->get_ref(fn);
    Element* e = parms_;
    stream->decode();
    const int decoded = Element::route_decode(*stream, e);
    auto finish = [&] {
        parms_->rel_ref(fn);
        parms_ = nullptr;
    };
    // An undecodable request is answered with the empty list: a record that did not decode
    // has no flags to select by, and answering it with every job would report a garbled request
    // as served.
    if (!decoded) {
        dprintfx(D_ALWAYS, "QueryJobs cannot receive QueryParms from %s.\n", peerName(machine));
        stream->encode();
        send_ending_integer();
        finish();
        return;
    }
    GnCluster* cluster = GnConfig::this_cluster;
    if (cluster && cluster->user_cmd_init && !initialize_for_usercommand(parms_)) {
        dprintfx(D_ALWAYS, "Error found processing Query command\n");
        stream->encode();
        send_ending_integer();
        finish();
        return;
    }
    replaceRequesterName(parms_->user_name);
    user_list = parms_->userList;
    host_list = parms_->hostList;
    step_list = parms_->stepList;
    job_list = parms_->jobList;
    class_list = parms_->classList;
    group_list = parms_->groupList;
    seventh_list = parms_->reservationList;
    user_name = parms_->user_name;
    request_type = parms_->queryFlags;
    host_filter = 0;
    dprintfx(D_ALWAYS, "gnq: by %s from %s: start\n", user_name.c_str(), peerName(machine));

    if (!from_schedd && wantsQueuePositions(parms_->specificationList) && cmShared::thecm)
        cmShared::thecm->update_queue_info();

    // An answer without a job says whether the job-queue daemons have yet to send theirs again.
    auto rebuilding = [](bool empty) { return empty && rebuildingQueue() ? QueryParms::END_REBUILDING : 0; };
    Vector<cmStep*> result(0, 5);
    if (request_type & QueryParms::QUERY_ALL) {
        std::vector<cmStep*> all;
        collectAllSteps(all, fn);
        stream->encode();
        const int flag = GnStream::makeRouteFlag(from_schedd ? 147 : 31, 1, 3);
        Job* previous = nullptr;
        bool sent = false;
        for (cmStep* s : all) {
            Job* j = s->job();
            if (!j || j == previous) continue;
            previous = j;
            if (!check_job(j)) continue;
            dprintfx(D_FULLDEBUG, "gnq: send job %s\n", j->job_name.c_str());
            status = routeJobHoldingMachines(j, flag);
            sent = true;
            if (!status) {
                dprintfx(D_ALWAYS, "Cannot send job %s\n", j->job_name.c_str());
                break;
            }
        }
        stream->setRouteFlag(0);
        dprintfx(D_ALWAYS, "gnq: All steps sent\n");
        send_ending_integer(rebuilding(!sent));
        for (cmStep* s : all) s->rel_ref(fn);
    } else if (request_type & QueryParms::QUERY_TOP_DOG) {
        // The top dogs of the last backfill pass. The wrap-up rebuilds the list under
        // "global_steppath" held for writing; the steps are taken with a reference each under it
        // held for reading, and the lock (a leaf lock) is released before check_step, which takes
        // the preemption coordinator's lock.
        cmShared* c = cmShared::thecm;
        std::vector<cmStep*> offered;
        gn_lock_read(c->global_steppath.lock, fn, "global_steppath");
        for (int i = 0; i < c->top_dogs.size(); i++) {
            cmStep* s = c->top_dogs[i] ? c->top_dogs[i]->step : nullptr;
            if (!s) continue;
            StepVars* vars = s->stepVars();
            cmJob* job = s->cm_job;
            if (!vars || !vars->isSet(StepVars::COSCHEDULE) || !job) {
                s->get_ref(fn);
                offered.push_back(s);
                continue;
            }
            UiLink<JobStep>* cursor = nullptr;
            for (JobStep* m = job->getFirstCoscheduleStep(cursor); m; m = job->getNextCoscheduleStep(cursor)) {
                cmStep* member = static_cast<cmStep*>(m);
                member->get_ref(fn);
                offered.push_back(member);
            }
        }
        gn_lock_release(c->global_steppath.lock, fn, "global_steppath");
        for (cmStep* s : offered) {
            if (!check_step(s)) continue;
            result.insert(s);
            dprintfx(D_FULLDEBUG, "TD: QUERY_TOP_DOG: step %s: start time = %d, considered at %d, is_top_dog = %d\n",
                     s->id().c_str(), static_cast<int>(s->estimatedStartTime()), static_cast<int>(s->consideredAt()),
                     s->is_top_dog);
        }
        stream->encode();
        route_joblist(&result);
        send_ending_integer(rebuilding(result.size() == 0));
        dprintfx(D_FULLDEBUG, "TD: QUERY_TOP_DOG: %d top dogs were found.\n", result.size());
        for (cmStep* s : offered) s->rel_ref(fn);
    } else {
        if (job_list.size() > 0 || step_list.size() > 0) {
            if (job_list.size() > 0) scan_cmdjoblist(&result);
            if (step_list.size() > 0) scan_cmdsteplist(&result);
        } else {
            std::vector<cmStep*> all;
            collectAllSteps(all, fn);
            for (cmStep* s : all) {
                if (s->job() && passesFilters(s) && check_step(s)) {
                    s->get_ref(fn);
                    result.insert(s);
                }
                s->rel_ref(fn);
            }
        }
        stream->encode();
        route_joblist(&result);
        send_ending_integer(rebuilding(result.size() == 0));
        release_refs(&result);
    }
    dprintfx(D_ALWAYS, "gnq: by %s from %s: end\n", user_name.c_str(), peerName(machine));
    finish();
}

// ---------------------------------------------------------------------------------------------
// QueryMachines

void QueryMachines::set_thread_control() { Thread::loseControl(); }

int QueryMachines::enableRoute(Element* e) {
    if (request_type != QueryParms::QUERY_ALL) return router.enableRoute(e);
    if (!e || e->sub_type() != GN_MACHINE) return 1;
    cmMachine* m = dynamic_cast<cmMachine*>(e);
    if (!m) return 0;
    // The mark is written under the machine's lock; it is read under the lock held shared.
    m->contextSemaphore().pr();
    const int reported = (m->cm_flags & cmMachine::SCHEDD_HEARD_FROM) != 0;
    m->contextSemaphore().v();
    return reported && m->isCurrent() ? 1 : 0;
}

void QueryMachines::do_command() {
    static const char fn[] = "virtual void QueryMachines::do_command()";
    dprintfx(D_FULLDEBUG, "Got Query machines command\n");
    dprintfx(D_COMMAND, "@@@ QueryMachines\n");
    QueryParms* p = new QueryParms(0);
    p->get_ref(fn);
    Element* e = p;
    stream->decode();
    if (!Element::route_decode(*stream, e)) {
        dprintfx(D_ALWAYS, "QueryMachines cannot receive QueryParms.\n");
        p->rel_ref(fn);
        return;
    }
    replaceRequesterName(p->user_name);
    user_name = p->user_name;
    host_list = p->hostList;
    request_type = p->queryFlags;
    stream->encode();
    stream->setRouteFlag(GnStream::makeRouteFlag(32, 8, 3));

    if (request_type & QueryParms::QUERY_ALL) {
        router.setAllMachines(true);
        READ_LOCK(GnMachineGroup::GnMachineGroupSync, "GnMachineGroupSync");
        SimpleVector<BT_Path::PList> path(0, 5);
        BT_Path& groups = GnMachineGroup::machinegroupNamePath.path;
        for (auto* g = static_cast<GnMachineGroup*>(groups.locate_first(path)); g;
             g = static_cast<GnMachineGroup*>(groups.locate_next(path)))
            router.addMachineGroup(g);
        RELEASE_LOCK(GnMachineGroup::GnMachineGroupSync, "GnMachineGroupSync");
    } else if (request_type & QueryParms::QUERY_HOST) {
        for (int i = 0; i < host_list.size(); ++i) {
            Machine* found = Machine::find_machine(host_list[i].c_str(), 1);
            if (!found) continue;
            if (cmMachine* m = dynamic_cast<cmMachine*>(found)) {
                dprintfx(D_LOCK, "%s: Requesting shared lock for machine %s.\n", fn, m->name().c_str());
                m->contextSemaphore().pr();
                dprintfx(D_LOCK, "%s: Acquired shared lock for machine %s.\n", fn, m->name().c_str());
                if (m->isCurrent() && (m->cm_flags & cmMachine::SCHEDD_HEARD_FROM)) router.addHost(m->name());
                m->contextSemaphore().v();
                dprintfx(D_LOCK, "%s: Released lock for machine %s.\n", fn, m->name().c_str());
            }
            found->rel_ref(fn);
        }
    } else {
        dprintfx(D_ALWAYS, "Unknown query machines command type\n");
    }

    if (!router.route_machines(*stream)) {
        dprintfx(D_ALWAYS, "QueryMachines cannot send machine data.\n");
        status = 0;
    } else {
        send_ending_integer();
    }
    stream->setRouteFlag(0);
    p->rel_ref(fn);
}

// ---------------------------------------------------------------------------------------------
// QueryClusters

int QueryClusters::send_status_all(cmMachine*, void* transaction) {
    auto* t = static_cast<QueryClusters*>(transaction);
    GnCluster* c = GnConfig::this_cluster;
    if (!c || !c->route(*t->stream)) {
        dprintfx(D_ALWAYS, "Cannot send cluster\n");
        return 0;
    }
    return 1;
}

void QueryClusters::do_command() {
    static const char fn[] = "virtual void QueryClusters::do_command()";
    dprintfx(D_FULLDEBUG, "Got Query clusters command\n");
    dprintfx(D_COMMAND, "@@@ QueryClusters\n");
    QueryParms* p = new QueryParms(0);
    p->get_ref(fn);
    Element* e = p;
    stream->decode();
    const int decoded = Element::route_decode(*stream, e);
    replaceRequesterName(p->user_name);
    user_name = p->user_name;
    // A record that did not decode names no query: the ending integer alone answers it.
    request_type = decoded ? p->queryFlags : 0;
    if (!decoded) dprintfx(D_ALWAYS, "QueryClusters cannot receive QueryParms from %s.\n", peerName(machine));
    stream->encode();
    stream->setRouteFlag(GnStream::makeRouteFlag(18, 8, 3));
    if (request_type & QueryParms::QUERY_ALL)
        cmShared::send_cluster_status(send_status_all, this);
    else if (decoded)
        dprintfx(D_ALWAYS, "Unknown query machines command type\n");
    send_ending_integer();
    stream->setRouteFlag(0);
    p->rel_ref(fn);
}

// ---------------------------------------------------------------------------------------------
// QueryMeshara

namespace {

const char kQueryMesharaFn[] = "virtual void QueryMeshara::do_command()";

// Ends the record at once; false when it could not be written.
bool endRecord(GnStream& s) {
    const int ok = s.endofrecord(TRUE);
    dprintfx(D_XDR, "%s, fd = %d.\n", "bool_t NetStream::endofrecord(bool_t)", s.get_fd());
    return ok != 0;
}

}  // namespace

void QueryMeshara::set_thread_control() { Thread::loseControl(); }

int QueryMeshara::loadPartitions(cmMhMachine* fresh) {
    cmShared* c = cmShared::thecm;
    cmMhPartitionManager* partitions = c->mh_partition_manager;
    cmMhMachine* scheduling = partitions->machine;
    if (scheduling) {
        gn_lock_read(scheduling->lock, kQueryMesharaFn, "mh_machine.lock");
        if (scheduling->_initialized) {
            const int rc = partitions->loadPartitions(fresh, eighth_list, scheduling);
            gn_lock_release(scheduling->lock, kQueryMesharaFn, "mh_machine.lock");
            return rc;
        }
        gn_lock_release(scheduling->lock, kQueryMesharaFn, "mh_machine.lock");
    }
    // No backfill pass has built the scheduling machine yet: the partitions are linked to the
    // query machine, refreshed as for the machine query.
    cmMhMachine* query = c->mh_query_machine;
    if (!query) return MhManager::ERROR;
    gn_lock_write(query->lock, kQueryMesharaFn, "mh_query_machine.lock");
    int rc = c->mh_manager->loadResources(query, 2);
    if (rc != 0)
        dprintfx(D_ALWAYS, "%s: ERROR loading MhMachine for Meshara Query\n", kQueryMesharaFn);
    else
        rc = partitions->loadPartitions(fresh, eighth_list, query);
    gn_lock_release(query->lock, kQueryMesharaFn, "mh_query_machine.lock");
    return rc;
}

void QueryMeshara::do_command() {
    const char* const fn = kQueryMesharaFn;
    dprintfx(D_FULLDEBUG, "Got Query Meshara command\n");
    dprintfx(D_COMMAND, "@@@ QueryMeshara\n");
    QueryParms* p = new QueryParms(0);
    p->get_ref(fn);
    Element* e = p;
    stream->decode();
    const int decoded = Element::route_decode(*stream, e);
    replaceRequesterName(p->user_name);
    user_name = p->user_name;
    // A record that did not decode names no query type: it is answered as an unknown one.
    if (!decoded) dprintfx(D_ALWAYS, "QueryMeshara cannot receive QueryParms from %s.\n", peerName(machine));
    request_type = decoded ? p->queryFlags : 0;
    eighth_list = p->basePartitionList;

    GnCluster* cluster = GnConfig::this_cluster;
    cmShared* c = cmShared::thecm;
    cmMhMachine* answer = nullptr;  // the machine written, when the answer is 1
    cmMhMachine* locked = nullptr;  // the machine whose lock is held
    cmMhMachine* fresh = nullptr;   // the partition query's own machine
    bool restricted = false;
    if (!cluster || !cluster->torus_support || !cluster->torus_active) {
        dprintfx(D_ALWAYS, "%s: Meshara is not enabled or is not active\n", fn);
    } else if (!c || !c->mh_manager) {
        dprintfx(D_ALWAYS, "%s: Meshara active but MhManager not initialized\n", fn);
    } else if (request_type == QueryParms::QUERY_ALL || request_type == QueryParms::QUERY_MH_BASE_PARTITION) {
        if (cmMhMachine* query = c->mh_query_machine) {
            locked = query;
            gn_lock_write(query->lock, fn, "mh_query_machine.lock");
            if (request_type == QueryParms::QUERY_MH_BASE_PARTITION) {
                const string first = eighth_list.size() > 0 ? eighth_list[0] : string();
                restricted = !first.equalsNoCase("all");
            }
            const int rc = c->mh_manager->loadResources(query, 2);
            c->mh_manager->readBPDrainFile(query);
            if (rc != 0) {
                dprintfx(D_ALWAYS, "%s: ERROR loading MhMachine for Meshara Query\n", fn);
            } else {
                int all = 0, running = 0;
                c->mh_manager->getMhJobCounts(all, running);
                query->_job_count = all;
                query->_running_job_count = running;
                query->setLastUpdate();
                if (restricted) query->enableBPRoute(&eighth_list);
                answer = query;
            }
        }
    } else if (request_type == QueryParms::QUERY_MH_PARTITION) {
        if (c->mh_partition_manager) {
            fresh = new cmMhMachine;
            locked = fresh;
            gn_lock_write(fresh->lock, fn, "mh_query_machine.lock");
            const int rc = loadPartitions(fresh);
            if (rc != 0) dprintfx(D_ALWAYS, "%s: ERROR loading partitions for Meshara Query\n", fn);
            // The name is the configuration's, set once when torus support is set up.
            if (c->mh_query_machine) fresh->_name = c->mh_query_machine->_name;
            if (rc == 0) answer = fresh;
        }
    }

    // The answer is kept in memory while the machine is locked and sent once it is not: a
    // client that reads slowly never holds the lock.
    stream->encode();
    stream->holdOutput();
    int code = answer ? 1 : 0;
    if (stream->route(code)) endRecord(*stream);
    if (answer) {
        stream->encode();
        stream->setRouteFlag(GnStream::makeRouteFlag(150, 8, 3));
        answer->routeFastPath(*stream);
        if (restricted) answer->enableBPRoute(nullptr);
        stream->setRouteFlag(0);
    }
    // The record after the integer: the picture's, or an empty one after a 0.
    const bool ended = endRecord(*stream);
    if (locked) gn_lock_release(locked->lock, fn, "mh_query_machine.lock");
    status = ended && stream->sendHeldOutput() ? 1 : 0;
    if (!status) dprintfx(D_ALWAYS, "%s: Failed to send endofrecord\n", fn);
    p->rel_ref(fn);
    delete fresh;
}
