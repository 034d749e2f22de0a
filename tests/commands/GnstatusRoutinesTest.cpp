// gnstatus's column routines and its row record, built from machine objects.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "commands/gnstatus/MachStatusShort.h"
#include "commands/gnstatus/StatusColumns.h"
#include "job/GnMachine.h"
#include "job/GnResource.h"
#include "job/GnSwitchAdapter.h"

namespace {

// The widening and footnote flags are the run's: each case starts and ends with them clear.
class GnstatusRoutinesTest : public ::testing::Test {
protected:
    void SetUp() override { clearFlags(); }
    void TearDown() override { clearFlags(); }
    // These flags are global ints that outlive a case, and the Set_..._Flags functions leave a
    // raised one up. Without this reset a widened table from one case would change the widths the
    // next one expects.
    static void clearFlags() {
        for (int* f : {&ShortFormat_wide, &F_FORMAT_virt_mem_64, &F_FORMAT_real_mem_64, &F_FORMAT_exe_disk_64,
                       &F_FORMAT_load_avg_large, &F_resource_larger, &schedule_by_resources_flag1,
                       &resources_from_startd, &resource_generated, &W_option})
            *f = 0;
    }
};

// The zeroed block matters: CreateMachStatusShort replaces strings the row already holds, so a
// pointer must be either null or from malloc. The caller releases the row, with std::free while it
// holds no strings of its own, otherwise with FreeMachStatusShort.
MACH_STATUS_SHORT* newRow() { return static_cast<MACH_STATUS_SHORT*>(std::calloc(1, sizeof(MACH_STATUS_SHORT))); }

}  // namespace

TEST_F(GnstatusRoutinesTest, ShortStatesIgnoreCase) {
    const std::pair<const char*, const char*> cases[] = {
        {"Avail", "Avail"},     {"running", "Run"},        {"Busy", "Busy"},       {"SUSPEND", "Suspnd"},
        {"Killed", "Kill"},     {"Checkpointing", "Ckpt"}, {"Idle", "Idle"},       {"Down", "Down"},
        {"None", "None"},       {"Flush", "Flush"},        {"Drained", "Drned"},   {"Draining", "Drning"},
        {"Reserved", "Resrvd"}, {"Flushed", "(?\?\?)"},    {"Unknown", "(?\?\?)"}, {"", "(?\?\?)"},
        {nullptr, "(?\?\?)"},   {"Drain", "(?\?\?)"},
    };
    for (const auto& [in, out] : cases) EXPECT_STREQ(ShortenState(in), out) << (in ? in : "null");
}

TEST_F(GnstatusRoutinesTest, LoadFormatsAndClamps) {
    // The precision drops just before rounding would add a digit: 99.98 prints as "99.98", while
    // 99.99 takes one decimal and prints as "100.0", still five characters. Likewise 999.8 stays
    // "999.8" and 999.9 becomes "1000".
    const std::pair<double, const char*> formats[] = {
        {0.0, "%.2f"}, {99.98, "%.2f"}, {99.99, "%.1f"}, {999.8, "%.1f"}, {999.9, "%.0f"}, {123456.0, "%.0f"},
    };
    for (const auto& [x, f] : formats) EXPECT_STREQ(p_ndec(x), f) << x;
    // A negative value gives -1 whatever its size; other values are capped at the second argument.
    EXPECT_EQ(z_imax64(-5, 10), -1);
    EXPECT_EQ(z_imax64(5, 10), 5);
    // 2^40 must come back whole, which a pass through a 32-bit int would break.
    EXPECT_EQ(z_imax64(int64_t(1) << 40, INT64_MAX), int64_t(1) << 40);
    EXPECT_EQ(z_imax64(20, 10), 10);
}

// Rows sort by architecture, operating system and name; a missing key decides nothing.
TEST_F(GnstatusRoutinesTest, RowOrder) {
    struct Key {
        const char *name, *arch, *opsys;
    } keys[] = {{"c", "x86", "Linux"},
                {"b", "x86", "Linux"},
                {"a", "x86", "AIX"},
                {"z", "ppc", "Linux"},
                {"m", nullptr, "Linux"}};
    // Sized in full before any address is taken, because growing the vector later would leave the
    // pointers in ptrs dangling.
    std::vector<MACH_STATUS_SHORT> rows(5);
    std::vector<MACH_STATUS_SHORT*> ptrs;
    for (size_t i = 0; i < 5; ++i) {
        rows[i] = MACH_STATUS_SHORT{};
        // The rows borrow string literals here, so they must not go to FreeMachStatusShort.
        rows[i].name = const_cast<char*>(keys[i].name);
        rows[i].arch = const_cast<char*>(keys[i].arch);
        rows[i].opsys = const_cast<char*>(keys[i].opsys);
        ptrs.push_back(&rows[i]);
    }
    // Name_Comp takes the addresses of row pointers, as qsort hands over the elements of a pointer
    // array.
    auto cmp = [&](int a, int b) { return Name_Comp(&ptrs[a], &ptrs[b]); };
    EXPECT_GT(cmp(0, 1), 0);  // same arch and opsys: by name
    EXPECT_GT(cmp(1, 2), 0);  // same arch: by opsys
    EXPECT_LT(cmp(3, 2), 0);  // by arch first
    EXPECT_GT(cmp(4, 0), 0);  // no arch: the same opsys, then by name
    EXPECT_EQ(cmp(0, 0), 0);
    const char* texts[] = {"b", "a", nullptr};
    EXPECT_GT(Comp_CLUSTER_RES(&texts[0], &texts[1]), 0);
    EXPECT_EQ(Comp_CLUSTER_RES(&texts[0], &texts[2]), 0);
    EXPECT_EQ(CmpNoCase(string("ConsumableCpus"), string("consumablecpus")), 0);
}

