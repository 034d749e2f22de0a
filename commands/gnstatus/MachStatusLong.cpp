/*
 * Builds and prints the long listings of a machine and of its adapters. CreateMachStatusLong
 * copies values from the machine, its run policy and the cluster into a flat record that owns its
 * texts; DisplayLongFormat prints the record and FreeMachStatusLong empties it. The adapter record
 * goes through the same three steps. Filling a field frees its old text first, so a record must be
 * zeroed before its first use, and may then be filled again. The display functions print a
 * separator line when given a null record.
 */
#include "commands/gnstatus/MachStatusLong.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <list>
#include <variant>

#include "commands/common/CommandRoutines.h"
#include "commands/gnstatus/MachStatusShort.h"
#include "commands/gnstatus/StatusColumns.h"
#include "config/Expr.h"
#include "config/GnCluster.h"
#include "job/GnAdapter.h"
#include "job/GnAggregateAdapter.h"
#include "job/GnMachine.h"
#include "job/GnMcm.h"
#include "job/GnRunclass.h"
#include "job/GnRunpolicy.h"
#include "job/GnSwitchAdapter.h"
#include "job/McmManager.h"
#include "job/RSetReq.h"
#include "log/Printer.h"
#include "log/dprintf.h"
#include "util/ByteFormat.h"
#include "util/cstr.h"

