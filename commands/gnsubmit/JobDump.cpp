#include "commands/gnsubmit/JobDump.h"

#include <ctime>
#include <iostream>
#include <string>

#include "job/AdapterReq.h"
#include "job/GnLimit.h"
#include "job/Job.h"
#include "job/Node.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "job/Task.h"

namespace {

// Our step lists keep their steps in job order: the ordering member is "sequential" (0).
constexpr int kStepListOrdering = 0;

template <size_t N>
std::string nameOf(const char* const (&table)[N], int value) {
    if (value >= 0 && static_cast<size_t>(value) < N) return table[value];
    return "UNKNOWN(" + std::to_string(value) + ")";
}

const char* const kStepModes[] = {"SERIAL", "PARALLEL", "PVM", "NQS", "MESHARA"};
const char* const kStepSharing[] = {"SHARED", "SHARED_STEP", "NOT_SHARED_STEP", "NOT_SHARED", "SLICE_NOT_SHARED"};
const char* const kAdapterSharing[] = {"SHARED", "STEP_SHARED", "NOT_SHARED"};
const char* const kSubsystems[] = {"IP", "US"};
const char* const kCommLevels[] = {"LOW", "AVERAGE", "HIGH"};
const char* const kParallelTypes[] = {"UNSPECIFIED", "MASTER", "PARALLEL"};
const char* const kCheckpoints[] = {"USER_INITIATED",  "SYSTEM_INITIATED", "CHECKPOINT_NO",
                                    "CHECKPOINT_YES",  "CHECKPOINT_REF",   "CHECKPOINT_INTERVAL"};
const char* const kHolds[] = {"NO_HOLD", "USER_HOLD", "SYSTEM_HOLD", "USERSYS_HOLD", "REF_HOLD"};
const char* const kNotifications[] = {"NOTIFY_ALWAYS",   "NOTIFY_ERROR",   "NOTIFY_START",
                                      "NOTIFY_NEVER",    "NOTIFY_COMPLETE", "NOTIFY_REF"};

// One line: the label and the value, flushed.
template <class T>
void line(const char* label, const T& value) {
    std::cout << label << value << std::endl;
}

void header(const char* text) { std::cout << text << std::endl; }

const void* address(const void* p) { return p; }

const char* truth(bool v) { return v ? "TRUE " : "FALSE"; }

// ctime's text brings its own newline.
void timeLine(const char* label, int32_t when) {
    const time_t t = when;
    char buf[64] = {};
    const char* text = ctime_r(&t, buf);
    std::cout << label << (text ? text : "\n") << std::flush;
}

// The environment list of a step's variables, or null when the step has none.
const Vector<string>* environmentOf(const StepVars* v) {
    return v && v->environment.size() > 0 ? &v->environment : nullptr;
}

Step* stepAt(Job& job, int index) {
    UiLink<JobStep>* cursor = nullptr;
    int i = 0;
    for (JobStep* js = job.steps().getFirstJobStep(cursor); js; js = job.steps().getNextJobStep(cursor), ++i)
        if (i == index) return dynamic_cast<Step*>(js);
    return nullptr;
}

std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string dirName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

void limitLine(const char* label, StepVars& v, GnLimit::resource kind) {
    const GnLimit* l = v.limitOf(kind);
    const int32_t soft = l ? static_cast<int32_t>(l->soft()) : 0;
    const int32_t hard = l ? static_cast<int32_t>(l->hard()) : 0;
    std::cout << label << soft << "  H = " << hard << std::endl;
}

}  // namespace

int print_job(Job* job) {
    const char* const kHeader = "---------- print_job        ----------";
    header(kHeader);
    line("Job::                     :", address(job));
    line("Job::number               :", job->number);
    line("Job::name()               :", job->name());
    line("Job::scheddHost           :", job->scheddHost);
    line("Job::submitHost           :", job->submitHost);
    timeLine("Job::queued               :", job->queued);
    timeLine("Job::completed            :", 0);
    line("Job::isBatch              :", truth(job->job_type == 0));
    line("Job::isInteractive        :", truth(job->job_type == 1));
    print_credential(job);
    print_environment(job);
    print_steplist(&job->steps());
    line("Job::stepCount            :", job->steps().size());
    UiLink<JobStep>* cursor = nullptr;
    for (JobStep* js = job->steps().getFirstJobStep(cursor); js; js = job->steps().getNextJobStep(cursor))
        if (Step* s = dynamic_cast<Step*>(js)) print_step(s);
    header(kHeader);
    return 0;
}

