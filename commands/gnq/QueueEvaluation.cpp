#include "commands/gnq/QueueEvaluation.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "api/ApiCodes.h"
#include "api/GnQueryJobs.h"
#include "commands/common/CommandRoutines.h"
#include "commands/common/DisplayRecord.h"
#include "commands/gnq/QueueLong.h"
#include "commands/gnq/QueueReasons.h"
#include "commands/gnq/QueueRecords.h"
#include "commands/gnq/QueueRoutes.h"
#include "commands/gnq/QueueStrings.h"
#include "commands/gnq/queue.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnMCluster.h"
#include "job/Job.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "log/Printer.h"
#include "log/dprintf.h"
#include "trans/QueryParms.h"
#include "util/cstr.h"

int scheduler_is_api = 0;

namespace {

constexpr uint64_t kMsg = 0x83;
constexpr uint64_t kPlain = 3;

// The fields the evaluation reads when the long listing is not wanted.
const int kEvaluationFields[] = {22013, 22001, 22009, 23003, 22010, 6001,  40006, 23004, 40007, 40091,
                                 40010, 40034, 40075, 40076, 40078, 40107, 40108, 40109, 42073, 42045};

// The reasons of the flag word that the evaluation tests.
constexpr uint32_t kTestedReasons = Step::SCHEDD_DOWN | Step::DEPENDENCY | Step::USER_LIMIT_HOLD |
                                    Step::GROUP_LIMIT_HOLD | Step::CLASS_USER_LIMIT_HOLD | Step::QUERY_MARK_20000000;

string longStatus(_gnq_step* step) {
    int active = 0, idle = 0;
    return GetStepStatus(step->state, static_cast<int>(step->flags), 1, &active, &idle, step->preempt_reason);
}

void printStepState(_gnq_step* step) {
    dprintfx(kPlain, "Step state                       : %1$s\n", longStatus(step).c_str());
}

string timeText(time_t t) {
    char buf[64];
    return string(NLS_Time_r(buf, t));
}

[[noreturn]] void noJobStatus(GnQueryJobs* query) {
    const bool rebuilding = query->queueRebuilding();
    delete query;
    if (rebuilding)
        PrintQueueRebuilding();
    else
        dprintfx(kMsg, 14, 3, "%1$s: There is currently no job status to report.\n", MyName);
    std::exit(0);
}

// A scale-across step whose evaluation is the main cluster's: true when this cluster holds the
// step as a local copy (then the main cluster, when there is one, is named).
bool evaluatedOnMainCluster(_gnq_step* step) {
    if (!step->cluster_option || strcasecmp(step->cluster_option, "scale_across") != 0) return false;
    GnCluster* local = GnConfig::this_cluster;
    GnMCluster* own = local && local->multicluster ? local->getMCluster() : nullptr;
    if (!own) return false;
    StepVars* vars = step->step->stepVars();
    const bool copy = !own->flagIsSet(GnMCluster::MAIN) && own->flagIsSet(GnMCluster::SCALE_ACROSS) && vars &&
                      vars->isSet(StepVars::SCALE_ACROSS_LOCAL_COPY);
    if (copy) {
        if (GnMCluster* main_cluster = own->getMainCluster()) {
            dprintfx(kMsg, 14, 812, "This is a scale-across step: look on the main cluster %s for more information.\n",
                     main_cluster->name().c_str());
            main_cluster->rel_ref(__PRETTY_FUNCTION__);
        }
    }
    own->rel_ref(__PRETTY_FUNCTION__);
    return copy;
}

// An idle or not-queued step.
void showWaitingStep(_gnq_step* step) {
    if (scheduler_is_api) {
        NewLine();
        dprintfx(kMsg, 14, 688,
                 "The configuration keyword SCHEDULER_TYPE is set to API. gnq -s analysis may not be able to provide "
                 "valid diagnostic information when an External Scheduler is used.\n");
        NewLine();
    }
    Step* s = step->step;
    string messages;
    s->getMessages(messages);
    const int flagged = NegotiatorFlagCheck(step);
    if (evaluatedOnMainCluster(step)) return;
    if (!messages.empty()) {
        dprintfx(kPlain, "Considered for scheduling at     : %s\n", timeText(s->consideredAt()).c_str());
        if (s->is_top_dog)
            dprintfx(kPlain, "Top dog estimated start time     : %s\n", timeText(s->estimatedStartTime()).c_str());
        dprintfx(kPlain, "\n%s\n", messages.c_str());
    } else if (step->requested_res_id) {
        dprintfx(kPlain, "Requested reservation ID         : %s\n", step->requested_res_id);
        dprintfx(kPlain,
                 "The reservation does not exist or cannot be used by the step due to permission or resource type "
                 "mismatch related to Meshara.\n");
    } else if (step->reservation_id) {
        dprintfx(kPlain, "Reservation ID                   : %s\n", step->reservation_id);
        dprintfx(kPlain, "The step can only start after the reservation becomes active.\n");
    } else if (flagged == 0) {
        dprintfx(kMsg, 14, 821, "This step is waiting to be scheduled.\n");
    }
}

// With -l the step's long listing comes first.
void showStep(_gnq_step* step, int long_form, Job* job) {
    if (long_form) DisplayStepLong(4, step, 4, job);
    Print_GNQDS_SimpleBanner(step);
    const bool waiting = step->state == Step::IDLE || step->state == Step::DEFERRED || step->state == Step::NOTQUEUED;
    if (!waiting) {
        if (!(step->flags & GNQ_F_SYSTEM_HOLD) || PrintConsResModifyHold(step) == 0) ShowNonWaitingDiag(step);
        return;
    }
    if (step->state == Step::DEFERRED) {
        ShowDeferredDiag(step);
        return;
    }
    showWaitingStep(step);
}

}  // namespace