namespace {

// Continuation lines of multi-line values start under the value column.
constexpr int kValueColumn = 22;
const char* const kSeparator = "===============================================================================\n";

// Stores a copy of text, or null for a null text; only a failed copy of a real text ends in
// OutOfMemory. The old value is freed first, so text must not point into the field being replaced.
void replaceText(char*& field, const char* text) {
    std::free(field);
    field = strdupx(text);
    if (text && !field) OutOfMemory();
}

// Takes ownership without copying, so text must be something free can release. A null text just
// clears the field.
void takeText(char*& field, char* text) {
    std::free(field);
    field = text;
}

// A text of an expression of the run policy: null when absent.
void policyText(char*& field, GnRunpolicy* p, const string GnRunpolicy::*member) {
    replaceText(field, p && !(p->*member).empty() ? (p->*member).c_str() : nullptr);
}

// The formatted expression is handed over, not copied; a missing expression leaves the field null,
// which prints as empty.
void expressionText(char*& field, const Expr* e) { takeText(field, e ? FormatExpression2(e) : nullptr); }

const char* text(const char* s) { return s ? s : ""; }

// A state other than these four, an unknown one included, counts as offering work.
bool startdOffersWork(const string& state) {
    return state != "Down" && state != "Suspend" && state != "Drain" && state != "Flush";
}

// The class lists and the running steps of the machine's run policy.
void classLists(GnMachine* m, MACH_STATUS_LONG* r) {
    // Works in two passes over the classes: the first sums the starters in use, which the second
    // needs to know how many are free. Without a run policy the five lists become empty strings,
    // not null.
    string configured, available, draining, drained, steps;
    GnRunpolicy* p = m->runpolicy();
    if (p) {
        // A negative limit means no limit here, so it becomes INT_MAX and never wins the
        // comparisons below against an int maximum.
        const int64_t starters = p->maxStarters < 0 ? INT_MAX : p->maxStarters;
        // With job execution off this caps the counts at 0, and a class with a count of 0 is left
        // out of the configured list.
        const int64_t execution = m->jobExecution() != 0 ? INT_MAX : 0;
        const SimpleVector<GnRunclass*>& classes = p->runclasses();
        int64_t in_use = 0;
        for (int i = 0; i < classes.size(); ++i) {
            const GnRunclass* c = classes[i];
            if (!c) continue;
            in_use += c->inUse;
            // The smallest of the three limits is shown: with job execution on, 4 starters and a
            // class maximum of 6, the entry is the class name and "(4)".
            int64_t n = execution < c->maximum ? execution : c->maximum;
            if (starters < n) n = starters;
            if (n != 0) configured += c->className + "(" + string(static_cast<long long>(n)) + ") ";
        }
        // Stays 0 unless the machine runs jobs and its state offers work. More starters in use
        // than the limit also gives 0, not a negative count.
        int64_t free_starters = 0;
        if (m->jobExecution() != 0 && startdOffersWork(m->startd_state())) {
            free_starters = starters - in_use;
            if (free_starters < 0) free_starters = 0;
        }
        // Step names already listed; a step that runs under two classes is shown once.
        Vector<string> seen(0, 5);
        for (int i = 0; i < classes.size(); ++i) {
            const GnRunclass* c = classes[i];
            if (!c) continue;
            // A class that is not drained shows its free places. A drained one goes to the
            // draining list while starters are in use and to the drained list otherwise, but to
            // neither when the machine is "Down".
            if (!c->isDrained()) {
                int64_t spare = static_cast<int64_t>(c->maximum) - c->inUse;
                if (spare < 0) spare = 0;
                // Free starters are not shared out between classes. With 4 starters and 3 in use,
                // one is free, and two classes with spare places both show "(1)", though only one
                // more can start.
                const int64_t n = free_starters < spare ? free_starters : spare;
                if (n != 0) available += c->className + "(" + string(static_cast<long long>(n)) + ") ";
            } else if (m->startd_state() != "Down") {
                (c->inUse != 0 ? draining : drained) += c->className + " ";
            }
            // Runs for drained classes too, and whatever the state of the machine, since their
            // steps still count as running.
            for (int s = 0; s < c->runningSteps.size(); ++s) {
                if (seen.find(c->runningSteps[s])) continue;
                seen.insert(c->runningSteps[s]);
                if (!steps.empty()) steps += " ";
                steps += c->runningSteps[s];
            }
        }
    }
    replaceText(r->configured_classes, configured.c_str());
    replaceText(r->available_classes, available.c_str());
    replaceText(r->draining_classes, draining.c_str());
    replaceText(r->drained_classes, drained.c_str());
    replaceText(r->running_steps, steps.c_str());
}

// The machine's modules, one description a line, each continuation line under the value
// column. Nothing the modules print reaches the listing.
char* mcmsText(GnMachine* m) {
    // Keeps the current default printer so that it can be put back below. A return added between
    // the two setDefPrinter calls would leave the program without a default printer.
    PrinterHandle saved = Printer::defPrinter();
    Printer::setDefPrinter(nullptr);
    string all;
    if (McmManager* mm = m->mcmManager()) {
        // A null cursor starts the walk; the manager moves it on with each call.
        UiLink<GnMcm>* cursor = nullptr;
        for (GnMcm* mcm = mm->getFirstMCM(cursor); mcm; mcm = mm->getNextMCM(cursor)) {
            string one;
            mcm->to_string(one, 0);
            if (!all.empty()) all += "\n";
            all += one;
        }
    }
    Printer::setDefPrinter(saved.get());
    // The margin is 22, the length of a label padded to 20 characters and "= ".
    all.marginLines(kValueColumn);
    all.strip();
    char* copy = strdupx(all.c_str());
    if (!copy) OutOfMemory();
    return copy;
}

// The descriptions of the machine's adapters, each once, one a line under the value column.
char* adapterText(GnMachine* m) {
    // Duplicates are found by comparing the whole description, so two adapters with the same text
    // give one line. The caller owns the joined text.
    SimpleVector<string> lines(0, 5);
    UiLink<GnAdapter>* cursor = nullptr;
    for (GnAdapter* a = m->adapterList().next(cursor); a; a = m->adapterList().next(cursor)) {
        string line;
        a->to_string(line);
        if (!lines.find(line)) lines.insert(line);
    }
    char* joined = VectorStringToChar3(&lines, 1);
    if (!joined) OutOfMemory();
    return joined;
}

// Puts after behind each item, the last included: "a" and "b" with a space give "a b " with a
// space at the end. An empty list gives an empty string.
template <class V>
string joined(const V& list, const char* after) {
    string out;
    for (int i = 0; i < list.size(); ++i) {
        out += string(list[i]);
        out += after;
    }
    return out;
}

// The default-enabled state reads the same as the enabled one; a value outside the three named
// ones is "Not Supported".
const char* smtText(SmtStateType s) {
    switch (s) {
    case SMT_DISABLED: return "Disabled";
    case SMT_ENABLED:
    case SMT_ENABLED_BY_DEFAULT: return "Enabled";
    default: return "Not Supported";
    }
}

int64_t nonNegative(int64_t v) { return v < 0 ? 0 : v; }

// "<n> <unit>", n taken as 0 when negative if so asked.
string amount(int64_t n, const char* unit, bool clamp) {
    string out(static_cast<long long>(clamp ? nonNegative(n) : n));
    out += " ";
    out += unit;
    return out;
}

string bytes(int64_t n) {
    string out;
    return AbbreviatedByteFormat2(out, n);
}

// The string is made while buf still exists, so the caller gets a value of its own.
string timeText(int t) {
    char buf[256];
    return string(NLS_Time_r(buf, static_cast<time_t>(t)));
}

// One line of the listing: its catalogue number (0: plain output) and default text, and the
// value it prints.
struct LongLine {
    // A negative number marks a line that DisplayLongFormat leaves out.
    int number;
    const char* format;
    // A text here is only pointed to, so its owner must outlive the line.
    std::variant<const char*, int, long long, double> value;
};

void printLine(const LongLine& l) {
    // The lambda is called with the type the variant holds, and that type goes straight to the
    // format. The two must agree: %s for a text, %d for an int, %lld for a long long and %f for a
    // double.
    std::visit(
        [&](auto v) {
            if (l.number == 0)
                dprintfx(1, l.format, v);
            else
                dprintfx(0x83, 15, l.number, l.format, v);
        },
        l.value);
}

}  // namespace