int print_credential(Job* job) {
    const char* const kHeader = "---------- print_credential ----------";
    header(kHeader);
    line("Credential::              :", address(&job->uname));
    line("Credential::uname         :", job->uname);
    line("Credential::uid           :", static_cast<unsigned>(job->uid));
    line("Credential::gname         :", job->group);
    line("Credential::gid           :", static_cast<unsigned>(job->gid));
    line("Credential::afsToken      :", address(nullptr));
    line("Credential::dce_env       :", address(nullptr));
    header(kHeader);
    return 0;
}

int print_environment(Job* job) {
    const char* const kHeader = "---------- print_environment ---------";
    header(kHeader);
    const int count = job->stepCount();
    for (int i = 0; i < count; ++i) {
        const Step* s = stepAt(*job, i);
        line("Job::Environment          :", address(environmentOf(s ? s->stepVars() : nullptr)));
    }
    header(kHeader);
    return 0;
}

int print_steplist(StepList* steps) {
    const char* const kHeader = "---------- print_steplist   ----------";
    header(kHeader);
    line("StepList::                :", address(steps));
    line("StepList::stepCount       :", steps->size());
    line("StepList::isIndependent(T):", truth(kStepListOrdering == 1));
    line("StepList::isSequential(F) :", truth(kStepListOrdering == 0));
    UiLink<JobStep>* cursor = nullptr;
    for (JobStep* js = steps->getFirstJobStep(cursor); js; js = steps->getNextJobStep(cursor))
        line("StepList::jobstep         :", address(js));
    header(kHeader);
    return 0;
}

int print_step(Step* step) {
    const char* const kHeader = "---------- print_step       ----------";
    header(kHeader);
    const int mode = step->job_type;
    const int sharing = step->node_usage;
    line("Step::                    :", address(step));
    line("Step::name                :", step->step_name);
    line("Step::number              :", step->number);
    line("Step::mode                :", nameOf(kStepModes, mode));
    line("Step::isSerial            :", truth(mode == 0));
    line("Step::isParallel          :", truth(mode == 1));
    line("Step::isMeshara          :", truth(mode == 4));
    line("Step::isPVM               :", truth(mode == 2));
    line("Step::isNQS               :", truth(mode == 3));
    line("Step::dependency          :", step->dependency);
    line("Step::prio - JCL          :", step->prio);
    line("Step::userSysprio         :", step->userSysprio);
    line("Step::groupSysprio        :", step->groupSysprio);
    line("Step::classSysprio        :", step->classSysprio);
    line("Step::sysprio             :", step->sysprio);
    line("Step::tracker             :", "");
    line("Step::trackerArgs         :", "");
    line("Step::umask               :", "");
    line("Step::sharing             :", nameOf(kStepSharing, sharing));
    line("Step::isShared            :", truth(sharing == 0));
    line("Step::isSharedStep        :", truth(sharing == 1));
    line("Step::isNotSharedStep     :", truth(sharing == 2));
    line("Step::isNotShared         :", truth(sharing == 3));
    line("Step::isSliceNotShared    :", truth(sharing == 4));
    std::cout << std::endl;
    static const struct {
        uint32_t bit;
        const char* name;
    } kFlags[] = {{0x8, "SYSTEM_HOLD"}, {0x10, "USER_HOLD"}, {0x1000, "BULKXFER"}, {0x10000, "IMMEDIATE"},
                  {0x20000, "NO_ALLOCATE"}};
    for (const auto& f : kFlags)
        if (step->flags & f.bit) line("Step::flags()             :", f.name);
    std::cout << std::endl;
    UiLink<AdapterReq>* ac = nullptr;
    for (AdapterReq* r = step->adapterReqs().next(ac); r; r = step->adapterReqs().next(ac))
        print_adapter_requirements(r);
    if (StepVars* v = step->stepVars()) print_stepvars(v);
    line("Step::nodeCount           :", step->nodeCount());
    UiLink<Node>* nc = nullptr;
    for (Node* n = step->nodes().next(nc); n; n = step->nodes().next(nc)) print_node(n);
    header(kHeader);
    return 0;
}

