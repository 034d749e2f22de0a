#include "commands/gnq/QueueLong.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "api/ClusterFiles.h"
#include "commands/common/CommandRoutines.h"
#include "commands/common/DisplayRecord.h"
#include "commands/gnq/QueueFormats.h"
#include "commands/gnq/QueueReasons.h"
#include "commands/gnq/QueueRecords.h"
#include "commands/gnq/QueueStrings.h"
#include "commands/gnq/queue.h"
#include "config/GnConfig.h"
#include "job/Consumables.h"
#include "job/GnClusterAttribute.h"
#include "job/GnResourceReq.h"
#include "job/HierarchicalCommunique.h"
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

SimpleVector<_gnq_mach*> step_all_machines(0, 5);
int hic_fan_out = 0;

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

// The texts of a list joined by ",", without blanks.
string joined(const Vector<string>& list) {
    string out;
    for (int i = 0; i < list.size(); ++i) {
        if (i) out += ",";
        out += list[i];
    }
    return out;
}

// What the step asked of the torus machine and what it was given.
void torus(_gnq_step* s) {
    Step* step = s->step;
    StepVars* v = step ? step->stepVars() : nullptr;
    say(697, "     Size Requested: %1$s\n", v ? countText(v->mh_size).c_str() : "");
    say(698, "     Size Allocated: %1$s\n", step ? countText(step->mh_cnode_count).c_str() : "");
    say(699, "    Shape Requested: %1$s\n", v ? shapeText(v->mh_shape.x, v->mh_shape.y, v->mh_shape.z).c_str() : "");
    say(700, "    Shape Allocated: %1$s\n",
        step ? shapeText(step->mh_shape.x, step->mh_shape.y, step->mh_shape.z).c_str() : "");
    say(701, "   Wiring Requested: %1$s\n", v ? wiringWord(v->mh_connection, "Unknown") : "");
    say(702, "   Wiring Allocated: %1$s\n", step ? wiringWord(step->mh_connection, "") : "");
    say(704, "             Rotate: %1$s\n", v ? (v->isSet(StepVars::MH_ROTATE) ? "True" : "False") : "");
    say(709, "     Meshara Status: %1$s\n",
        step ? enum_to_string(static_cast<mh_job_state_t>(step->mh_job_state)) : "");
    say(705, "     Meshara Job Id: %1$s\n", step ? countText(step->mh_job_id).c_str() : "");
    say(708, "Partition Requested: %1$s\n", v ? v->mh_partition.c_str() : "");
    const char* allocated = step ? step->mh_partition.c_str() : "";
    say(706, "Partition Allocated: %1$s\n", allocated);
    say(816, "  MH Partition Type: %1$s\n",
        v ? enum_to_string(static_cast<mh_partition_type_t>(v->mh_partition_type)) : "");
    say(795, " MH Partition State: %1$s\n",
        allocated[0] ? enum_to_string(static_cast<mh_partition_state_t>(step->mh_partition_state)) : "");
    say(799, "Base Partition List: %1$s\n", step ? joined(step->mh_bp_list).c_str() : "");
    say(798, "     IONodes Per BP: %1$s\n", step ? joined(step->mh_ionodes).c_str() : "");
    say(751, "    MH Requirements: %1$s\n", v ? v->mh_requirements.c_str() : "");
    say(707, "         Error Text: %1$s\n", step ? step->mh_error_text.c_str() : "");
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

// ----- section 6: accounting, messages, adapters, consumables, usage detail and networks

string consumableBytes(Step* step, const char* name) {
    string text;
    return AbbreviatedByteFormat3(text, accountingTotalConsumableUsed(step, name));
}

void accounting(_gnq_step* s, int listing_kind, Job* job) {
    _gnq_job* j = s->job;
    say(84, "            Comment: %1$s\n", s->comment);
    say(85, "            Account: %1$s\n", s->account);
    say(86, "         Unix Group: %1$s\n", j->unix_group);
    if (DCE_is_inuse) say(416, "      DCE Principal: %1$s\n", j->dce_principal);
    if (s->job_type == kParallel && schedd_query) sayInt(87, " User Space Windows: %1$d\n", s->user_space_windows);
    // The reason brings its own line end.
    char* reason = GetNegotiatorMessage(s->step);
    say(90, "Negotiator Messages: %1$s", reason);
    std::free(reason);
    say(621, "      Bulk Transfer: %1$s\n", s->bulk_xfer >= 1 ? "Yes" : "No");
    say(209, "Adapter Requirement: %1$s\n",
        s->adapter_reqs ? FormatAdapterReqList(s->adapter_reqs, s->adapter_req_count) : "");
    sayInt(417, "          Step Cpus: %1$d\n", i64toi32(accountingTotalConsumableUsed(s->step, "ConsumableCpus")));
    say(500, "Step Virtual Memory: %1$s\n", consumableBytes(s->step, "ConsumableVirtualMemory").c_str());
    say(501, "   Step Real Memory: %1$s\n", consumableBytes(s->step, "ConsumableMemory").c_str());
    say(804, "Step Large Page Mem: %1$s\n", consumableBytes(s->step, "ConsumableLargePageMemory").c_str());
    DisplayClusterFiles(job);
    if (listing_kind == kExtendedKind && s->usage) {
        dprintfx(kMsg, kSet, 91, "--------------- Detail for %s.%d.%d ---------------\n", text(s->id_host),
                 s->job_number, s->step_number);
        say(92, "       Running Host: %1$s\n", s->usage->mach_name);
        dprintfx(kMsg, kSet, 93, "      Machine Speed: %1$f\n", s->usage->speed);
        display_rusage_starter(&s->usage->starter_rusage);
        display_rusage_step(&s->usage->step_rusage);
    }
    say(801, "     Cluster Option: %1$s\n", s->cluster_option);
    string networks;
    say(828, "     Network Usages: %1$s\n", FormatNetworkUsage(s->step, networks).c_str());
    say(829, "Stripe Min Networks: %1$s\n", s->stripe_min_networks);
}

// ----- usage blocks

struct UsageLabels {
    int first_time;  // message numbers of the three time lines, then of the fourteen counters
    int first_counter;
    const char* times[3];
    const char* counters[14];
};

const UsageLabels kStarterLabels = {
    504,
    455,
    {"  Starter User Time: %1$s.%2$6.6d\n", "Starter System Time: %1$s.%2$6.6d\n",
     " Starter Total Time: %1$s.%2$6.6d\n"},
    {"     Starter maxrss: %1$lld\n", "      Starter ixrss: %1$lld\n", "      Starter idrss: %1$lld\n",
     "      Starter isrss: %1$lld\n", "     Starter minflt: %1$lld\n", "     Starter majflt: %1$lld\n",
     "      Starter nswap: %1$lld\n", "    Starter inblock: %1$lld\n", "    Starter oublock: %1$lld\n",
     "     Starter msgsnd: %1$lld\n", "     Starter msgrcv: %1$lld\n", "   Starter nsignals: %1$lld\n",
     "      Starter nvcsw: %1$lld\n", "     Starter nivcsw: %1$lld\n"},
};

const UsageLabels kStepLabels = {
    507,
    469,
    {"     Step User Time: %1$s.%2$6.6d\n", "   Step System Time: %1$s.%2$6.6d\n",
     "    Step Total Time: %1$s.%2$6.6d\n"},
    {"        Step maxrss: %1$lld\n", "         Step ixrss: %1$lld\n", "         Step idrss: %1$lld\n",
     "         Step isrss: %1$lld\n", "        Step minflt: %1$lld\n", "        Step majflt: %1$lld\n",
     "         Step nswap: %1$lld\n", "       Step inblock: %1$lld\n", "       Step oublock: %1$lld\n",
     "        Step msgsnd: %1$lld\n", "        Step msgrcv: %1$lld\n", "      Step nsignals: %1$lld\n",
     "         Step nvcsw: %1$lld\n", "        Step nivcsw: %1$lld\n"},
};

void sayTime(int number, const char* format, int64_t seconds, int micros) {
    dprintfx(kMsg, kSet, number, format, format_time(static_cast<double>(seconds)).c_str(), micros);
}

void displayUsage(const rusage64* u, const UsageLabels& l) {
    if (u == nullptr) return;
    sayTime(l.first_time, l.times[0], u->ru_utime_sec, u->ru_utime_usec);
    sayTime(l.first_time + 1, l.times[1], u->ru_stime_sec, u->ru_stime_usec);
    // The fractions carry into the seconds; the sum of the seconds is taken in 64 bits.
    int64_t seconds = static_cast<int64_t>(u->ru_utime_sec) + u->ru_stime_sec;
    int micros = u->ru_utime_usec + u->ru_stime_usec;
    if (micros > 999999) {
        micros -= 1000000;
        seconds += 1;
    }
    sayTime(l.first_time + 2, l.times[2], seconds, micros);
    const int64_t counters[14] = {u->ru_maxrss, u->ru_ixrss,  u->ru_idrss,  u->ru_isrss,  u->ru_minflt,
                                  u->ru_majflt, u->ru_nswap,  u->ru_inblock, u->ru_oublock, u->ru_msgsnd,
                                  u->ru_msgrcv, u->ru_nsignals, u->ru_nvcsw, u->ru_nivcsw};
    for (int i = 0; i < 14; ++i)
        dprintfx(kMsg, kSet, l.first_counter + i, l.counters[i], static_cast<long long>(counters[i]));
}

// ----- section 7: scale-across clusters, nodes, tasks and host status

void separator() {
    dprintfx(kMsg, kSet, 366, "--------------------------------------------------------------------------------\n");
}

// A machine's status as the host lines and the tree show it.
const char* statusText(const _gnq_mach* m) {
    if (m == nullptr || m->status == nullptr) return "";
    return stricmp(m->status, "SOME_RUNNING") == 0 ? "RUNNING" : m->status;
}

void hostLines(_gnq_step* s, _gnq_node* n, bool pvm) {
    for (int i = 0; i < n->mach_count; ++i) {
        _gnq_mach* m = n->machs[i];
        if (m == nullptr) continue;
        string host(text(m->name)), cpus;
        if (pvm) {
            cpus = "-1";
        } else {
            if (schedd_query && m->vip && m->vip[0] && s->halvex_job) {
                host += "(VIP=";
                host += m->vip;
                host += ")";
            }
            if (schedd_query) step_all_machines.insert(m);
            if (m->cpus) FormatCpuList(m->cpus, m->cpu_count, cpus);
        }
        const char* status = schedd_query ? statusText(m) : "";
        if (i == 0)
            dprintfx(kMsg, kSet, 137, "   Allocated Hosts : %1$s:%2$s:%3$s\n", host.c_str(), status, cpus.c_str());
        else
            dprintfx(kMsg, kSet, 138, "                   + %1$s:%2$s:%3$s\n", host.c_str(), status, cpus.c_str());
    }
}

void nodeBlock(_gnq_step* s, _gnq_node* n, bool pvm) {
    dprintfx(kMsg, kSet, 129, "Node\n");
    dprintfx(kMsg, kSet, 130, "----\n");
    NewLine();
    say(131, "   Name            : %1$s\n", n->name);
    say(132, "   Requirements    : %1$s\n", n->requirements);
    say(133, "   Preferences     : %1$s\n", n->preferences);
    if (s->blocking && strcmpx(s->blocking, "UNSPECIFIED") != 0) {
        say(363, "   Blocking        : %1$s\n", s->blocking);
        sayInt(364, "   Total Tasks     : %1$d\n", n->max_instances);
    } else {
        sayInt(134, "   Node minimum    : %1$d\n", n->min_instances);
        sayInt(135, "   Node maximum    : %1$d\n", n->max_instances);
    }
    sayInt(136, "   Node actual     : %1$d\n", n->mach_count);
    if (n->machs == nullptr)
        dprintfx(kMsg, kSet, 139, "   Allocated Hosts :\n");
    else
        hostLines(s, n, pvm);
}

void taskBlocks(_gnq_step* s, _gnq_node* n) {
    if (n->tasks == nullptr) return;
    string vip;
    for (int t = 0; t < n->task_count; ++t) {
        _gnq_task* task = n->tasks[t];
        if (task == nullptr) continue;
        NewLine();
        const bool master = task->task_type == 1;
        if (master) {
            dprintfx(kMsg, kSet, 308, "   Master Task\n");
            dprintfx(kMsg, kSet, 309, "   -----------\n");
            NewLine();
            say(143, "      Executable   : %1$s\n", task->executable);
            say(144, "      Exec Args    : %1$s\n", task->exec_args);
            if (schedd_query && s->vip && s->halvex_job) {
                vip = "VIP=";
                vip += s->vip;
            }
        } else {
            dprintfx(kMsg, kSet, 140, "   Task\n");
            dprintfx(kMsg, kSet, 141, "   ----\n");
            NewLine();
        }
        say(145, "      Num Task Inst: %1$s\n", itoa(task->inst_count).c_str());
        if (task->insts == nullptr) {
            say(146, "      Task Instance: %1$s\n", "");
            continue;
        }
        for (int i = 0; i < task->inst_count; ++i) {
            string value(FormatTaskInstance(task->insts[i]));
            if (master && s->halvex_job && schedd_query) {
                value += vip;
                value += ",";
            }
            say(146, "      Task Instance: %1$s\n", value.c_str());
        }
    }
}

// The host tree of each cluster of a scale-across step listed at its main cluster, from the
// step's cluster attributes; then the clusters that sent no hosts.
void clusterTrees(_gnq_step* s) {
    Step* step = s->step;
    string none;
    if (step == nullptr) return;
    ContextList<GnMCluster>::cursor_t cc = nullptr;
    ContextList<GnClusterAttribute>::cursor_t ac = nullptr;
    GnMCluster* cluster = step->member_clusters._list.next(cc);
    GnClusterAttribute* attribute = step->cluster_attributes._list.next(ac);
    for (; cluster && attribute;
         cluster = step->member_clusters._list.next(cc), attribute = step->cluster_attributes._list.next(ac)) {
        if (attribute->machines._list.count < 1) {
            if (!none.empty()) none += ", ";
            none += cluster->name();
            continue;
        }
        AttributedSet<GnMachine, Status>::cursor_t mc = nullptr;
        while (auto* a = attribute->machines._list.next(mc)) {
            _gnq_mach* m = Create_GNQ_MACH(a->object, nullptr, nullptr, mc);
            if (m == nullptr) continue;
            m->status = strdupx(a->attribute ? a->attribute->stateName() : "IDLE");
            if (m->status == nullptr) OutOfMemory();
            step_all_machines.insert(m);
        }
        DisplayStepHTreePreorder(0, 1, const_cast<char*>(cluster->name().c_str()));
        for (int i = 0; i < step_all_machines.size(); ++i) {
            Free_GNQ_MACH(step_all_machines[i]);
            delete step_all_machines[i];
        }
        step_all_machines.clear();
    }
    if (!none.empty()) dprintfx(kMsg, kSet, 820, "\nNo hosts received from the following clusters: %1$s\n", none.c_str());
}

// The closing part of a parallel step. The vector is emptied whatever the fan-out: its entries
// point into the step record, which is freed once the step has been listed.
void closing(_gnq_step* s, bool scale_across) {
    separator();
    if (!(scale_across && query_main)) {
        hic_fan_out = s->fanout;
        if (hic_fan_out > 0 && step_all_machines.size() > 0) DisplayStepHTreePreorder(0, 1, nullptr);
        step_all_machines.clear();
        return;
    }
    hic_fan_out = s->fanout != 0 ? s->fanout : HierarchicalCommunique::global_fanout;
    step_all_machines.clear();
    clusterTrees(s);
}

void nodesAndTasks(_gnq_step* s, bool scale_across) {
    if (scale_across && query_main) {
        string list;
        if (Step* step = s->step) {
            ContextList<GnMCluster>::cursor_t c = nullptr;
            for (GnMCluster* m = step->member_clusters._list.next(c); m; m = step->member_clusters._list.next(c)) {
                list += m->name();
                list += " ";
            }
        }
        say(811, "       Cluster List: %1$s\n", list.c_str());
        if (!schedd_query) return;
    }
    if (s->job_type != kPvm && s->job_type != kParallel) return;
    separator();
    const bool have_nodes = s->node_count > 0 && s->nodes != nullptr;
    if (s->job_type == kPvm) {
        for (int i = 0; have_nodes && i < s->node_count; ++i)
            if (s->nodes[i]) nodeBlock(s, s->nodes[i], true);
        return;
    }
    if (!have_nodes) return;
    for (int i = 0; i < s->node_count; ++i) {
        if (s->nodes[i] == nullptr) continue;
        nodeBlock(s, s->nodes[i], false);
        if (!scale_across) taskBlocks(s, s->nodes[i]);
    }
    closing(s, scale_across);
}

}  // namespace