// Replaces the shared list, so a pointer to the old one is no longer valid afterwards. A null
// cluster leaves an empty list, not a null pointer.
void GetScheduleByResourcesList(GnCluster* cluster) {
    delete schedule_by_resources_list;
    schedule_by_resources_list = new SimpleVector<string>(0, 5);
    if (!cluster) return;
    for (int i = 0; i < cluster->consumable_resources.size(); ++i)
        schedule_by_resources_list->insert(cluster->consumable_resources[i]);
}

// Writes one "network:flag" pair for each network, in the order first met. Two adapters on network
// 5, of which one has a port in state 1, and one on network 7 with none give "5:1,7:0". A null
// machine leaves out as it was.
void MachineConnectivityInfo(GnMachine* m, string& out) {
    if (!m) return;
    std::list<GnAdapter*> candidates;
    // A machine with aggregate adapters is judged by their member adapters alone; otherwise its
    // own adapter list is used.
    if (MachineHasAggregateAdapter(m)) {
        for (GnAggregateAdapter* ag : m->aggregateAdapters()) {
            UiLink<GnSwitchAdapter>* cursor = nullptr;
            for (GnSwitchAdapter* a = ag->components().next(cursor); a; a = ag->components().next(cursor))
                candidates.push_back(a);
        }
    } else {
        UiLink<GnAdapter>* cursor = nullptr;
        for (GnAdapter* a = m->adapterList().next(cursor); a; a = m->adapterList().next(cursor))
            candidates.push_back(a);
    }
    SimpleVector<GNSTATUS_MACH_CONN*> entries(0, 5);
    for (GnAdapter* a : candidates) {
        // Keeps adapters of type GN_ADAPTER_67, except those that are GN_ADAPTER_70 as well.
        if (!a->isType(GN_ADAPTER_67) || a->isType(GN_ADAPTER_70)) continue;
        auto* sw = dynamic_cast<GnSwitchAdapter*>(a);
        // Adapters that are not switch adapters share the id 0 and so end up in one entry.
        const unsigned long long id = sw ? sw->networkId() : 0;
        int connected = 0;
        // One port in state 1 is enough to count the adapter as connected.
        for (int p = 0; p < a->portStates().size(); ++p)
            if (a->portStates()[p] == 1) {
                connected = 1;
                break;
            }
        GNSTATUS_MACH_CONN* known = nullptr;
        for (int i = 0; i < entries.size() && !known; ++i)
            if (entries[i]->network_id == id) known = entries[i];
        if (known) {
            // The flag only rises from 0 to 1, so a later unconnected adapter cannot undo an
            // earlier connected one.
            if (connected) known->connected = 1;
            continue;
        }
        // The vector holds bare pointers; the entry is released in the output loop below, once its
        // text is made.
        auto* e = static_cast<GNSTATUS_MACH_CONN*>(std::malloc(sizeof(GNSTATUS_MACH_CONN)));
        if (!e) OutOfMemory();
        e->network_id = id;
        e->connected = connected;
        entries.insert(e);
    }
    out = string();
    for (int i = 0; i < entries.size(); ++i) {
        string one;
        dprintfToBuf(one, 3, "%llu:%d", entries[i]->network_id, entries[i]->connected);
        if (i) out += ",";
        out += one;
        std::free(entries[i]);
    }
}

