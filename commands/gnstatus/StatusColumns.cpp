/*
 * Keeps the one column table that the listings of gnstatus print through, and decides how wide its
 * columns are. Data flows one way: the flag setters scan the finished rows, and
 * init_default_disp_recs then rebuilds dispRecs from the constant kColumns, taking the wide width
 * where a flag is set. Setting a flag therefore changes nothing until the table is rebuilt. The
 * command's other process-wide variables live here too, and the rest are small lookups,
 * comparisons and joins that leave the table alone.
 */
#include "commands/gnstatus/StatusColumns.h"

#include <cstdlib>
#include <cstring>

#include "commands/gnstatus/MachStatusShort.h"
#include "job/GnAdapter.h"
#include "job/GnMachine.h"
#include "log/dprintf.h"
#include "util/cstr.h"

const char* MyName = "gnstatus";
int Cmd_Debug = 0;
int W_option = 0;
string CentralManager;
char* activeCM = nullptr;
int negotiatorIntervalDisabled = 0;
int cluster_is_remote = 0;
Machine* MyMachine = nullptr;
SimpleVector<string>* schedule_by_resources_list = nullptr;
int schedule_by_resources_flag1 = 0;
int resources_from_startd = 0;
int resource_generated = 0;
int some_startd_is_down = 0;

DISPLAY_RECORD dispRecs[kDispRecs];
int ShortFormat_wide = 0;
int F_FORMAT_virt_mem_64 = 0;
int F_FORMAT_real_mem_64 = 0;
int F_FORMAT_exe_disk_64 = 0;
int F_FORMAT_load_avg_large = 0;
int F_resource_larger = 0;

void notAuthorized() {
    dprintfx(0x83, 1, 158, "%1$s: 2512-716 You are not authorized to issue the %2$s command.\n", MyName, MyName);
}

void notReceived(const char* host) {
    dprintfx(0x83, 15, 112,
             "%1$s: 2512-301 An error occurred while receiving data from the %2$s daemon on host %3$s.\n", MyName,
             "Gantr_negotiator", host ? host : "");
}

namespace {

constexpr int64_t k2to31 = int64_t(1) << 31;

// One default column. The flag is held by address, not by value, so the table can stay constant
// while init_default_disp_recs reads the flag's current state.
struct Column {
    const char* header;
    int number;
    int width;
    int wide;         // the width when its flag is set
    const int* flag;  // null: the width is fixed
};

// The position here is the slot number in dispRecs, so an entry inserted in the middle shifts the
// ones after it. Headers repeat with widths of their own: Run is slot 5 (3 or 6 wide), slot 14 (3)
// and slot 27 (7).
const Column kColumns[] = {
    {"Name", 213, 25, 25, nullptr},
    {"Schedd", 214, 6, 6, nullptr},
    {"InQ", 215, 4, 6, &ShortFormat_wide},
    {"Act", 216, 3, 6, &ShortFormat_wide},
    {"Startd", 217, 6, 6, nullptr},
    {"Run", 218, 3, 6, &ShortFormat_wide},
    {"LdAvg", 219, 5, 5, nullptr},
    {"Idle", 220, 4, 4, nullptr},
    {"Arch", 221, 9, 9, nullptr},
    {"OpSys", 222, 9, 9, nullptr},
    {"Name", 213, 12, 12, nullptr},
    {"Base Partitions", 223, 13, 13, nullptr},
    {"c-nodes", 224, 10, 10, nullptr},
    {"InQ", 215, 3, 3, nullptr},
    {"Run", 218, 3, 3, nullptr},
    {"Machine", 225, 30, 30, nullptr},
    {"Consumable Resource(Available, Total)", 226, -49, -49, nullptr},
    {"Floating Resource", 228, 30, 30, nullptr},
    {"Available", 229, 13, 20, &F_resource_larger},
    {"Total", 230, 13, 20, &F_resource_larger},
    {"Name", 56, 25, 25, nullptr},
    {"ScA", 57, 4, 4, nullptr},
    {"StA", 58, 4, 4, nullptr},
    {"Schedd", 59, 8, 8, nullptr},
    {"Startd", 60, 8, 8, nullptr},
    {"InQ", 61, 7, 7, nullptr},
    {"Act", 62, 7, 7, nullptr},
    {"Run", 63, 7, 7, nullptr},
    {"LdAvg", 64, 7, 11, &F_FORMAT_load_avg_large},
    {"Idle", 65, 5, 5, nullptr},
    {"OpSys", 66, 8, 8, nullptr},
    {"Arch", 67, 8, 8, nullptr},
    {"FreeVMemory", 68, 12, 20, &F_FORMAT_virt_mem_64},
    {"Memory", 69, 12, 20, &F_FORMAT_real_mem_64},
    {"FreeDisk", 70, 12, 20, &F_FORMAT_exe_disk_64},
    {"MaxT", 71, 5, 5, nullptr},
    {"Cpus", 72, 5, 5, nullptr},
    {"CustMetric", 73, 12, 12, nullptr},
    {"ClusterName", 149, 12, 12, nullptr},
};
// init_default_disp_recs writes one slot per entry without a bounds check, so the table must not
// outgrow kDispRecs.
static_assert(sizeof kColumns / sizeof kColumns[0] == 39, "39 column slots");

bool haveRows(MACH_STATUS_SHORT** rows, int count) { return count > 0 && rows && rows[0]; }

// One sort key of Name_Comp: decides only when both texts are there (an empty text is none)
// and differ.
int keyOrder(const char* a, const char* b) { return a && b && *a && *b ? strcmpx(a, b) : 0; }

bool adapterOfType(GnMachine* machine, GN_Type a, GN_Type b) {
    if (!machine) return false;
    UiList<GnAdapter>& adapters = machine->adapterList();
    UiLink<GnAdapter>* cursor = nullptr;
    for (GnAdapter* ad = adapters.next(cursor); ad; ad = adapters.next(cursor))
        if (ad->isType(a) || ad->isType(b)) return true;
    return false;
}

}  // namespace

