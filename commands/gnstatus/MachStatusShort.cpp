/*
 * Fills one row record per machine and prints it as the ten-column standard listing.
 * CreateMachStatusShort copies what it needs out of the GnMachine, so that printing works from the
 * row alone; the resource and module texts are built by helpers that return malloc'd strings the
 * row takes over. Building the resource text also raises global footnote flags, which stay set
 * across machines. FreeMachStatusShort ends the life of a row, and CheckUserFormat stands apart,
 * checking category names against bits.
 */
#include "commands/gnstatus/MachStatusShort.h"

#include <cstdlib>

#include "commands/common/CommandRoutines.h"
#include "commands/common/DisplayRecord.h"
#include "commands/gnstatus/StatusColumns.h"
#include "job/CpuManager.h"
#include "job/GnMachine.h"
#include "job/GnMcm.h"
#include "job/GnResource.h"
#include "job/GnRunpolicy.h"
#include "job/McmManager.h"
#include "log/Printer.h"
#include "log/dprintf.h"
#include "util/cstr.h"

namespace {

// Each module of the MCM text on a line of its own behind this margin.
constexpr int kMcmMargin = 13;

// Frees the old copy before making the new one, so text must not point into field, and field must
// be null or malloc'd. Running out of memory is reported only for a non-null text, since a null
// one may rightly leave the field null.
void replaceText(char*& field, const char* text) {
    std::free(field);
    field = strdupx(text);
    if (text && !field) OutOfMemory();
}

int nonNegative(int v) { return v < 0 ? 0 : v; }

}  // namespace

char* ConsumableResourcesText(GnMachine* m, int limit) {
    SimpleVector<string> texts(0, 5);
    const RSetSupportType rset = m->get_rset_support_type();
    const bool ib = isMachineHasIBswitchAdapters(m) != 0;
    Vector<string> schedule_by(0, 5);
    if (schedule_by_resources_list)
        for (int i = 0; i < schedule_by_resources_list->size(); ++i)
            schedule_by.insert((*schedule_by_resources_list)[i]);
    UiLink<GnResource>* cursor = nullptr;
    for (GnResource* r = m->resourceList().getFirstResource(cursor); r; r = m->resourceList().getNextResource(cursor)) {
        string text;
        // With these two CPU-set kinds the amount comes from the CPU manager instead of display(),
        // so this entry raises no footnote flag.
        if ((rset == RSET_MCM_AFFINITY || rset == RSET_CONSUMABLE_CPUS) &&
            stricmp(r->name().c_str(), "ConsumableCpus") == 0) {
            text = r->name();
            if (m->cpuManager()) text += string(*m->cpuManager());
        } else {
            if (ib && stricmp(r->name().c_str(), "RDMA") == 0) continue;
            // The marks are bits and can combine: 0x5 raises both schedule_by_resources_flag1 and
            // resource_generated. The flags are set here and not cleared, so one marked resource
            // on one machine is enough for its footnote.
            const int marks = r->display(text, schedule_by, 1);
            if (marks & 0x1) schedule_by_resources_flag1 = 1;
            if (marks & 0x2) resources_from_startd = 1;
            if (marks & 0x4) resource_generated = 1;
        }
        // Compares the finished text rather than the name, so entries whose texts differ in any
        // way both stay.
        if (!texts.find(text)) texts.insert(text);
    }
    char* joined = VectorStringToChar4(texts, " ", limit);
    if (!joined) OutOfMemory();
    return joined;
}

namespace {

// The machine's modules, each module's text on its own line behind the margin. The default
// printer is out of use meanwhile, so that nothing the modules say reaches the listing.
char* mcmText(GnMachine* m) {
    // The handle keeps the current printer until it is put back below; a return between the two
    // calls would leave the command without a default printer.
    PrinterHandle saved = Printer::defPrinter();
    Printer::setDefPrinter(nullptr);
    string all;
    if (McmManager* mm = m->mcmManager()) {
        UiLink<GnMcm>* cursor = nullptr;
        for (GnMcm* mcm = mm->getFirstMCM(cursor); mcm; mcm = mm->getNextMCM(cursor)) {
            string text;
            mcm->to_string(text, 0);
            if (!all.empty()) all += "\n";
            all += string(std::string(kMcmMargin, ' ').c_str()) + text;
        }
    }
    Printer::setDefPrinter(saved.get());
    char* copy = strdupx(all.c_str());
    if (!copy) OutOfMemory();
    return copy;
}

}  // namespace

const char* ScheddStateText(int code) {
    switch (code) {
    case SCHEDD_AVAIL: return "Avail";
    case SCHEDD_DRAINED: return "Drained";
    case SCHEDD_DRAINING: return "Draining";
    case SCHEDD_FLUSHED: return "Flushed";
    case SCHEDD_FLUSHING: return "Flushing";
    case SCHEDD_DOWN: return "Down";
    default: return "Unknown";
    }
}

