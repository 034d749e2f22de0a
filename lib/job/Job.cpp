#include "job/Job.h"

#include <cstdio>
#include <vector>

#include "config/ClusterInfo.h"
#include "config/GnCluster.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "log/dprintf.h"
#include "model/ListStream.h"
#include "thread/Thread.h"
#include "trans/TransAction.h"

namespace {
Job* newJob() { return new Job; }
Context* makeJob() { return Job::allocate(); }
}  // namespace

Job* (*Job::_allocFcn)() = newJob;

std::atomic<int32_t> Job::_step_limit{GnCluster::kDefaultMaxJobSteps};

string Job::stepLimitReason(int n) {
    return "the job has " + string(n) + " steps, more than the " + string(stepLimit()) +
           " that MAX_JOB_STEPS allows";
}

const FieldTable<Job>& Job::fields() {
    static const FieldTable<Job> t{
        {SPEC_JOB_ID, "JobId", &Job::job_id},
        {SPEC_JOB_NAME, "JobName", &Job::job_name},
        {SPEC_JOB_NUMBER, "JobNumber", &Job::number},
        {SPEC_JOB_QUEUED, "JobQueueDate", &Job::queued},
        {SPEC_JOB_TYPE, "JobType", &Job::job_type},
        {SPEC_JOB_MODE, "JobMode", &Job::mode},
        {SPEC_JOB_QUEUE_KEY, "JobQueueKey", &Job::queue_key},
        {SPEC_JOB_SCHEDD_HOST, "JobScheddHost", &Job::scheddHost},
        {SPEC_JOB_SUBMIT_HOST, "JobSubmitHost", &Job::submitHost},
        {SPEC_JOB_COMMAND_FILE, "JobCommandFile", &Job::command_file},
        {SPEC_JOB_COMMAND_PATH, "JobCommandPath", &Job::command_path},
        {SPEC_JOB_NOTIFY_PROGRAM, "JobNotifyProgram", &Job::notify_program},
        {SPEC_JOB_NOTIFY_ADDRESS, "JobNotifyAddress", &Job::notify_address},
        {SPEC_JOB_CLUSTER_INPUT_FILES, "JobClusterInputFiles", &Job::cluster_input_files},
        {SPEC_JOB_CLUSTER_OUTPUT_FILES, "JobClusterOutputFiles", &Job::cluster_output_files},
        {SPEC_CRED_UNAME, "CredentialUserName", &Job::uname},
        {SPEC_CRED_GROUP, "CredentialGroup", &Job::group},
        {SPEC_CRED_UID, "CredentialUid", &Job::uid},
        {SPEC_CRED_GID, "CredentialGid", &Job::gid},
        {SPEC_CRED_DCE_PRINCIPAL, "CredentialDcePrincipal", &Job::dce_principal},
        {SPEC_CRED_FLAGS, "CredentialFlags", &Job::cred_flags},
    };
    return t;
}

namespace {
bool registerJobNames() {
    register_specification_name(SPEC_JOB_STEP_COUNT, "JobStepCount");
    register_specification_name(SPEC_JOB_STEP, "JobStep");
    register_specification_name(SPEC_JOB_CLUSTER_INFO, "JobClusterInfo");
    context_factory().add_context_allocator(GN_JOB, makeJob);
    return true;
}
}  // namespace
const bool Job::_registered = (Job::fields(), registerJobNames());

Job::Job()
    : _job_lock(1, 0), _steps(this, [](JobStep& s, Job* j) {
          if (Step* st = dynamic_cast<Step*>(&s)) st->job(j);
      }) {}

Job::~Job() { clusterInfo(nullptr); }

void Job::clusterInfo(ClusterInfo* c) { replace_ref(_cluster_info, c, __PRETTY_FUNCTION__); }

void Job::addStep(Step* s) { _steps.addStep(s); }

int Job::removeStep(Step* s) { return _steps.removeStep(s); }

JobStep* Job::nextCoscheduled(JobStep* s, UiLink<JobStep>*& cursor) {
    for (; s; s = _steps.getNextJobStep(cursor)) {
        StepVars* v = s->stepVars();
        if (v && v->isSet(StepVars::COSCHEDULE)) return s;
    }
    return nullptr;
}

JobStep* Job::getFirstCoscheduleStep(UiLink<JobStep>*& cursor) {
    return nextCoscheduled(_steps.getFirstJobStep(cursor), cursor);
}

JobStep* Job::getNextCoscheduleStep(UiLink<JobStep>*& cursor) {
    return nextCoscheduled(_steps.getNextJobStep(cursor), cursor);
}

int Job::matches(Element* k) {
    string text;
    return k && k->type() == GN_STRING && k->to_string(text) == job_id;
}