// The machine must not be null, as it is read at once. The run policy and the cluster may be
// missing; fields taken from them then become null, 0 or empty.
void CreateMachStatusLong(GnMachine* m, MACH_STATUS_LONG* r, string, GnCluster* cluster) {
    replaceText(r->name, m->name().c_str());
    replaceText(r->machine, m->name().c_str());
    r->schedd_avail = m->schedd_state() == SCHEDD_DOWN ? 0 : 1;
    r->startd_avail = m->startd_state() == "Down" ? 0 : 1;
    replaceText(r->schedd_state, ScheddStateText(m->schedd_state()));
    // Must be set before the state text below, which depends on it.
    r->running_tasks = m->runningTasks();
    const char* state = m->startd_state().c_str();
    // "Drain" is not shown as such: it reads "Draining" while tasks still run and "Drained" when
    // there are none.
    if (m->startd_state() == "Drain") state = r->running_tasks != 0 ? "Draining" : "Drained";
    replaceText(r->state, state);
    replaceText(r->arch, m->get_architecture().c_str());
    replaceText(r->opsys, m->get_opsys().c_str());

    GnRunpolicy* p = m->runpolicy();
    policyText(r->start_expr, p, &GnRunpolicy::startExpr);
    policyText(r->suspend_expr, p, &GnRunpolicy::suspendExpr);
    policyText(r->continue_expr, p, &GnRunpolicy::continueExpr);
    policyText(r->vacate_expr, p, &GnRunpolicy::vacateExpr);
    policyText(r->kill_expr, p, &GnRunpolicy::killExpr);
    policyText(r->machine_mode, p, &GnRunpolicy::machineMode);
    expressionText(r->machprio, cluster ? cluster->machprio : nullptr);
    expressionText(r->sysprio, cluster ? cluster->sysprio : nullptr);

    r->virtual_memory = m->get_swap_space();
    r->memory = m->get_real_memory();
    r->total_memory = m->get_total_real_memory();
    r->entered_current_state = m->get_startd_enteredstate();
    r->disk = m->get_disk();
    r->tmp = m->get_tmp();
    // Capped for the listing: an idle time of 12000 is stored as 9999.
    r->keyboard_idle = m->get_keyboard_idle() > 9999 ? 9999 : m->get_keyboard_idle();
    // A negative load average is stored as 0.
    r->load_avg = m->get_load_average() < 0 ? 0.0 : m->get_load_average();
    r->free_real_memory = m->get_free_real_memory();
    r->pages_freed = m->get_pages_freed();
    r->pages_scanned = m->get_pages_scanned();
    r->pages_paged_in = m->get_pages_paged_in();
    r->pages_paged_out = m->get_pages_paged_out();
    r->large_page_size = m->get_large_page_size();
    r->large_page_count = m->get_large_page_count();
    r->free_large_page_count = m->get_large_page_free();

    replaceText(r->pool, joined(m->get_pool_list(), " ").c_str());
    // The text is handed over to the record, so it is not copied again and is freed with the other
    // fields.
    takeText(r->resources, ConsumableResourcesText(m, kResourcesLength));
    const RSetSupportType rset = m->get_rset_support_type();
    replaceText(r->rset_support, enum_to_string(rset));
    // The modules are described only under RSET_MCM_AFFINITY. In other cases the null also
    // releases a text left from an earlier fill.
    takeText(r->mcms, rset == RSET_MCM_AFFINITY ? mcmsText(m) : nullptr);
    takeText(r->adapter, adapterText(m));
    string connectivity;
    MachineConnectivityInfo(m, connectivity);
    replaceText(r->fabric_connectivity, connectivity.c_str());
    replaceText(r->feature, joined(m->get_feature_list(), " ").c_str());

    r->max_starters = p ? p->maxStarters : 0;
    // A negative limit is stored as INT_MAX, while a machine without a run policy gets 0.
    r->max_dstg_starters = p ? (p->dstgMaxStarters < 0 ? INT_MAX : p->dstgMaxStarters) : 0;
    r->prestarted_starters = p ? p->prestartedStarters : 0;
    classLists(m, r);

    // Relies on startd_avail set above; for a machine that is "Down" the time is 0.
    r->config_time_stamp = r->startd_avail == 1 ? m->get_startd_configtime() : 0;
    r->cpus = m->get_cpus();
    r->speed = m->get_machine_speed();
    replaceText(r->subnet, m->get_subnet().c_str());
    r->master_priority = m->masterPriority() != 0 ? 1.0 : 0.0;
    r->custom_metric = m->get_custom_metric();
    r->running = m->jobCount(GnMachine::RUNNING_JOBS);
    r->pending = m->jobCount(GnMachine::PENDING_JOBS);
    r->starting = m->jobCount(GnMachine::STARTING_JOBS);
    r->idle = m->jobCount(GnMachine::IDLE_JOBS);
    r->unexpanded = m->jobCount(GnMachine::UNEXPANDED_JOBS);
    r->held = m->jobCount(GnMachine::HELD_JOBS);
    r->removed = m->jobCount(GnMachine::REMOVED_JOBS);
    r->remove_pending = m->jobCount(GnMachine::REMOVE_PENDING_JOBS);
    r->completed = m->jobCount(GnMachine::COMPLETED_JOBS);
    r->total = m->jobCount(GnMachine::TOTAL_JOBS);
    r->time_stamp = m->last_status_time();

    string reservations;
    Vector<string>& ids = m->get_reservation_list();
    // The space goes before each id but the first, so unlike the lists made by joined this one has
    // no space at its end.
    for (int i = 0; i < ids.size(); ++i) reservations += (i ? " " : "") + ids[i];
    replaceText(r->reservations, reservations.c_str());
    r->reservation_permitted = m->get_reservation_permitted();
    replaceText(r->smt, smtText(m->get_smt_state()));
}