// The row has to be zeroed before its first use, because every text field is freed before it is
// set again. running_tasks is stored before the execution daemon's state is worked out, which
// depends on it.
void CreateMachStatusShort(GnMachine* m, MACH_STATUS_SHORT* row, string cluster_name) {
    replaceText(row->name, m->name().c_str());
    row->schedd_avail = m->schedd_state() == SCHEDD_DOWN ? 0 : 1;
    row->startd_avail = m->startd_state() == "Down" ? 0 : 1;
    replaceText(row->schedd_state, ScheddStateText(m->schedd_state()));
    row->jobs_in_queue = m->jobCount(GnMachine::TOTAL_JOBS);
    // Each count is raised to 0 on its own before adding, so pending -1, starting 2, running 3 and
    // remove-pending 0 give 5, not 4.
    row->active_jobs =
        nonNegative(m->jobCount(GnMachine::PENDING_JOBS)) + nonNegative(m->jobCount(GnMachine::STARTING_JOBS)) +
        nonNegative(m->jobCount(GnMachine::RUNNING_JOBS)) + nonNegative(m->jobCount(GnMachine::REMOVE_PENDING_JOBS));
    row->running_tasks = m->runningTasks();

    const char* startd = m->startd_state().c_str();
    if (m->startd_state() == "Drain") startd = row->running_tasks != 0 ? "Draining" : "Drained";
    replaceText(row->startd_state, startd);

    row->load_avg = m->get_load_average() < 0 ? 0.0 : m->get_load_average();
    row->keyboard_idle = m->get_keyboard_idle() > 9999 ? 9999 : m->get_keyboard_idle();
    replaceText(row->arch, m->get_architecture().c_str());
    replaceText(row->opsys, m->get_opsys().c_str());
    row->free_swap = m->get_swap_space();
    row->real_memory = m->get_real_memory();
    row->free_disk = m->get_disk();
    row->max_tasks = m->runpolicy() ? m->runpolicy()->get_max_tasks_per_machine() : -1;
    row->cpus = m->get_cpus();
    row->custom_metric = m->get_custom_metric();

    std::free(row->resources);
    row->resources = ConsumableResourcesText(m, W_option ? 0 : kResourcesLength);
    std::free(row->mcm);
    // The old text is already freed above, so storing null for the other machines also drops the
    // stale pointer.
    row->mcm = m->get_rset_support_type() == RSET_MCM_AFFINITY ? mcmText(m) : nullptr;
    replaceText(row->cluster_name, cluster_name.c_str());
}

void FreeMachStatusShort(MACH_STATUS_SHORT* row) {
    if (!row) return;
    for (char* text : {row->name, row->schedd_state, row->startd_state, row->arch, row->opsys, row->resources,
                       row->cluster_name, row->mcm})
        std::free(text);
    // The row itself is freed too, so it must come from malloc or calloc and not be an array
    // element or a local.
    std::free(row);
}

void DisplayShortFormat(int type, MACH_STATUS_SHORT* row) {
    if (type == 8) {
        if (row) resize_disp_rec(&dispRecs[0], row->name);
        return;
    }
    string line, cell;
    auto add = [&](int slot, const char* value, int right) {
        print_with_width(cell, &dispRecs[slot], value, right);
        if (slot > 0) line += " ";
        line += cell;
    };
    if (type == 1) {
        for (int slot = 0; slot <= 9; ++slot) {
            DISPLAY_RECORD* rec = &dispRecs[slot];
            const char* header = Printer::catgets(rec->msg_set, rec->msg_number, rec->header);
            resize_disp_rec(rec, header);
            add(slot, header, 0);
        }
    } else if (type == 4 && row) {
        string number;
        // The pointer refers to number, which the next call overwrites; each add() consumes the
        // value before count runs again.
        auto count = [&](int v) -> const char* {
            dprintfToBuf(number, 3, "%d", p_imax(v, 999999));
            return number.c_str();
        };
        add(0, row->name, 0);
        add(1, ShortenState(row->schedd_state), 0);
        add(2, count(row->jobs_in_queue), 1);
        add(3, count(row->active_jobs), 1);
        add(4, ShortenState(row->startd_state), 0);
        add(5, count(row->running_tasks), 1);
        string load;
        dprintfToBuf(load, 3, p_ndec(row->load_avg), p_dmax(row->load_avg, 99999));
        add(6, load.c_str(), 0);
        dprintfToBuf(number, 3, "%d", p_imax(row->keyboard_idle, 9999));
        add(7, number.c_str(), 1);
        add(8, row->arch, 0);
        add(9, row->opsys, 0);
    } else {
        return;
    }
    dprintfx(0x83, 15, 6, "%1$s\n", line.c_str());
}

int CheckUserFormat(char* name, int* chosen, int count, int* bit) {
    static const struct {
        const char* key;
        int bit;
    } kCategories[] = {
        {"n", 0x1},    {"sca", 0x2},    {"sta", 0x4},     {"scs", 0x8},    {"sts", 0x10},  {"inq", 0x20}, {"act", 0x40},
        {"r", 0x80},   {"l", 0x100},    {"i", 0x200},     {"o", 0x400},    {"a", 0x800},   {"v", 0x2000}, {"d", 0x8000},
        {"m", 0x4000}, {"mt", 0x10000}, {"cpu", 0x20000}, {"cm", 0x40000}, {"X", 0x80000},
    };
    for (const auto& c : kCategories) {
        // The bit is stored before the duplicate check, so a caller gets it with -2 too: "r" with
        // 0x80 among the chosen gives bit 0x80 and -2.
        if (strcmpx(name, c.key) != 0) continue;
        *bit = c.bit;
        for (int i = 0; i < count; ++i)
            if (chosen[i] == c.bit) return -2;
        return 0;
    }
    *bit = -1;
    return -1;
}