TEST_F(GnstatusRoutinesTest, WideningFlagsHoldOnceSet) {
    MACH_STATUS_SHORT* rows[3] = {newRow(), newRow(), nullptr};
    init_default_disp_recs();
    EXPECT_EQ(dispRecs[2].width, 4);
    EXPECT_EQ(dispRecs[3].width, 3);
    // 999 and 9999 just fill the default widths of 3 and 4 checked above, so neither may raise the
    // flag; the 1000 set below is the first value too long for three digits.
    rows[1]->active_jobs = 999;
    rows[1]->jobs_in_queue = 9999;
    Set_ShortFormat_Flags(rows, 2);
    EXPECT_EQ(ShortFormat_wide, 0);
    rows[1]->running_tasks = 1000;
    Set_ShortFormat_Flags(rows, 1);  // only the first row counts
    EXPECT_EQ(ShortFormat_wide, 0);
    Set_ShortFormat_Flags(rows, 2);
    EXPECT_EQ(ShortFormat_wide, 1);
    // Back to a small value: the flag must stay up, since the function only raises it.
    rows[1]->running_tasks = 0;
    Set_ShortFormat_Flags(rows, 2);
    EXPECT_EQ(ShortFormat_wide, 1);
    // The widths are worked out from the flags at the time of this call, so the table has to be
    // rebuilt after a flag changes.
    init_default_disp_recs();
    EXPECT_EQ(dispRecs[2].width, 6);
    EXPECT_EQ(dispRecs[3].width, 6);
    EXPECT_EQ(dispRecs[5].width, 6);
    EXPECT_EQ(dispRecs[13].width, 3);  // the torus InQ is not widened

    // 2^31 - 1 is the last value below the limit, and the 2^31 given to free_disk further down is
    // the first to raise a flag. A large negative memory raises nothing, but a load of -1000 does
    // count as large.
    rows[0]->free_swap = (int64_t(1) << 31) - 1;
    rows[0]->real_memory = -(int64_t(1) << 40);
    rows[0]->load_avg = -1000.0;
    Set_F_FORMAT_Flags(rows, 2);
    EXPECT_EQ(F_FORMAT_virt_mem_64 + F_FORMAT_real_mem_64 + F_FORMAT_exe_disk_64, 0);
    EXPECT_EQ(F_FORMAT_load_avg_large, 1);
    rows[1]->free_disk = int64_t(1) << 31;
    Set_F_FORMAT_Flags(rows, 2);
    EXPECT_EQ(F_FORMAT_exe_disk_64, 1);
    init_default_disp_recs();
    EXPECT_EQ(dispRecs[34].width, 20);
    EXPECT_EQ(dispRecs[32].width, 12);
    EXPECT_EQ(dispRecs[28].width, 11);
    EXPECT_STREQ(dispRecs[16].header, "Consumable Resource(Available, Total)");
    EXPECT_EQ(dispRecs[16].width, -49);
    EXPECT_EQ(dispRecs[39].header, nullptr);
    std::free(rows[0]);
    std::free(rows[1]);
}

TEST_F(GnstatusRoutinesTest, JoinedTexts) {
    SimpleVector<string> list(0, 5);
    // A null list gives null, whereas an empty list gives an allocated empty string that the
    // caller must free.
    EXPECT_EQ(VectorStringToChar3(nullptr, 0), nullptr);
    char* empty = VectorStringToChar3(&list, 1);
    EXPECT_STREQ(empty, "");
    std::free(empty);
    list.insert(string("one"));
    list.insert(string("two"));
    char* flat = VectorStringToChar3(&list, 0);
    char* lines = VectorStringToChar3(&list, 1);
    EXPECT_STREQ(flat, "onetwo");
    // With a second argument of 1, a newline and 22 blanks go between the texts, with none after
    // the last.
    EXPECT_EQ(std::string(lines), "one\n" + std::string(22, ' ') + "two");
    std::free(flat);
    std::free(lines);
    // 8190 characters at most: the text that would pass them ends the join.
    SimpleVector<string> big(0, 5);
    // 8000 + 190 lands exactly on the limit, so both texts fit and the single "c" is the one
    // dropped.
    big.insert(string(std::string(8000, 'a').c_str()));
    big.insert(string(std::string(190, 'b').c_str()));
    big.insert(string("c"));
    char* joined = VectorStringToChar3(&big, 0);
    EXPECT_EQ(std::string(joined), std::string(8000, 'a') + std::string(190, 'b'));
    std::free(joined);
}