// The name is built only when the line is written; the address tells apart jobs of one name.

namespace {
string traceName(const Job& j) {
    char addr[32];
    std::snprintf(addr, sizeof addr, "%p", static_cast<const void*>(&j));
    return j.name() + "(" + addr + ")";
}
}  // namespace

int Job::get_ref(const char* label) {
    bool traced = dprintf_flag_is_set(D_REFCOUNT);
    string name = traced ? traceName(*this) : string();
    int n = Context::get_ref(label);
    if (traced) trace_reference(D_REFCOUNT, "+REF(JOB)", name.c_str(), n, label, true);
    return n;
}

int Job::rel_ref(const char* label) {
    bool traced = dprintf_flag_is_set(D_REFCOUNT);
    string name = traced ? traceName(*this) : string();
    int n = Context::rel_ref(label);
    if (traced) trace_reference(D_REFCOUNT, "-REF(JOB)", name.c_str(), n, label, false);
    return n;
}

TransAction* Job::runningTransaction() {
    Thread* self = Thread::running();
    return self ? self->transaction() : nullptr;
}

bool Job::fieldWanted(GN_Specification id) {
    TransAction* t = runningTransaction();
    Vector<int>* wanted = t ? t->specificationVector() : nullptr;
    return !wanted || wanted->size() == 0 || wanted->find(static_cast<int>(id));
}

int Job::encode(GnStream& s) {
    // A job reply of the central manager (form 0x31 in the route flag's top byte) leaves the
    // command file text out: only the job-queue daemon that holds the job answers with it, and
    // only to the job's owner or an administrator.
    const bool cm_reply = (s.routeFlag() >> 24) == JOB_REPLY_FORM;
    if (!Context::encode(s) || !fields().encode(*this, s, cm_reply ? SPEC_JOB_COMMAND_FILE : 0)) return 0;
    if (_cluster_info) {
        int id = SPEC_JOB_CLUSTER_INFO;
        if (!s.route(id) || !_cluster_info->route(s)) return 0;
    }
    // The steps travel unless the answer's field list leaves them out; the transaction this
    // thread runs chooses which (a query answers with the steps it selected); without one, or
    // with the default, every step goes.
    if (!fieldWanted(SPEC_JOB_STEP)) return 1;
    TransAction* t = runningTransaction();
    std::vector<JobStep*> chosen;
    UiLink<JobStep>* c = nullptr;
    for (JobStep* js = _steps.getFirstJobStep(c); js; js = _steps.getNextJobStep(c))
        if (!t || t->enableRoute(js)) chosen.push_back(js);
    int id = SPEC_JOB_STEP_COUNT;
    Element* n = Element::allocate_int(static_cast<int>(chosen.size()));
    int rc = s.route(id) && n->route(s);
    n->deallocate();
    for (JobStep* js : chosen) {
        if (!rc) break;
        id = SPEC_JOB_STEP;
        js->contextReadLock(&s);
        rc = s.route(id) && js->route(s);
        js->contextUnLock(&s);
    }
    return rc;
}

// Steps are made through the step allocator, so that a program's own step class is decoded.
int Job::decode(GN_Specification id, GnStream& s) {
    if (id == SPEC_JOB_CLUSTER_INFO) {
        auto* info = new ClusterInfo;
        info->get_ref(__PRETTY_FUNCTION__);
        Element* e = info;
        const int rc = charge_decoded(s, *info) && Element::route_decode(s, e);
        if (rc) clusterInfo(info);
        info->rel_ref(__PRETTY_FUNCTION__);
        return rc;
    }
    if (id == SPEC_JOB_STEP_COUNT) return decodeStepCount(s);
    if (id != SPEC_JOB_STEP) return FieldContext::decode(id, s);
    return _steps.refs().decodeElement(s, Step::allocate());
}

// The count comes before the steps, and no more steps are taken than it announced: a count
// past the limit refuses the job before any step is made.
int Job::decodeStepCount(GnStream& s) {
    Element* e = nullptr;
    if (!Element::route_decode(s, e)) return 0;
    int n = -1;
    if (e->type() != GN_INTEGER || !e->to_int(n) || n > stepLimit()) {
        if (n > stepLimit()) s.refuseDecode(stepLimitReason(n));
        disposeCarrier(s, e);
        return 0;
    }
    // The count's element is gone once the list has its value.
    const int64_t carrier = decoded_cost(*e);
    const int rc = _steps.refs().takeCount(e);
    s.refund(carrier);
    return rc;
}

int Job::insert(GN_Specification id, Element* e) {
    if (id == SPEC_JOB_STEP_COUNT) return _steps.refs().takeCount(e);
    return FieldContext::insert(id, e);
}