int print_adapter_requirements(const AdapterReq* req) {
    const char* const kHeader = "---------- print_adapter    ----------";
    header(kHeader);
    line("AdapterReq::              :", address(req));
    line("AdapterReq::name          :", req->name);
    line("AdapterReq::comm          :", req->protocol);
    line("AdapterReq::sharing       :", nameOf(kAdapterSharing, req->usage));
    line("AdapterReq::isSHARED      :", truth(req->usage == 0));
    line("AdapterReq::isSTEP_SHARED :", truth(req->usage == 1));
    line("AdapterReq::isNOT_SHARED  :", truth(req->usage == 2));
    line("AdapterReq::subsystem     :", nameOf(kSubsystems, req->mode));
    line("AdapterReq::isIP          :", truth(req->mode == 0));
    line("AdapterReq::isUS          :", req->mode == 1 ? "TRUE" : "FALSE");
    line("AdapterReq::comm_level    :", nameOf(kCommLevels, static_cast<int>(req->level)));
    line("AdapterReq::instances     :", req->instances);
    header(kHeader);
    return 0;
}

int print_stepvars(StepVars* v) {
    const char* const kHeader = "---------- print_stepvars   ----------";
    header(kHeader);
    line("StepVars::                :", address(v));
    line("StepVars::disk            :", v->disk);
    line("StepVars::imageSize       :", v->image_size);
    line("StepVars::userPriority    :", v->priority);
    line("StepVars::account         :", v->account);
    line("StepVars::comment         :", v->comment);
    line("StepVars::group           :", v->group_name);
    line("StepVars::jobClass        :", v->class_name);
    line("StepVars::shell           :", v->shell);
    line("StepVars::initialDir      :", v->iwd);
    line("StepVars::inputFile       :", v->input);
    line("StepVars::outputFile      :", v->output);
    line("StepVars::errorFile       :", v->error);
    timeLine("Stepvars::startdate       :", v->start_date);
    line("StepVars::checkpoint      :", nameOf(kCheckpoints, v->ckpt_setting));
    line("StepVars::ckptDir         :", v->ckpt_dir);
    line("StepVars::ckptExecuteDir  :", v->ckpt_exec_dir);
    line("StepVars::ckptExecDirSrc  :", v->ckpt_exec_dir_source == StepVars::CKPT_EXEC_DIR_FROM_CONFIG ? "FROM_CONFIG"
                                        : v->ckpt_exec_dir_source == StepVars::CKPT_EXEC_DIR_FROM_JOB  ? "FROM_JOB"
                                                                                                      : "NOT_SET");
    line("StepVars::ckptFile        :", v->ckpt_file);
    line("StepVars::restart_from_ckpt:", truth(v->isSet(StepVars::RESTART_FROM_CKPT)));
    line("StepVars::restart_on_same_nodes:", truth(v->isSet(StepVars::RESTART_SAME_NODES)));
    line("StepVars::hold            :", nameOf(kHolds, v->hold));
    line("StepVars::notification    :", nameOf(kNotifications, v->notification));
    line("StepVars::notifyUser      :", v->notify_user);
    line("StepVars::restart         :", truth(v->isSet(StepVars::RESTART)));
    line("StepVars::cluster_option  :", v->cluster_option);
    limitLine("StepVars::ckptTimeLimit   : S = ", *v, GnLimit::LIMIT_CKPT_TIME);
    limitLine("StepVars::coreLimit       : S = ", *v, GnLimit::LIMIT_CORE);
    limitLine("StepVars::cpuLimit        : S = ", *v, GnLimit::LIMIT_CPU);
    limitLine("StepVars::dataLimit       : S = ", *v, GnLimit::LIMIT_DATA);
    limitLine("StepVars::asLimit         : S = ", *v, GnLimit::LIMIT_AS);
    limitLine("StepVars::nprocLimit      : S = ", *v, GnLimit::LIMIT_NPROC);
    limitLine("StepVars::memlockLimit    : S = ", *v, GnLimit::LIMIT_MEMLOCK);
    limitLine("StepVars::locksLimit      : S = ", *v, GnLimit::LIMIT_LOCKS);
    limitLine("StepVars::nofileLimit     : S = ", *v, GnLimit::LIMIT_NOFILE);
    limitLine("StepVars::fileLimit       : S = ", *v, GnLimit::LIMIT_FILE_SIZE);
    limitLine("StepVars::rssLimit        : S = ", *v, GnLimit::LIMIT_RSS);
    limitLine("StepVars::stackLimit      : S = ", *v, GnLimit::LIMIT_STACK);
    limitLine("StepVars::stepCpuLimit    : S = ", *v, GnLimit::LIMIT_JOB_CPU);
    limitLine("StepVars::wallClockLimit  : S = ", *v, GnLimit::LIMIT_WALL_CLOCK);
    line("StepVars::machine_order   :", v->machine_order != 0 ? "CPUS " : "MACHPRIO");
    if (v->blocking == StepVars::BLOCKING_NONE)
        line("StepVars::blocking        :", "UNSPECIFIED");
    else if (v->blocking == StepVars::BLOCKING_UNLIMITED)
        line("StepVars::blocking        :", "UNLIMITED");
    else
        line("StepVars::blocking        :", v->blocking_factor);
    line("StepVars::mhRequirements  :", v->mh_requirements);

    const char* const kEnvHeader = "---------- print_envref     ----------";
    header(kEnvHeader);
    const Vector<string>* env = environmentOf(v);
    line("StepVars::EnvRef          :", address(&v->env_ref));
    line("EnvRef::Vector<string>    :", address(env));
    if (env)
        for (int i = 0; i < env->size(); ++i) line("EnvRef::", (*env)[i]);
    header(kEnvHeader);
    header(kHeader);
    return 0;
}

