/*
 * Picks one explanation for a step that is not queued or is idle and returns it as heap text. The
 * step's state selects a table, the first entry whose condition holds selects the message, and the
 * entry's args value selects the names put into it. Table order is therefore the priority between
 * reasons that hold at the same time.
 */
#include "commands/gnq/QueueReasons.h"

#include "commands/common/CommandRoutines.h"
#include "job/Job.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "log/dprintf.h"
#include "util/cstr.h"

namespace {

constexpr uint64_t kMask = 0x82;

// What fills a message's arguments.
enum Args { NONE, OWNER, GROUP, CLASS, OWNER_CLASS, OWNER_GROUP };

// One table row. args must agree with the placeholders in text: OWNER_CLASS supplies %1$s and
// %2$s, OWNER only %1$s, NONE neither.
struct Reason {
    uint32_t bit;  // 0: the data-staging dependency
    int number;
    const char* text;
    Args args;
};

// With DEPENDENCY and USER_LIMIT_HOLD both set, the step gets message 184 and not 722, because the
// dependency row comes earlier.
const Reason kNotQueued[] = {
    {Step::SCHEDD_DOWN, 182, "The Gantr_schedd daemon of the machine that schedules this job step is down.\n", NONE},
    {Step::DEPENDENCY, 184, "This job step has a dependency which is not yet resolved.\n", NONE},
    {0, 184, "This job step has a data staging dependency which is not yet resolved.\n", NONE},
    {Step::USER_LIMIT_HOLD, 722, "User = %1$s has reached the maximum number of job steps allowed in the queue.\n",
     OWNER},
    {Step::GROUP_LIMIT_HOLD, 723, "Group = %1$s has reached the maximum number of job steps allowed in the queue.\n",
     GROUP},
    {Step::CLASS_USER_LIMIT_HOLD, 724,
     "User = %1$s has reached the maximum number of job steps allowed in the queue for class %2$s.\n", OWNER_CLASS},
    {Step::QUERY_MARK_20000000, 186,
     "User = %1$s or Group = %2$s has reached the maximum number jobs allowed in the queue.\n", OWNER_GROUP},
};

// These rows all test a flag bit, so an idle step's reason does not depend on its step variables
// being present, only the names filled in do.
const Reason kIdle[] = {
    {Step::MAX_JOBS_SCHEDULED, 189,
     "The scheduling machine associated with this job step is at the max_jobs_scheduled limit.\n", NONE},
    {Step::MAXJOBS_CLASS, 188, "Class = %1$s has reached the maximum number jobs allowed running.\n", CLASS},
    {Step::MAXJOBS_USER, 190, "User = %1$s has reached the maximum number jobs allowed running.\n", OWNER},
    {Step::MAXJOBS_GROUP, 191, "Group = %1$s has reached the maximum number jobs allowed running.\n", GROUP},
    {Step::MAXJOBS_CLASS_USER, 725,
     "User = %1$s has reached the maximum number of job steps allowed running in class %2$s.\n", OWNER_CLASS},
    {Step::MAX_TOTAL_TASKS_CLASS, 726, "Class = %1$s has reached the maximum number of total tasks allowed running.\n",
     CLASS},
    {Step::MAX_TOTAL_TASKS_USER, 727, "User = %1$s has reached the maximum number of total tasks allowed running.\n",
     OWNER},
    {Step::MAX_TOTAL_TASKS_GROUP, 728, "Group = %1$s has reached the maximum number of total tasks allowed running.\n",
     GROUP},
    {Step::MAX_TOTAL_TASKS_CLASS_USER, 729,
     "User = %1$s has reached the maximum number of total tasks allowed running in class %2$s.\n", OWNER_CLASS},
};

// Fixed and formatted answers both pass through here, so the caller can free the result without
// knowing which one it got.
char* copyOf(const char* text) {
    char* copy = strdupx(text);
    if (!copy) OutOfMemory();
    return copy;
}

template <size_t N>
const Reason* firstReason(const Reason (&table)[N], uint32_t flags, StepVars* vars) {
    for (const Reason& r : table) {
        // A row with bit 0 cannot be tested against the flags, since flags & 0 is never set; it
        // asks the step variables instead and does not match when there are none.
        const bool set = r.bit != 0 ? (flags & r.bit) != 0
                                    : vars && vars->isSet(StepVars::DSTG_APPLICATION) && !vars->dstg_dependency.empty();
        if (set) return &r;
    }
    return nullptr;
}

}  // namespace

char* GetNegotiatorMessage(Step* step) {
    if (!step) return copyOf("\n");
    StepVars* vars = step->stepVars();
    const Reason* r = nullptr;
    if (step->state_code == Step::NOTQUEUED)
        r = firstReason(kNotQueued, step->flags, vars);
    else if (step->state_code == Step::IDLE)
        r = firstReason(kIdle, step->flags, vars);
    if (!r) return copyOf("\n");

    Job* job = step->job();
    // A missing job or missing step variables give empty names, so a message that has a
    // placeholder still receives a valid text.
    const char* owner = job ? job->uname.c_str() : "";
    const char* group = vars ? vars->group_name.c_str() : "";
    const char* class_name = vars ? vars->class_name.c_str() : "";
    const char* a1 = nullptr;
    const char* a2 = nullptr;
    switch (r->args) {
    case NONE: break;
    case OWNER: a1 = owner; break;
    case GROUP: a1 = group; break;
    case CLASS: a1 = class_name; break;
    case OWNER_CLASS:
        a1 = owner;
        a2 = class_name;
        break;
    case OWNER_GROUP:
        a1 = owner;
        a2 = group;
        break;
    }
    string text;
    // Arguments the row does not use stay null; its text has no placeholder that would read them.
    dprintfToBuf(text, kMask, 14, r->number, r->text, a1, a2);
    return copyOf(text.c_str());
}