TEST_F(GnstatusRoutinesTest, Categories) {
    int chosen[4] = {0x1, 0x4000};
    int bit = 0;
    char n[] = "n", m[] = "m", X[] = "X", N[] = "N", cpu[] = "cpu";
    // The category is already among the chosen bits, hence -2, yet its bit is still reported.
    EXPECT_EQ(CheckUserFormat(n, chosen, 2, &bit), -2);
    EXPECT_EQ(bit, 0x1);
    // A count of 1 hides the 0x4000 in the second slot, so the same category is accepted as new.
    EXPECT_EQ(CheckUserFormat(m, chosen, 1, &bit), 0);
    EXPECT_EQ(bit, 0x4000);
    EXPECT_EQ(CheckUserFormat(X, chosen, 2, &bit), 0);
    EXPECT_EQ(bit, 0x80000);
    EXPECT_EQ(CheckUserFormat(cpu, chosen, 2, &bit), 0);
    EXPECT_EQ(bit, 0x20000);
    // Case matters: "n" is a category and "N" is not, which gives -1 and sets the bit to -1 too.
    EXPECT_EQ(CheckUserFormat(N, chosen, 2, &bit), -1);
    EXPECT_EQ(bit, -1);
}

// The row of a machine: the daemon states, clamps, and the resources text, which leaves out
// "RDMA" on a machine with InfiniBand switch adapters.
TEST_F(GnstatusRoutinesTest, RowFromMachine) {
    for (bool ib : {false, true}) {
        GnMachine m;
        m.get_ref(nullptr);
        m.setName("node1");
        m.set_startd_state("Drain");
        m.schedd_state(SCHEDD_DOWN);
        m.jobCount(GnMachine::TOTAL_JOBS, 4);
        m.jobCount(GnMachine::PENDING_JOBS, 1);
        m.jobCount(GnMachine::RUNNING_JOBS, 2);
        // The negative count must be taken as 0: active_jobs is then 1 + 2 = 3, where a plain sum
        // would give 0.
        m.jobCount(GnMachine::REMOVE_PENDING_JOBS, -3);
        m.set_load_average(-1.0);
        m.set_keyboard_idle(20000);
        m.set_swap_space(int64_t(1) << 33);
        m.resourceList().addResource(new GnResource("RDMA", 4));
        m.resourceList().addResource(new GnResource("GPU", 2));
        if (ib) {
            auto* a = new GnSwitchAdapter;
            a->kind(GN_ADAPTER_145);
            m.addAdapter(a);
        }
        EXPECT_EQ(isMachineHasIBswitchAdapters(&m), ib ? 1 : 0);
        EXPECT_EQ(MachineHasAggregateAdapter(&m), 0);
        EXPECT_EQ(MachineHasAggregateAdapter(nullptr), 0);

        MACH_STATUS_SHORT* row = newRow();
        row->name = static_cast<char*>(std::malloc(8));  // replaced, not leaked
        CreateMachStatusShort(&m, row, string("east"));
        EXPECT_STREQ(row->name, "node1");
        EXPECT_EQ(row->schedd_avail, 0);
        EXPECT_EQ(row->startd_avail, 1);
        EXPECT_STREQ(row->schedd_state, "Down");
        // "Drain" is shown as "Drained" because no tasks are running; the two running jobs set
        // above do not alter that.
        EXPECT_STREQ(row->startd_state, "Drained");
        EXPECT_EQ(row->jobs_in_queue, 4);
        EXPECT_EQ(row->active_jobs, 3);
        EXPECT_EQ(row->load_avg, 0.0);
        EXPECT_EQ(row->keyboard_idle, 9999);
        EXPECT_EQ(row->free_swap, int64_t(1) << 33);
        EXPECT_EQ(row->max_tasks, -1);
        EXPECT_STREQ(row->cluster_name, "east");
        EXPECT_EQ(row->mcm, nullptr);
        const std::string resources = row->resources;
        EXPECT_NE(resources.find("GPU"), std::string::npos) << resources;
        // One check serves both passes: the name must be absent exactly when the adapter was
        // added.
        EXPECT_EQ(resources.find("RDMA") == std::string::npos, ib) << resources;
        // Not in the (empty) SCHEDULE_BY_RESOURCES list: the "*" footnote is due.
        EXPECT_EQ(schedule_by_resources_flag1, 1);

        // Running tasks turn the same "Drain" state into "Draining". The row is filled a second
        // time without being cleared, so its earlier strings are replaced.
        m.runningTasks(2);
        CreateMachStatusShort(&m, row, string());
        EXPECT_STREQ(row->startd_state, "Draining");
        FreeMachStatusShort(row);
    }
}