int print_node(Node* node) {
    const char* const kHeader = "---------- print_node       ----------";
    header(kHeader);
    line("Node::                    :", address(node));
    line("Node::name                :", node->name);
    line("Node::minInstances        :", node->min_instances);
    line("Node::maxInstances        :", node->max_instances);
    line("Node::preferences         :", node->preferences);
    line("Node::requirements        :", node->requirements);
    line("Node::taskCount           :", node->taskCount());
    UiLink<Task>* tc = nullptr;
    for (Task* t = node->tasks().next(tc); t; t = node->tasks().next(tc)) print_task(t);
    header(kHeader);
    return 0;
}

int print_task(Task* task) {
    const char* const kHeader = "---------- print_task       ----------";
    header(kHeader);
    line("Task::                    :", address(task));
    line("Task::isMaster            :", truth(task->type == Task::PARALLEL_MASTER));
    line("Task::parallelType        :", nameOf(kParallelTypes, task->type));
    line("Task::numTasks            :", task->instance_count);
    const Step* step = task->node() ? task->node()->step() : nullptr;
    print_taskvars(&task->taskVars(), step ? step->execSize() : 0);
    header(kHeader);
    return 0;
}

int print_taskvars(TaskVars* vars, int64_t exec_size) {
    const char* const kHeader = "---------- print_taskvars   ----------";
    header(kHeader);
    const std::string exe = vars->executable.str();
    line("TaskVars::                :", address(vars));
    line("TaskVars::executable      :", exe);
    line("TaskVars::execArgs        :", vars->arguments);
    line("TaskVars::execBase        :", baseName(exe));
    line("TaskVars::execPath        :", dirName(exe));
    line("TaskVars::taskExec..      :", "");
    line("TaskVars::taskExecArgs    :", "");
    line("TaskVars::taskExecBase    :", "");
    line("TaskVars::taskExecPath    :", "");
    line("TaskVars::execSize        :", exec_size);
    header(kHeader);
    return 0;
}