void Process_GNQDS_Query(char** jobs, int job_count, char** steps, int step_count, int long_form) {
    GnCluster* cluster = GnConfig::this_cluster;
    scheduler_is_api = cluster && cluster->scheduler_type == API ? 1 : 0;
    GnQueryJobs* query = NewJobQuery();
    if (job_count > 0) query->setRequest(QueryParms::QUERY_JOB_LIST, jobs, 0, 0);
    if (step_count > 0) query->setRequest(QueryParms::QUERY_STEP_LIST, steps, 0, 0);
    // Without -l only the fields the evaluation reads come back; with it, whole objects.
    if (!long_form)
        query->addSpecifications(kEvaluationFields,
                                 static_cast<int>(sizeof kEvaluationFields / sizeof *kEvaluationFields));

    int count = 0, rc = 0;
    Job* job = query->getObjs(GN_CM, activeCM.empty() ? nullptr : activeCM.c_str(), &count, &rc);
    if (!job) {
        if (rc < 0 && rc != GN_API_NONE) {
            PrintCmReceiveError();
            delete query;
            std::exit(1);
        }
        noJobStatus(query);
    }
    if (count == 0) noJobStatus(query);
    for (int j = 0; j < count && job; ++j) {
        GNQ_JOB* record = Create_GNQ_JOB(job);
        for (int s = 0; record && s < record->step_count && record->steps[s]; ++s)
            showStep(record->steps[s], long_form, job);
        if (record) {
            Free_GNQ_JOB(record);
            delete record;
        }
        job = query->nextObj();
    }
    delete query;
}

void Print_GNQDS_SimpleBanner(_gnq_step* step) {
    NewLine();
    dprintfx(kMsg, 14, 579, "===== EVALUATIONS FOR JOB STEP %1$s.%2$d.%3$d =====\n\n",
             step->id_host ? step->id_host : "", step->job_number, step->step_number);
}

int NegotiatorFlagCheck(_gnq_step* step) {
    if (!step) return -1;
    printStepState(step);
    Step* s = step->step;
    const Vector<string>& wait = s->preempt_wait_steps;
    if (!(s->flags & kTestedReasons) && wait.size() == 0) return 0;
    char* text = GetNegotiatorMessage(s);
    if (std::strcmp(text, "\n") != 0) {
        dprintfx(kPlain, "%s", text);
        if ((s->flags & Step::DEPENDENCY) && !s->dependency.empty())
            dprintfx(kMsg, 14, 185, "The following dependency expression is associated with this job step: %1$s\n",
                     s->dependency.c_str());
        StepVars* vars = s->stepVars();
        if (vars && vars->isSet(StepVars::DSTG_APPLICATION) && !vars->dstg_dependency.empty())
            dprintfx(kMsg, 14, 808,
                     "The following data staging dependency expression is associated with this job step: %1$s\n",
                     vars->dstg_dependency.c_str());
    } else if (wait.size() > 0) {
        dprintfx(kMsg, 14, 629,
                 "This job step is scheduled to run but is waiting for the following job steps to be preempted:\n");
        for (int i = 0; i < wait.size(); ++i) dprintfx(kPlain, "\t%s\n", wait[i].c_str());
    }
    std::free(text);
    return 1;
}

int PrintConsResModifyHold(_gnq_step* step) {
    if (!step || !(step->step->flags & Step::MODIFY_HOLD)) return 0;
    dprintfx(kMsg, 14, 177, "The status of job step is : %1$s\n", longStatus(step).c_str());
    NewLine();
    dprintfx(kMsg, 14, 810,
             "The ENFORCE_RESOURCE_SUBMISSION keyword is true. \nThis job step does not have the required consumable "
             "resources defined in either the\nresources or node_resources job command file keywords.\n\nIssue the "
             "gnmodify -k command to define the required consumable resources for those keywords.\n");
    NewLine();
    return 1;
}

void ShowDeferredDiag(_gnq_step* step) {
    if (!step) return;
    printStepState(step);
    if (step->hold_until > 0 && step->hold_until > time(nullptr))
        dprintfx(kMsg, 14, 181, "The job is being held until %1$s\n", timeText(step->hold_until).c_str());
    else
        dprintfx(kMsg, 14, 179,
                 "The gnq command is unable to determine the reason why this job step is in this state.\n");
}

void ShowNonWaitingDiag(_gnq_step* step) {
    if (!step) return;
    printStepState(step);
    dprintfx(kMsg, 14, 178,
             "Since job step status is not Idle, Not Queued, or Deferred, no attempt has been made to determine why "
             "this job step has not been started.\n");
}

void ShowErrorDiag(_gnq_step* step) {
    if (!step) return;
    printStepState(step);
    dprintfx(kMsg, 14, 179, "The gnq command is unable to determine the reason why this job step is in this state.\n");
}