// The list must name each text field that CreateMachStatusLong fills. A field left out would leak,
// because the memset below clears its pointer.
void FreeMachStatusLong(MACH_STATUS_LONG* r) {
    if (!r) return;
    for (char* t : {r->name,          r->state,         r->opsys,
                    r->arch,          r->machine,       r->start_expr,
                    r->suspend_expr,  r->continue_expr, r->vacate_expr,
                    r->kill_expr,     r->machine_mode,  r->machprio,
                    r->sysprio,       r->configured_classes, r->available_classes,
                    r->draining_classes, r->drained_classes, r->pool,
                    r->fabric_connectivity, r->adapter, r->feature,
                    r->resources,     r->mcms,          r->rset_support,
                    r->subnet,        r->schedd_state,  r->running_steps,
                    r->reservations,  r->smt})
        std::free(t);
    // Zeroed, so the record can be filled or freed again. The record's own memory stays with the
    // caller.
    std::memset(static_cast<void*>(r), 0, sizeof *r);
}

void DisplayLongFormat(MACH_STATUS_LONG* r) {
    if (!r) {
        dprintfx(0x83, 15, 74, kSeparator);
        return;
    }
    // These strings are named locals because the table below keeps only pointers to their text.
    // Virtual, total and real memory show a negative amount as 0; disk, tmp and free real memory
    // show it as it is.
    const string vmem = amount(r->virtual_memory, "kb", true), disk = amount(r->disk, "kb", false),
                 tmp = amount(r->tmp, "kb", false), total = amount(r->total_memory, "mb", true),
                 memory = amount(r->memory, "mb", true), free_real = amount(r->free_real_memory, "mb", false);
    // An unknown page size, stored as a negative number, counts as 0, so both products below are 0
    // while the size itself reads "undefined". A size of 16 with 4 pages gives 64 for the page
    // memory.
    const int64_t page = nonNegative(r->large_page_size);
    const string page_size = r->large_page_size <= 0 ? string("undefined") : bytes(r->large_page_size),
                 page_memory = bytes(page * nonNegative(r->large_page_count)),
                 page_free = bytes(page * nonNegative(r->free_large_page_count));
    const string config_time = timeText(r->config_time_stamp), entered = timeText(r->entered_current_state),
                 stamp = timeText(r->time_stamp);
    // Compares the text stored from enum_to_string, so the test needs only the record and not the
    // machine.
    const bool with_mcms = strcmpx(r->rset_support, "RSET_MCM_AFFINITY") == 0;

    // The order of the entries is the order of the listing. The casts to long long match the %lld
    // of their formats, and the Mcms entry gets -1 when the modules do not apply.
    const LongLine lines[] = {
        {8, "Name                = %1$s\n", text(r->name)},
        {9, "Machine             = %1$s\n", text(r->machine)},
        {10, "Arch                = %1$s\n", text(r->arch)},
        {11, "OpSys               = %1$s\n", text(r->opsys)},
        {12, "SYSPRIO             = %1$s\n", text(r->sysprio)},
        {13, "MACHPRIO            = %1$s\n", text(r->machprio)},
        {116, "VirtualMemory       = %1$s\n", vmem.c_str()},
        {117, "Disk                = %1$s\n", disk.c_str()},
        {16, "KeyboardIdle        = %1$d\n", r->keyboard_idle},
        {118, "Tmp                 = %1$s\n", tmp.c_str()},
        {18, "LoadAvg             = %1$f\n", r->load_avg},
        {19, "ConfiguredClasses   = %1$s\n", text(r->configured_classes)},
        {20, "AvailableClasses    = %1$s\n", text(r->available_classes)},
        {21, "DrainingClasses     = %1$s\n", text(r->draining_classes)},
        {22, "DrainedClasses      = %1$s\n", text(r->drained_classes)},
        {23, "Pool                = %1$s\n", text(r->pool)},
        {92, "FabricConnectivity  = %1$s\n", text(r->fabric_connectivity)},
        {24, "Adapter             = %1$s\n", text(r->adapter)},
        {25, "Feature             = %1$s\n", text(r->feature)},
        {26, "Max_Starters        = %1$d\n", r->max_starters},
        {245, "Max_Dstg_Starters   = %1$d\n", r->max_dstg_starters},
        {131, "Prestarted_Starters = %1$d\n", r->prestarted_starters},
        {130, "Total Memory        = %1$s\n", total.c_str()},
        {119, "Memory              = %1$s\n", memory.c_str()},
        {120, "FreeRealMemory      = %1$s\n", free_real.c_str()},
        {127, "LargePageSize       = %1$s\n", page_size.c_str()},
        {128, "LargePageMemory     = %1$s\n", page_memory.c_str()},
        {129, "FreeLargePageMemory = %1$s\n", page_free.c_str()},
        {121, "PagesFreed          = %1$lld\n", static_cast<long long>(r->pages_freed)},
        {122, "PagesScanned        = %1$lld\n", static_cast<long long>(r->pages_scanned)},
        {123, "PagesPagedIn        = %1$lld\n", static_cast<long long>(r->pages_paged_in)},
        {124, "PagesPagedOut       = %1$lld\n", static_cast<long long>(r->pages_paged_out)},
        {98, "ConsumableResources = %1$s\n", text(r->resources)},
        {28, "ConfigTimeStamp     = %1$s\n", config_time.c_str()},
        {29, "Cpus                = %1$d\n", r->cpus},
        {0, "RSetSupportType     = %s\n", text(r->rset_support)},
        {with_mcms ? 0 : -1, "Mcms                = %s\n", text(r->mcms)},
        {30, "Speed               = %1$f\n", r->speed},
        {31, "Subnet              = %1$s\n", text(r->subnet)},
        {32, "MasterMachPriority  = %1$f\n", r->master_priority},
        {33, "CustomMetric        = %1$d\n", r->custom_metric},
        {34, "StartdAvail         = %1$d\n", r->startd_avail},
        {35, "State               = %1$s\n", text(r->state)},
        {36, "EnteredCurrentState = %1$s\n", entered.c_str()},
        {37, "START               = %1$s\n", text(r->start_expr)},
        {38, "SUSPEND             = %1$s\n", text(r->suspend_expr)},
        {39, "CONTINUE            = %1$s\n", text(r->continue_expr)},
        {40, "VACATE              = %1$s\n", text(r->vacate_expr)},
        {41, "KILL                = %1$s\n", text(r->kill_expr)},
        {82, "Machine Mode        = %1$s\n", text(r->machine_mode)},
        {231, "Running Tasks       = %1$d\n", r->running_tasks},
        {43, "ScheddAvail         = %1$d\n", r->schedd_avail},
        {44, "ScheddState         = %1$s\n", text(r->schedd_state)},
        {45, "ScheddRunning       = %1$d\n", r->running},
        {46, "Pending             = %1$d\n", r->pending},
        {47, "Starting            = %1$d\n", r->starting},
        {48, "Idle                = %1$d\n", r->idle},
        {49, "Unexpanded          = %1$d\n", r->unexpanded},
        {50, "Held                = %1$d\n", r->held},
        {51, "Removed             = %1$d\n", r->removed},
        {52, "RemovedPending      = %1$d\n", r->remove_pending},
        {53, "Completed           = %1$d\n", r->completed},
        {54, "TotalJobs           = %1$d\n", r->total},
        {132, "Running Steps       = %1$s\n", text(r->running_steps)},
        {133, "ReservationPermitted= %1$s\n", r->reservation_permitted ? "T" : "F"},
        {134, "Reservations        = %1$s\n", text(r->reservations)},
        {211, "SMT                 = %1$s\n", text(r->smt)},
        {55, "TimeStamp           = %1$s\n", stamp.c_str()},
    };
    for (const LongLine& l : lines)
        if (l.number >= 0) printLine(l);
}

