#include "model/FieldIds.h"

#include <cctype>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "log/dprintf.h"


namespace {
// The names of the fields. Every program registers all of them as it starts and asks for a few,
// mostly for its log: a registration is noted in order, and the indexes are built from the notes
// at the first question, the later registration of an id or name winning as if each were entered
// at once. The names registered are texts of the program that live as long as it does.
struct Registry {
    std::mutex lock;
    std::vector<std::pair<int, const char*>> noted;
    size_t entered = 0;  // the notes in the indexes
    std::unordered_map<int, const char*> names;
    std::unordered_map<std::string, int> ids;  // lower-cased name to id
    static std::string lower(const char* s) {
        std::string r(s);
        for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return r;
    }
    void enter() {
        for (; entered < noted.size(); ++entered) {
            const auto& [id, name] = noted[entered];
            names[id] = name;
            ids[lower(name)] = id;
        }
    }
    Registry() {
        static const std::pair<int, const char*> base[] = {
            {SPEC_ATTRLIST_ENTRIES, "AttributedListEntries"}, {SPEC_ATTRLIST_MODE, "AttributedListMode"},
            {SPEC_ATTRLIST_LOCATE, "AttributedListLocate"},   {SPEC_CTXLIST_ELEMENTS, "ContextListElements"},
            {SPEC_CTXLIST_MODE, "ContextListUpdateMode"},     {SPEC_CTXLIST_OWNS, "ContextListOwns"},
            {SPEC_CTXLIST_LOCATE, "ContextListLocate"},       {SPEC_CLUSTER_MACHPRIO, "MACHPRIO"},
            {SPEC_CLUSTER_SCHEDULER_TYPE, "SchedulerType"},   {SPEC_CLUSTER_SYSPRIO, "SYSPRIO"},
            {SPEC_CLUSTER_PREEMPTION, "PreemptionSupport"},   {SPEC_MACHINE_RESERVATIONS, "MachineReservations"},
            {SPEC_STEP_LAST_DISPATCH_TIME, "StepLastDispatchTime"},
            {SPEC_STEP_PREEMPT_WAIT_LIST, "StepPreemptWaitList"},
            {SPEC_STEP_QUEUE_POSITION, "StepQueuePosition"},  {SPEC_STEP_QUEUE_POSITION2, "StepQueuePosition2"},
            {SPEC_STEP_MEMBER_CLUSTERS, "StepMemberClusters"},
            {SPEC_STEP_SA_ASSIGNED_NODES, "StepScaleAcrossAssignedNodes"},
            {SPEC_STEP_SA_ASSIGNED_TASKS, "StepScaleAcrossAssignedTasks"},
            {SPEC_MCLUSTER_UP, "MClusterUp"},                 {SPEC_FAIRSHARE_TABLE_NAME, "table_name"},
        };
        noted.assign(std::begin(base), std::end(base));
    }
};
Registry& registry() {
    static Registry r;
    return r;
}
}  // namespace

const char* specification_name(GN_Specification id) {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    r.enter();
    auto it = r.names.find(id);
    if (it != r.names.end()) return it->second;
    static thread_local char buf[32];
    std::snprintf(buf, sizeof buf, "Unknown(%d)", id);
    return buf;
}

void register_specification_name(GN_Specification id, const char* name) {
    if (!name) return;
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    r.noted.emplace_back(id, name);
}

GN_Specification specification_id(const char* name) {
    if (!name) return -1;
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    r.enter();
    auto it = r.ids.find(Registry::lower(name));
    return it == r.ids.end() ? -1 : it->second;
}

// Default texts of catalogue set 31, numbers 3 and 4: a record asked for a field it does not
// have, or has no value for.
const char* const FIELD_NOT_RECOGNIZED_TEXT = "%1$s: %2$s does not recognize field %3$s(%4$ld)\n";
const char* const FIELD_NULL_ELEMENT_TEXT =
    "%1$s: 2539-568 %2$s is returning a NULL element for field %3$s(%4$ld)\n";

void log_field_not_recognized(const char* fn, GN_Specification id) {
    dprintfx(0x20082, 31, 3, FIELD_NOT_RECOGNIZED_TEXT, dprintf_command(), fn, specification_name(id),
             static_cast<long>(id));
}

void log_field_null_element(const char* fn, GN_Specification id) {
    dprintfx(0x20082, 31, 4, FIELD_NULL_ELEMENT_TEXT, dprintf_command(), fn, specification_name(id),
             static_cast<long>(id));
}