void init_default_disp_recs() {
    for (int i = 0; i < kDispRecs; ++i) set_disp_rec(&dispRecs[i], nullptr, 0, 0, 0);
    int slot = 0;
    for (const Column& c : kColumns)
        set_disp_rec(&dispRecs[slot++], c.header, 15, c.number, c.flag && *c.flag ? c.wide : c.width);
}

void Set_ShortFormat_Flags(MACH_STATUS_SHORT** rows, int count) {
    if (!haveRows(rows, count)) return;
    // The limits are what the narrow columns hold: InQ has 4 places, so 10000 is the first count
    // to need more, while Act and Run have 3 and overflow at 1000. One such row widens all three
    // columns.
    for (int i = 0; i < count && rows[i]; ++i)
        if (rows[i]->jobs_in_queue > 9999 || rows[i]->active_jobs >= 1000 || rows[i]->running_tasks >= 1000)
            ShortFormat_wide = 1;
}

void Set_F_FORMAT_Flags(MACH_STATUS_SHORT** rows, int count) {
    if (!haveRows(rows, count)) return;
    // Each flag is raised on its own, and one row is enough: a memory of 2147483647 leaves the
    // Memory column at 12, while 2147483648 makes it 20 at the next rebuild.
    for (int i = 0; i < count && rows[i]; ++i) {
        const MACH_STATUS_SHORT* r = rows[i];
        if (r->free_swap >= k2to31) F_FORMAT_virt_mem_64 = 1;
        if (r->real_memory >= k2to31) F_FORMAT_real_mem_64 = 1;
        if (r->free_disk >= k2to31) F_FORMAT_exe_disk_64 = 1;
        if (r->load_avg > 999.99 || r->load_avg < -999.99) F_FORMAT_load_avg_large = 1;
    }
}

const char* p_ndec(double x) {
    // The cut-offs lie just under the round number so that rounding does not add a character:
    // 99.996 as "%.2f" would print 100.00, six characters, but as "%.1f" it prints 100.0. Negative
    // values take the first format.
    if (x < 99.99) return "%.2f";
    if (x < 999.9) return "%.1f";
    return "%.0f";
}

int64_t z_imax64(int64_t value, int64_t cap) { return value < 0 ? -1 : (value < cap ? value : cap); }

const char* ShortenState(const char* state) {
    // Whole words are matched, so Drained and Draining stay apart. The result points into static
    // storage and must not be freed.
    static const char* const kStates[][2] = {
        {"Avail", "Avail"},     {"Running", "Run"},        {"Busy", "Busy"},     {"Suspend", "Suspnd"},
        {"Killed", "Kill"},     {"Checkpointing", "Ckpt"}, {"Idle", "Idle"},     {"Down", "Down"},
        {"None", "None"},       {"Flush", "Flush"},        {"Drained", "Drned"}, {"Draining", "Drning"},
        {"Reserved", "Resrvd"},
    };
    // The backslashes keep the question marks from being read as a trigraph.
    if (!state) return "(?\?\?)";
    for (const auto& s : kStates)
        if (stricmp(state, s[0]) == 0) return s[1];
    return "(?\?\?)";
}

int Name_Comp(const void* a, const void* b) {
    const MACH_STATUS_SHORT* x = *static_cast<MACH_STATUS_SHORT* const*>(a);
    const MACH_STATUS_SHORT* y = *static_cast<MACH_STATUS_SHORT* const*>(b);
    if (int c = keyOrder(x->arch, y->arch)) return c;
    if (int c = keyOrder(x->opsys, y->opsys)) return c;
    return keyOrder(x->name, y->name);
}

int Comp_CLUSTER_RES(const void* a, const void* b) {
    const char* x = *static_cast<const char* const*>(a);
    const char* y = *static_cast<const char* const*>(b);
    return x && y ? strcmpx(x, y) : 0;
}

int CmpNoCase(const string& a, const string& b) { return stricmp(a.c_str(), b.c_str()); }

char* VectorStringToChar3(SimpleVector<string>* list, int one_per_line) {
    if (!list) return nullptr;
    constexpr size_t kLimit = 8190;
    std::string out;
    for (int i = 0; i < list->size(); ++i) {
        // The separator is part of the piece, so its 23 characters count against the limit as
        // well.
        std::string piece = i == 0 ? std::string() : (one_per_line ? "\n" + std::string(22, ' ') : std::string());
        piece += (*list)[i].str();
        // With 8180 characters joined, a piece of 10 still fits and one of 11 ends the loop;
        // shorter texts after it are not tried.
        if (out.size() + piece.size() > kLimit) {
            if (Cmd_Debug) {
                dprintfx(3, "Warning: buffer size of 8192 bytes exceeded. The following string will be truncated.\n");
                dprintfx(3, "%s\n", out.c_str());
            }
            break;
        }
        out += piece;
    }
    return strdupx(out.c_str());
}

int isMachineHasIBswitchAdapters(GnMachine* machine) {
    return adapterOfType(machine, GN_ADAPTER_144, GN_ADAPTER_145) ? 1 : 0;
}

int MachineHasAggregateAdapter(GnMachine* machine) {
    return adapterOfType(machine, GN_ADAPTER_95, GN_ADAPTER_95) ? 1 : 0;
}