// Builds one text block for each named adapter. An aggregate adapter's block also holds a line for
// each of its members, so they stay together below it.
void CreateAdapterStatusLong(GnMachine* m, ADAPTER_STATUS_LONG* r) {
    replaceText(r->name, m->name().c_str());
    SimpleVector<string> texts(0, 5);
    UiLink<GnAdapter>* cursor = nullptr;
    for (GnAdapter* a = m->adapterList().next(cursor); a; a = m->adapterList().next(cursor)) {
        // An adapter without a name is left out, its members too.
        if (a->adapterName().empty()) continue;
        string block, one;
        block = a->to_string(one);
        block += "\n";
        if (a->isType(GN_ADAPTER_95))
            if (auto* ag = dynamic_cast<GnAggregateAdapter*>(a)) {
                UiLink<GnSwitchAdapter>* member = nullptr;
                for (GnSwitchAdapter* s = ag->components().next(member); s; s = ag->components().next(member)) {
                    string line;
                    block += s->to_string(line);
                    block += "\n";
                }
            }
        // Whole blocks are compared, so two aggregates with the same description but different
        // members are both kept.
        if (!texts.find(block)) texts.insert(block);
    }
    char* all = VectorStringToChar3(&texts, 0);
    if (!all) OutOfMemory();
    takeText(r->adapters, all);
}

// Clears the pointers after freeing them, so a second call does no harm and the record can be
// filled again.
void FreeAdapterStatusLong(ADAPTER_STATUS_LONG* r) {
    if (!r) return;
    std::free(r->name);
    std::free(r->adapters);
    r->name = r->adapters = nullptr;
}

void DisplayAdapterLongFormat(ADAPTER_STATUS_LONG* r) {
    if (!r) {
        dprintfx(0x83, 15, 74, kSeparator);
        return;
    }
    dprintfx(1, "%s\n", text(r->name));
    // A null text and an empty one both count as no adapter. The texts are passed as arguments and
    // not as formats, so a percent sign in them prints as it is.
    if (r->adapters && *r->adapters)
        dprintfx(1, "%s\n", r->adapters);
    else
        dprintfx(0x83, 15, 250, "No adapter found\n\n");
}