void DisplayStepLong(int, _gnq_step* step, int listing_kind, Job* job) {
    if (step == nullptr || step->job == nullptr) return;
    StepVars* vars = step->step ? step->step->stepVars() : nullptr;
    const bool scale_across = vars && vars->isSet(kScaleAcross);
    identity(step);
    options(step);
    command(step, listing_kind);
    if (step->job_type == kTorus) torus(step);
    hosts(step, scale_across);
    accounting(step, listing_kind, job);
    nodesAndTasks(step, scale_across);
}

void display_rusage_starter(rusage64* usage) { displayUsage(usage, kStarterLabels); }
void display_rusage_step(rusage64* usage) { displayUsage(usage, kStepLabels); }

void DisplayStepHTreePreorder(int index, int stride, char* cluster) {
    // Depth first, children in order: the stack holds (index, stride) of the hosts still to
    // print, the next one on top.
    std::vector<std::pair<int, int>> pending{{index, stride}};
    const int fan = hic_fan_out;
    while (!pending.empty()) {
        const auto [at, step] = pending.back();
        pending.pop_back();
        if (at < 0 || at >= step_all_machines.size()) continue;
        _gnq_mach* m = step_all_machines[at];
        if (at == 0) {
            if (cluster)
                dprintfx(kMsg, kSet, 819, "\nJob Step Status on Allocated Hosts, from cluster %1$s\n", cluster);
            else {
                dprintfx(kMsg, kSet, 774, "Job Step Status on Allocated Hosts \n");
                dprintfx(kMsg, kSet, 775, "----------------------------------\n\n");
            }
        }
        dprintfx(kMsg, kSet, 776, "    %1$s:%2$s\n", m ? text(m->name) : "", statusText(m));
        if (fan <= 0) continue;
        // A stride past the count leaves a child without children in the vector: it is held at
        // the count, so that no sum overflows.
        const long long count = step_all_machines.size();
        const int child_stride = static_cast<int>(std::min<long long>(static_cast<long long>(fan) * step, count));
        for (int i = fan; i >= 1; --i) {
            const long long child = at + static_cast<long long>(i) * step;
            if (child < count) pending.push_back({static_cast<int>(child), child_stride});
        }
    }
}
