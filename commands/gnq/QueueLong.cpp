#include "commands/gnq/QueueLong.h"

#include <cstdint>
#include <cstdio>

#include "commands/gnq/QueueRecords.h"
#include "commands/gnq/QueueStrings.h"
#include "commands/gnq/queue.h"
#include "job/GnResourceReq.h"
#include "job/MhStates.h"
#include "job/Node.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "job/Task.h"
#include "log/dprintf.h"
#include "util/ByteFormat.h"
#include "util/LimitFormat.h"
#include "util/cstr.h"
#include "util/string.h"

namespace {

constexpr uint64_t kMsg = 0x83;
constexpr int kSet = 14;
constexpr int kExtendedKind = 2;
// The step variables' mark of a scale-across step.
constexpr uint32_t kScaleAcross = 0x200;

enum JobType { kSerial = 0, kParallel = 1, kPvm = 2, kTorus = 4 };

const char* text(const char* s) { return s ? s : ""; }

// One line of the block: a message of set 14 with one text value (absent prints empty).
void say(int number, const char* format, const char* value) { dprintfx(kMsg, kSet, number, format, text(value)); }
void sayInt(int number, const char* format, int value) { dprintfx(kMsg, kSet, number, format, value); }
void sayTwo(int number, const char* format, const char* a, const char* b) {
    dprintfx(kMsg, kSet, number, format, text(a), text(b));
}

// The time text of t; the buffer is the caller's.
const char* timeText(char (&buf)[256], int t) { return NLS_Time_r(buf, static_cast<time_t>(t)); }

const char* yesNo(int v) { return v ? "yes" : "no"; }

// The first node of the step record and that node's first task, or null.
_gnq_node* firstNode(const _gnq_step* s) { return s->node_count > 0 && s->nodes ? s->nodes[0] : nullptr; }
_gnq_task* firstTask(const _gnq_step* s) {
    _gnq_node* n = firstNode(s);
    return n && n->task_count > 0 && n->tasks ? n->tasks[0] : nullptr;
}

// ----- section 1: identity, submission, state and priorities

bool completionDateShown(int state) {
    switch (state) {
    case 8: case 9: case 10: case 12: case 13: case 14: return true;
    default: return false;
    }
}
bool completionCodeShown(int state) { return state == 8 || state == 10 || state == 12 || state == 14; }

void identity(_gnq_step* s) {
    _gnq_job* j = s->job;
    char t[256];
    dprintfx(kMsg, kSet, 9, "===== Job Step %1$s.%2$d.%3$d =====\n", text(s->id_host), s->job_number, s->step_number);
    dprintfx(kMsg, kSet, 10, "        Job Step Id: %1$s.%2$d.%3$d\n", text(s->id_host), s->job_number,
             s->step_number);
    say(11, "           Job Name: %1$s\n", j->job_name);
    say(12, "          Step Name: %1$s\n", s->step_name);
    sayInt(13, "  Structure Version: %1$d\n", j->version);
    say(14, "              Owner: %1$s\n", j->owner);
    say(15, "         Queue Date: %1$s\n", timeText(t, j->queue_date));
    int active = 0, idle = 0;
    const string status = GetStepStatus(s->state, static_cast<int>(s->flags), 1, &active, &idle, s->preempt_reason);
    say(16, "             Status: %1$s\n", status.c_str());
    const bool reserved = s->reservation_id != nullptr;
    sayTwo(625, "     Reservation ID: %1$s %2$s\n", reserved ? s->reservation_id : "",
           reserved ? s->reservation_soft : "");
    const bool requested = s->requested_res_id != nullptr;
    sayTwo(626, "  Requested Res. ID: %1$s %2$s\n", requested ? s->requested_res_id : "",
           requested ? s->reservation_soft : "");
    say(806, "          Recurring: %1$s\n", s->recurring);
    say(664, " Scheduling Cluster: %1$s\n", j->scheduling_cluster);
    say(665, " Submitting Cluster: %1$s\n", j->submitting_cluster);
    say(680, "    Sending Cluster: %1$s\n", j->sending_cluster);
    say(666, "  Requested Cluster: %1$s\n", j->requested_cluster);
    say(667, "     Schedd History: %1$s\n", j->schedd_history);
    say(668, "   Outbound Schedds: %1$s\n", j->outbound_schedds);
    say(669, "    Submitting User: %1$s\n", j->submitting_user);
    say(17, "      Dispatch Time: %1$s\n", timeText(t, s->dispatch_time));
    if (s->flags & (GNQ_F_DSTG_IN | GNQ_F_DSTG_OUT)) {
        if (_gnq_task* task = firstTask(s)) say(807, "Data Staging Script: %1$s\n", task->executable);
    }
    say(19, "    Completion Date: %1$s\n", completionDateShown(s->state) ? timeText(t, s->completion_date) : "");
    char code[256] = "";
    if (completionCodeShown(s->state)) std::snprintf(code, sizeof code, "%d", s->completion_code);
    say(20, "    Completion Code: %1$s\n", code);
    say(696, "        Favored Job: %1$s\n", (s->flags & GNQ_F_FAVORED) ? "Yes" : "No");
    sayInt(21, "      User Priority: %1$d\n", s->user_priority);
    sayInt(22, "       user_sysprio: %1$d\n", s->user_sysprio);
    sayInt(23, "      class_sysprio: %1$d\n", s->class_sysprio);
    sayInt(24, "      group_sysprio: %1$d\n", s->group_sysprio);
    // The job-queue daemons do not know the central manager's priorities.
    if (schedd_query) {
        dprintfx(kMsg, kSet, 596, "    System Priority:\n");
        dprintfx(kMsg, kSet, 597, "          q_sysprio: \n");
        dprintfx(kMsg, kSet, 639, " Previous q_sysprio: \n");
    } else {
        sayInt(25, "    System Priority: %1$d\n", s->sys_priority);
        sayInt(307, "          q_sysprio: %1$d\n", s->q_sysprio);
        sayInt(640, " Previous q_sysprio: %1$d\n", s->prev_q_sysprio);
    }
}

// ----- section 2: job options, checkpoint and affinity

const char* notificationWord(int code) {
    switch (code) {
    case 0: return "Always";
    case 1: return "Error";
    case 2: return "Start";
    case 3: return "Never";
    case 4: return "Complete";
    default: return "";
    }
}

const char* largePageWord(int code) { return code == 1 ? "Y" : code == 2 ? "M" : "N"; }
const char* smtWord(int code) { return code == 0 ? "no" : code == 1 ? "yes" : "as_is"; }
const char* checkpointWord(int code) { return code == 3 ? "yes" : code == 5 ? "interval" : "no"; }

// The directory shown before a relative checkpoint file: the directory with one "/" after it;
// nothing without a directory or before an absolute file.
string checkpointPrefix(const char* dir, const char* file) {
    string prefix;
    if (dir == nullptr || dir[0] == '\0') return prefix;
    if (file != nullptr && file[0] == '/') return prefix;
    prefix = dir;
    if (prefix.str().back() != '/') prefix += "/";
    return prefix;
}

void options(_gnq_step* s) {
    char t[256];
    string bytes;
    say(26, "      Notifications: %1$s\n", notificationWord(s->notification));
    say(28, " Virtual Image Size: %1$s\n", AbbreviatedByteFormat2(bytes, s->image_size * 1024).c_str());
    say(602, "         Large Page: %1$s\n", largePageWord(s->large_page));
    say(750, "         Coschedule: %1$s\n", yesNo(s->coschedule));
    say(753, "       SMT required: %1$s\n", smtWord(s->smt_required));
    say(755, "         Halvex Job: %1$s\n", yesNo(s->halvex_job));
    if (s->halvex_job) sayInt(756, "       Halvex JobID: %1$d\n", s->halvex_job_id);
    say(432, "     Checkpointable: %1$s\n", checkpointWord(s->ckpt_type));
    say(421, "    Ckpt Start Time: %1$s\n", timeText(t, s->ckpt_start_time));
    say(422, "Good Ckpt Time/Date: %1$s\n", timeText(t, s->good_ckpt_time));
    sayInt(423, "   Ckpt Elapse Time: %1$d seconds\n", s->ckpt_elapse_time);
    say(424, "Fail Ckpt Time/Date: %1$s\n", timeText(t, s->fail_ckpt_time));
    sayInt(425, "    Ckpt Accum Time: %1$d seconds\n", s->ckpt_accum_time);
    const string prefix = checkpointPrefix(s->ckpt_dir, s->ckpt_file);
    if (s->halvex_job)
        sayTwo(754, "  Checkpoint SubDir: %1$s%2$s\n", prefix.c_str(), s->ckpt_file);
    else
        sayTwo(426, "    Checkpoint File: %1$s%2$s\n", prefix.c_str(), s->ckpt_file);
    say(682, "   Ckpt Execute Dir: %1$s\n", s->ckpt_exec_dir);
    say(517, "  Restart From Ckpt: %1$s\n", yesNo(s->restart_from_ckpt));
    say(427, " Restart Same Nodes: %1$s\n", yesNo(s->restart_same_nodes));
    say(30, "            Restart: %1$s\n", yesNo(s->restart));
    say(627, "        Preemptable: %1$s\n", yesNo(s->preemptable));
    sayInt(628, " Preempt Wait Count: %1$d\n", s->preempt_wait_count);
    say(31, "     Hold Job Until: %1$s\n", timeText(t, s->hold_until));
    string held;
    say(800, "     User Hold Time: %1$s\n", FormatTimeLimit(held, static_cast<int64_t>(s->user_hold_time)).c_str());
    say(711, "               RSet: %1$s\n", s->rset);
    say(712, "Mcm Affinity Option: %1$s\n", s->mcm_affinity);
    say(789, "      Task Affinity: %1$s\n", s->task_affinity);
    sayInt(790, "      Cpus Per Core:  %1$d\n", s->cpus_per_core);
    sayInt(797, "   Parallel Threads:  %1$d\n", s->parallel_threads);
}

// ----- section 3: command, files, resources and step type

// The requirements of the list, each as " name(amount)", with the first blank stripped.
string resourceText(ResourceReqList& reqs) {
    string out;
    UiLink<GnResourceReq>* c = nullptr;
    for (GnResourceReq* r = reqs.getFirst(c); r; r = reqs.getNext(c)) r->format(out);
    out.strip();
    return out;
}

string stepTypeWord(const _gnq_step* s) {
    string word;
    switch (s->job_type) {
    case kSerial: word = "Serial"; break;
    case kParallel: word = s->mpich ? "MPICH Parallel" : "General Parallel"; break;
    case kPvm: word = "PVM3"; break;
    case kTorus: word = "Meshara"; break;
    default: break;
    }
    if (s->flags & GNQ_F_INTERACTIVE) word += " (Interactive)";
    return word;
}

void command(_gnq_step* s, int listing_kind) {
    const bool runs_command = s->job_type == kSerial || s->job_type == kTorus;
    _gnq_node* node = firstNode(s);
    _gnq_task* task = firstTask(s);
    if (runs_command) {
        say(32, "                Cmd: %1$s\n", task ? task->executable : nullptr);
        say(33, "               Args: %1$s\n", task ? task->exec_args : nullptr);
    }
    say(34, "                Env: %1$s\n", listing_kind == kExtendedKind ? s->env : nullptr);
    say(35, "                 In: %1$s\n", s->input_file);
    say(36, "                Out: %1$s\n", s->output_file);
    say(37, "                Err: %1$s\n", s->error_file);
    say(38, "Initial Working Dir: %1$s\n", s->iwd);
    say(39, "         Dependency: %1$s\n", s->dependency);
    say(40, "Data Stg Dependency: %1$s\n", s->dstg_dependency);
    if (s->task_geometry && s->task_geometry[0]) say(361, "      Task_geometry: %1$s\n", s->task_geometry);

    string per_node, per_task;
    if (Step* step = s->step) {
        UiLink<Node>* nc = nullptr;
        if (Node* n = step->nodes().next(nc)) per_node = resourceText(n->resource_reqs);
        Task* t = s->job_type == kParallel ? step->getAnyNonMasterTask() : step->masterTask();
        if (t) per_task = resourceText(t->resource_reqs);
    }
    say(362, "          Resources: %1$s\n", per_task.c_str());
    say(777, "     Node Resources: %1$s\n", per_node.c_str());
    if (runs_command) {
        say(41, "       Requirements: %1$s\n", node ? node->requirements : nullptr);
        say(42, "        Preferences: %1$s\n", node ? node->preferences : nullptr);
    }
    say(43, "          Step Type: %1$s\n", stepTypeWord(s).c_str());
    if (s->job_type == kSerial) {
        say(44, "     Min Processors: %1$s\n", "");
        say(45, "     Max Processors: %1$s\n", "");
    }
}

// ----- section 4: torus-machine data

const char* wiringWord(int code, const char* other) {
    switch (code) {
    case StepVars::MH_MESH: return "MESH";
    case StepVars::MH_TORUS: return "TORUS";
    case StepVars::MH_PREFER_TORUS: return "PREFER TORUS";
    default: return other;
    }
}

// "%d" of a count, empty below 1.
string countText(int n) {
    char buf[256] = "";
    if (n >= 1) std::snprintf(buf, sizeof buf, "%d", n);
    return string(buf);
}

string shapeText(int x, int y, int z) {
    char buf[256] = "";
    if (x >= 1) std::snprintf(buf, sizeof buf, "%dx%dx%d", x, y, z);
    return string(buf);
}

// What the step asked of the torus machine and what it was given. The allocated shape and
// wiring, the torus job's identifier, the base partitions, their I/O nodes and the control
// system's error text are not carried by the step: their lines print their empty forms.
void torus(_gnq_step* s) {
    Step* step = s->step;
    StepVars* v = step ? step->stepVars() : nullptr;
    say(697, "     Size Requested: %1$s\n", v ? countText(v->mh_size).c_str() : "");
    say(698, "     Size Allocated: %1$s\n", step ? countText(step->mh_cnode_count).c_str() : "");
    say(699, "    Shape Requested: %1$s\n", v ? shapeText(v->mh_shape.x, v->mh_shape.y, v->mh_shape.z).c_str() : "");
    say(700, "    Shape Allocated: %1$s\n", "");
    say(701, "   Wiring Requested: %1$s\n", v ? wiringWord(v->mh_connection, "Unknown") : "");
    say(702, "   Wiring Allocated: %1$s\n", "");
    say(704, "             Rotate: %1$s\n", v ? (v->isSet(StepVars::MH_ROTATE) ? "True" : "False") : "");
    say(709, "     Meshara Status: %1$s\n",
        step ? enum_to_string(static_cast<mh_job_state_t>(step->mh_job_state)) : "");
    say(705, "     Meshara Job Id: %1$s\n", "");
    say(708, "Partition Requested: %1$s\n", v ? v->mh_partition.c_str() : "");
    const char* allocated = step ? step->mh_partition.c_str() : "";
    say(706, "Partition Allocated: %1$s\n", allocated);
    say(816, "  MH Partition Type: %1$s\n",
        v ? enum_to_string(static_cast<mh_partition_type_t>(v->mh_partition_type)) : "");
    say(795, " MH Partition State: %1$s\n",
        allocated[0] ? enum_to_string(static_cast<mh_partition_state_t>(step->mh_partition_state)) : "");
    say(799, "Base Partition List: %1$s\n", "");
    say(798, "     IONodes Per BP: %1$s\n", "");
    say(751, "    MH Requirements: %1$s\n", v ? v->mh_requirements.c_str() : "");
    say(707, "         Error Text: %1$s\n", "");
}

// ----- section 5: hosts, class and limits

const char* nodeUsageWord(uint32_t flags) {
    if (flags & GNQ_F_SLICE_NOT_SHARED) return "slice_not_shared";
    if (flags & GNQ_F_NOT_SHARED) return "not_shared";
    return "shared";
}

enum LimitForm { kTime, kBytes, kUnits };

struct LimitLine {
    const char* format;
    int number;
    int64_t _gnq_limits::*value;  // null: the 32-bit checkpoint limit of `ckpt`
    int32_t _gnq_limits::*ckpt;
    LimitForm form;
};

// The limits in their print order.
const LimitLine kLimitLines[] = {
    {"    Ckpt Hard Limit: %1$s\n", 429, nullptr, &_gnq_limits::ckpt_hard, kTime},
    {"    Ckpt Soft Limit: %1$s\n", 431, nullptr, &_gnq_limits::ckpt_soft, kTime},
    {"     Cpu Hard Limit: %1$s\n", 53, &_gnq_limits::cpu_hard, nullptr, kTime},
    {"     Cpu Soft Limit: %1$s\n", 55, &_gnq_limits::cpu_soft, nullptr, kTime},
    {"    Data Hard Limit: %1$s\n", 57, &_gnq_limits::data_hard, nullptr, kBytes},
    {"    Data Soft Limit: %1$s\n", 59, &_gnq_limits::data_soft, nullptr, kBytes},
    {"      As Hard Limit: %1$s\n", 779, &_gnq_limits::as_hard, nullptr, kBytes},
    {"      As Soft Limit: %1$s\n", 780, &_gnq_limits::as_soft, nullptr, kBytes},
    {"   Nproc Hard Limit: %1$s\n", 781, &_gnq_limits::nproc_hard, nullptr, kUnits},
    {"   Nproc Soft Limit: %1$s\n", 782, &_gnq_limits::nproc_soft, nullptr, kUnits},
    {" Memlock Hard Limit: %1$s\n", 783, &_gnq_limits::memlock_hard, nullptr, kBytes},
    {" Memlock Soft Limit: %1$s\n", 784, &_gnq_limits::memlock_soft, nullptr, kBytes},
    {"   Locks Hard Limit: %1$s\n", 785, &_gnq_limits::locks_hard, nullptr, kUnits},
    {"   Locks Soft Limit: %1$s\n", 786, &_gnq_limits::locks_soft, nullptr, kUnits},
    {"  Nofile Hard Limit: %1$s\n", 787, &_gnq_limits::nofile_hard, nullptr, kUnits},
    {"  Nofile Soft Limit: %1$s\n", 788, &_gnq_limits::nofile_soft, nullptr, kUnits},
    {"    Core Hard Limit: %1$s\n", 61, &_gnq_limits::core_hard, nullptr, kBytes},
    {"    Core Soft Limit: %1$s\n", 63, &_gnq_limits::core_soft, nullptr, kBytes},
    {"    File Hard Limit: %1$s\n", 65, &_gnq_limits::file_hard, nullptr, kBytes},
    {"    File Soft Limit: %1$s\n", 67, &_gnq_limits::file_soft, nullptr, kBytes},
    {"   Stack Hard Limit: %1$s\n", 69, &_gnq_limits::stack_hard, nullptr, kBytes},
    {"   Stack Soft Limit: %1$s\n", 71, &_gnq_limits::stack_soft, nullptr, kBytes},
    {"     Rss Hard Limit: %1$s\n", 73, &_gnq_limits::rss_hard, nullptr, kBytes},
    {"     Rss Soft Limit: %1$s\n", 75, &_gnq_limits::rss_soft, nullptr, kBytes},
    {"Step Cpu Hard Limit: %1$s\n", 77, &_gnq_limits::step_cpu_hard, nullptr, kTime},
    {"Step Cpu Soft Limit: %1$s\n", 79, &_gnq_limits::step_cpu_soft, nullptr, kTime},
    {"Wall Clk Hard Limit: %1$s\n", 81, &_gnq_limits::wall_hard, nullptr, kTime},
    {"Wall Clk Soft Limit: %1$s\n", 83, &_gnq_limits::wall_soft, nullptr, kTime},
};

void hosts(_gnq_step* s, bool scale_across) {
    _gnq_job* j = s->job;
    if (s->job_type == kSerial && !(scale_across && query_main)) {
        const char* host = s->machs && s->machs[0] ? s->machs[0]->name : nullptr;
        say(46, "     Allocated Host: %1$s\n", host);
    }
    say(342, "         Node Usage: %1$s\n", nodeUsageWord(s->flags));
    say(47, "    Submitting Host: %1$s\n", j->submit_host);
    say(656, "        Schedd Host: %1$s\n", j->schedd_host);
    char key[256] = "";
    if (schedd_query) std::snprintf(key, sizeof key, "%06d", j->queue_key);
    say(670, "      Job Queue Key: %1$s\n", key);
    say(48, "        Notify User: %1$s\n", s->notify_user);
    say(49, "              Shell: %1$s\n", s->shell);
    say(50, "      Gantrel Group: %1$s\n", s->group_name);
    say(51, "              Class: %1$s\n", s->class_name);
    for (const LimitLine& l : kLimitLines) {
        string value;
        if (_gnq_limits* lim = s->limits) {
            const int64_t v = l.value ? lim->*l.value : static_cast<int64_t>(lim->*l.ckpt);
            switch (l.form) {
            case kTime: FormatTimeLimit(value, v); break;
            case kBytes: FormatByteLimit(value, v); break;
            case kUnits: FormatUnitLimit(value, v); break;
            }
        }
        say(l.number, l.format, value.c_str());
    }
}

}  // namespace

void DisplayStepLong(int, _gnq_step* step, int listing_kind, Job* /*job*/) {
    if (step == nullptr || step->job == nullptr) return;
    StepVars* vars = step->step ? step->step->stepVars() : nullptr;
    const bool scale_across = vars && vars->isSet(kScaleAcross);
    identity(step);
    options(step);
    command(step, listing_kind);
    if (step->job_type == kTorus) torus(step);
    hosts(step, scale_across);
}
