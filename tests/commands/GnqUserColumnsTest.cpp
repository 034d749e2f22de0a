// gnq's listings of chosen categories (-f padded columns, -r raw values), its preemption
// history (-p) and its job command files (-x -d), over records and jobs made here.

#include "commands/gnq/QueueUserColumns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <string>
#include <vector>

#include "commands/gnq/ColumnTable.h"
#include "commands/gnq/QueueJobFile.h"
#include "commands/gnq/QueueJobInfo.h"
#include "commands/gnq/QueueListing.h"
#include "commands/gnq/QueueRecords.h"
#include "commands/gnq/queue.h"
#include "job/Job.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "support/CapturePrinter.h"
#include "util/cstr.h"

namespace {

// Category codes.
enum : unsigned {
    JN = 0x1,
    ID = 0x4,
    O = 0x8,
    ST = 0x10,
    DQ = 0x20,
    CC = 0x400,
    P = 0x800,
    IS = 0x1000,
    JT = 0x2000,
    NH = 0x4000,
    NW = 0x8000,
    C = 0x10000,
    H = 0x100000,
    R = 0x200000,
    MH = 0x10000000,
    PT = 0x20000000,
    MB = 0x40000000,
    // 0x80000000 is one above the largest 32-bit int, hence the unsigned underlying type. f and r
    // copy the codes into int arrays, where this one becomes negative with the same bits.
    MS = 0x80000000,
};

// Builds the records by hand and formats them directly, with no server involved. The time zone,
// W_option and the column table are process-wide, so SetUp sets them and TearDown puts them back;
// otherwise the result of one test would depend on which ran before it.
class GnqUserColumnsTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        had_tz_ = tz != nullptr;
        // Copied before setenv, which may invalidate the pointer that getenv returned.
        if (had_tz_) saved_tz_ = tz;
        setenv("TZ", "UTC", 1);
        tzset();
        saved_w_ = W_option;
        W_option = 0;
        // The width pass leaves its widths in shared column records that later calls read, so the
        // records are set up anew before and after each test.
        init_default_disp_recs();
    }
    void TearDown() override {
        // Gives back the reference that torus() took on each library step.
        for (Step* s : library_) s->rel_ref("test");
        W_option = saved_w_;
        init_default_disp_recs();
        if (had_tz_) setenv("TZ", saved_tz_.c_str(), 1);
        else unsetenv("TZ");
        // The C library takes up a changed TZ only at tzset, so this has to follow setenv or
        // unsetenv.
        tzset();
    }
    // The record keeps the caller's pointer, not a copy, so the name has to outlive it; the tests
    // pass literals. The const_cast only fits the char* fields, and nothing may write through
    // them.
    _gnq_job* job(const char* name) {
        jobs_.emplace_back();
        _gnq_job& j = jobs_.back();
        j.job_name = const_cast<char*>(name);
        j.owner = const_cast<char*>("alice");
        j.queue_date = 1700000000;  // Tue Nov 14 22:13:20 2023 UTC
        return &j;
    }
    // Step numbers count the steps of the whole fixture, not of the job: the first step made is 0
    // and the second is 1, even under another job. The job may be null, which the orphan row
    // relies on.
    _gnq_step* step(_gnq_job* j, int state, const char* machine = nullptr) {
        steps_.emplace_back();
        _gnq_step& s = steps_.back();
        s.job = j;
        s.id_host = const_cast<char*>("alpha.example.org");
        s.job_number = 7;
        s.step_number = static_cast<int>(steps_.size()) - 1;
        s.state = state;
        s.class_name = const_cast<char*>("small");
        if (machine) {
            machs_.emplace_back();
            machs_.back().name = const_cast<char*>(machine);
            // A machine array is one entry and a closing null, while mach_count counts the entry
            // alone. slots_ owns the array, so s.machs stays valid as long as the fixture does.
            slots_.push_back({&machs_.back(), nullptr});
            s.machs = slots_.back().data();
            s.mach_count = 1;
        }
        return &s;
    }
    // A torus step's library step, with a partition when `partition` is not empty.
    void torus(_gnq_step* s, const char* partition, int size) {
        Step* lib = Step::allocate();
        // Pairs with the rel_ref in TearDown under the same "test" label; library_ records which
        // steps are owed one.
        lib->get_ref("test");
        library_.push_back(lib);
        lib->stepVars(new StepVars);
        lib->stepVars()->mh_size = size;
        lib->mh_partition = partition;
        lib->mh_job_state = 2;        // RUNNING
        lib->mh_partition_state = 3;  // BUSY
        s->step = lib;
        s->job_type = 4;
    }
    // The mode picks what a call prints: 1 the titles, 2 the dashes, 4 one row, 8 nothing, as it
    // only measures the values. Modes 1 and 2 need no step, so the tests pass null there.
    static std::string f(int mode, _gnq_step* s, std::vector<unsigned> codes) {
        std::vector<int> chosen(codes.begin(), codes.end());
        ScopedCapture out(Printer::D_ALWAYS_FLAG);
        Display_F_Format(mode, s, chosen.data(), static_cast<int>(chosen.size()));
        return out->all();
    }
    static std::string r(_gnq_step* s, std::vector<unsigned> codes) {
        std::vector<int> chosen(codes.begin(), codes.end());
        ScopedCapture out(Printer::D_ALWAYS_FLAG);
        Display_R_Format(s, chosen.data(), static_cast<int>(chosen.size()));
        return out->all();
    }

    // Deques, because steps point at jobs and machines by address, and emplace_back on a deque
    // leaves existing elements where they are. In a vector, growth would leave those pointers
    // dangling.
    std::deque<_gnq_job> jobs_;
    std::deque<_gnq_step> steps_;
    std::deque<_gnq_mach> machs_;
    std::deque<std::vector<_gnq_mach*>> slots_;
    std::vector<Step*> library_;
    // Tells an unset TZ from an empty one, so that TearDown can unset it again instead of leaving
    // it empty.
    bool had_tz_ = false;
    std::string saved_tz_;
    int saved_w_ = 0;
};

// The name has 25 letters and its column 20, so the plain row ends at "t". The owner column keeps
// its width of 11 in both halves, since its 5-letter value never needs more.
TEST_F(GnqUserColumnsTest, ColumnsArePaddedAndCutToTheirWidths) {
    _gnq_step* s = step(job("abcdefghijklmnopqrstuvwxy"), 3, "node1.example.org");
    EXPECT_EQ(f(1, nullptr, {JN, O}), "Job Name             Owner      \n");
    EXPECT_EQ(f(2, nullptr, {JN, O}), "-------------------- -----------\n");
    EXPECT_EQ(f(4, s, {JN, O}), "abcdefghijklmnopqrst alice      \n");
    EXPECT_EQ(f(8, s, {JN, O}), "") << "the width pass prints nothing";

    // With -W the width pass widens the column before the header is printed.
    W_option = 1;
    // Run for its effect on the widths alone; its output is dropped. The titles, dashes and row
    // below all depend on this call coming first.
    f(8, s, {JN, O});
    EXPECT_EQ(f(1, nullptr, {JN, O}), "Job Name                  Owner      \n");
    EXPECT_EQ(f(2, nullptr, {JN, O}), "------------------------- -----------\n");
    EXPECT_EQ(f(4, s, {JN, O}), "abcdefghijklmnopqrstuvwxy alice      \n");
}

// One value a case, as -f and as -r show it.
TEST_F(GnqUserColumnsTest, ValuesOfTheCategories) {
    // shape is a captureless lambda that changes the finished record, or null to leave it alone.
    // Most pairs differ because -f has to fit a column: 1000 becomes 999 and -5 becomes -1, a size
    // of 11 digits is shown in full but one of 12 turns to an exponent, and a 42-character
    // reservation is cut to 24.
    struct Case {
        const char* name;
        int state;
        const char* machine;
        void (*shape)(_gnq_step&);
        unsigned code;
        std::string padded;  // the -f value, trailing blanks cut
        std::string raw;
    } cases[] = {
        {"running on", 3, "node1.example.org", nullptr, H, "node1", "node1.example.org"},
        {"idle with machines", 0, "node1.example.org", nullptr, H, "(alloc)", "(alloc)"},
        {"completed with machines", 8, "node1.example.org", nullptr, H, "", ""},
        {"no machines", 3, nullptr, nullptr, H, "", ""},
        {"cc while running", 3, nullptr, [](_gnq_step& s) { s.completion_code = 4; }, CC, "", ""},
        {"cc of 1000", 8, nullptr, [](_gnq_step& s) { s.completion_code = 1000; }, CC, "999", "1000"},
        {"cc of -5", 10, nullptr, [](_gnq_step& s) { s.completion_code = -5; }, CC, "-1", "-5"},
        {"priority", 0, nullptr, [](_gnq_step& s) { s.user_priority = 1234; }, P, "999", "1234"},
        {"image size in full", 0, nullptr, [](_gnq_step& s) { s.image_size = 99999999999LL; }, IS, "99999999999",
         "99999999999"},
        {"image size as exponent", 0, nullptr, [](_gnq_step& s) { s.image_size = 100000000000LL; }, IS, "1.000e+11",
         "100000000000"},
        {"windows", 0, nullptr, nullptr, NW, "0", "0"},
        {"machines", 3, "m", nullptr, NH, "1", "1"},
        {"no machines counted", 0, nullptr, nullptr, NH, "0", "0"},
        {"job type", 0, nullptr, [](_gnq_step& s) { s.job_type = 1; s.mpich = 1; }, JT, "PAR", "MPICH Parallel"},
        {"status", 3, nullptr, nullptr, ST, "R", "R"},
        {"queue date", 0, nullptr, nullptr, DQ, "11/14 22:13", "11/14/2023 22:13"},
        {"no reservation", 0, nullptr, nullptr, R, "", ""},
        {"reservation that fits", 0, nullptr,
         [](_gnq_step& s) { s.reservation_id = const_cast<char*>("alpha.example.org.r.12"); }, R,
         "alpha.example.org.r.12", "alpha.example.org.r.12"},
        {"reservation cut", 0, nullptr,
         [](_gnq_step& s) { s.reservation_id = const_cast<char*>("averyveryverylonghostname.example.org.r.12"); }, R,
         "averyveryverylongh-.r.12", "averyveryverylonghostname.example.org.r.12"},
        {"not a torus step", 3, nullptr, nullptr, MH, "", ""},
        {"not a torus step's partition", 3, nullptr, nullptr, MB, "", ""},
        {"not a torus step's size", 3, nullptr, nullptr, MS, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        _gnq_step* s = step(job("j"), c.state, c.machine);
        if (c.shape) c.shape(*s);
        std::string padded = f(4, s, {c.code});
        // On a row of blanks find_last_not_of gives npos, and npos + 1 wraps to 0, so the erase
        // empties the string as the cases with an empty value expect.
        padded.erase(padded.find_last_not_of(" \n") + 1);
        EXPECT_EQ(padded, c.padded);
        EXPECT_EQ(r(s, {c.code}), c.raw + "\n");
    }
}

// A reservation identifier shortened to a width: the short host name first, then the host cut
// before a "-"; an identifier whose number part alone does not fit is cut as a whole.
TEST_F(GnqUserColumnsTest, ReservationIdentifiersFitTheirWidth) {
    // Width 0 means no limit. At 12 the full 22 characters don't fit but "alpha.r.12" takes 10. At
    // 8 the ".r.12" needs 5, which leaves 3 for "al-". With ".r.123456789" the number part alone
    // takes 12, so the first 7 characters of the whole and a "-" are shown.
    struct Case {
        const char* id;
        int width;
        const char* shown;
    } cases[] = {
        {"alpha.example.org.r.12", 0, "alpha.example.org.r.12"},
        {"alpha.example.org.r.12", 24, "alpha.example.org.r.12"},
        {"alpha.example.org.r.12", 12, "alpha.r.12"},
        {"alpha.example.org.r.12", 8, "al-.r.12"},
        {"alpha.example.org.r.123456789", 8, "alpha.e-"},
        {"plain", 3, "pl-"},
    };
    for (const Case& c : cases) EXPECT_EQ(trunc_reservation_id(c.id, c.width), c.shown) << c.id << " " << c.width;
    EXPECT_EQ(trunc_reservation_id(nullptr, 5), "");
}

// torus() gives both library steps the same job and partition states, yet the second row shows
// neither: that record is in state 0 and has no partition. Its four empty values leave three
// separators.
TEST_F(GnqUserColumnsTest, TorusCategoriesReadTheLibraryStep) {
    _gnq_step* s = step(job("j"), 3);
    torus(s, "P1", 32);
    EXPECT_EQ(r(s, {MH, PT, MB, MS}), "RU!BU!P1!32\n");
    EXPECT_EQ(f(4, s, {MH, PT, MB, MS}), "RU BU P1               32    \n");
    _gnq_step* waiting = step(job("j"), 0);
    torus(waiting, "", 0);
    EXPECT_EQ(r(waiting, {MH, PT, MB, MS}), "!!!\n");
}

// Raw rows: values as they are, separated by "!". The trailing separator of every value goes
// with the last, so an empty last value leaves one "!" at the end and scripts see a constant
// number of fields; a single empty value is an empty line.
TEST_F(GnqUserColumnsTest, RawRowsKeepEveryField) {
    _gnq_step* running = step(job("name"), 3, "node1.example.org");
    EXPECT_EQ(r(running, {ID, ST, H}), "alpha.example.org.7.0!R!node1.example.org\n");
    _gnq_step* done = step(job("name"), 8, "node1.example.org");
    done->completion_code = 0;
    // Completion code 0 is a value and is shown, while the machine of a completed step is not.
    // That makes three fields, "name", "0" and an empty one.
    EXPECT_EQ(r(done, {JN, CC, H}), "name!0!\n");
    EXPECT_EQ(r(done, {H}), "\n");
    EXPECT_EQ(r(step(job("a!b"), 0), {JN, C}), "a!b!small\n");
    // A step without a job gives no output at all, not even a line end, in either format. That
    // differs from an empty value, which still gives its line.
    _gnq_step* orphan = step(nullptr, 0);
    EXPECT_EQ(r(orphan, {JN}), "");
    EXPECT_EQ(f(4, orphan, {JN}), "");
}

// One job a step list made here, listed alone by the dispatch (no further object is asked).
class GnqDispatchTest : public GnqUserColumnsTest {
protected:
    // Drops the jobs and the status lines first and leaves the base class for last, since it
    // restores the time zone and the column records.
    void TearDown() override {
        for (Job* j : made_) j->rel_ref("test");
        FreeQueryStatusLines();
        GnqUserColumnsTest::TearDown();
    }
    // Makes one step per history string, numbered from 0, so {"", ""} is a job of two steps
    // without preemptions. The test holds a reference on the job alone; the steps are handed over
    // through addStep.
    Job* libraryJob(std::vector<std::string> histories, const char* command_file = "") {
        Job* j = Job::allocate();
        j->get_ref("test");
        made_.push_back(j);
        j->job_id = "alpha.7";
        j->number = 7;
        j->command_file = command_file;
        for (size_t i = 0; i < histories.size(); ++i) {
            Step* s = Step::allocate();
            s->id("alpha.7." + std::to_string(i));
            s->number = static_cast<int>(i);
            // A history is one text: a line per event, with "#" between its fields.
            s->preempt_log = histories[i];
            j->addStep(s);
        }
        return j;
    }
    static std::string listed(Job* j, int display_format, int listing_kind) {
        // A global that carries over between calls. Setting it to 1 makes each listing count as
        // the first one, even when a test lists several jobs.
        first_trip = 1;
        ScopedCapture out(Printer::D_ALWAYS_FLAG);
        DisplayJobInfo(nullptr, j, 1, nullptr, 0, display_format, listing_kind);
        return out->all();
    }
    std::vector<Job*> made_;
};

const std::string kPmptHeader =
    "Event Time        Preemptor                                                        Preemptor End  ST\n"
    "----- ----------- ---------------------------------------------------------------- -------------- --\n";

// A row of the preemption table: each field padded to its column and cut at it.
std::string row(std::string event, std::string time = "", std::string by = "", std::string end = "",
                std::string state = "") {
    // Cuts first and pads after. The min keeps the unsigned subtraction from wrapping for values
    // longer than the column: "lonely" at width 5 gives "lonel" and no blanks.
    auto cell = [](std::string v, size_t w) { return v.substr(0, w) + std::string(w - std::min(w, v.size()), ' '); };
    return cell(event, 5) + " " + cell(time, 11) + " " + cell(by, 64) + " " + cell(end, 14) + " " + cell(state, 2) +
           "\n";
}

TEST_F(GnqDispatchTest, EveryStepHasItsOwnPreemptionTable) {
    const std::string preemptor70(70, 'p');
    // The preemptor of 70 letters overruns its column of 64. In the second history the sixth field
    // is ignored, the blank line makes no row and "lonely" fills the first field only. The empty
    // third history still gets its header.
    Job* j = libraryJob({"P#12/01 10:00:00#" + preemptor70 + "#12/01 10:05:00#R\nR#12/01 10:06:00\n",
                         "P#t#s#e#R#extra\n\nlonely\n", ""});
    const std::string text = listed(j, 2, 0x100);
    EXPECT_EQ(text, "alpha.7.0:\n" + kPmptHeader + row("P", "12/01 10:00:00", preemptor70, "12/01 10:05:00", "R") +
                        // A short line fills its own fields only.
                        row("R", "12/01 10:06:00") + "\n" + "alpha.7.1:\n" + kPmptHeader +
                        row("P", "t", "s", "e", "R") + row("lonely") + "\n" + "alpha.7.2:\n" + kPmptHeader + "\n" +
                        "\n3 job step(s) in queue, 3 waiting, 0 pending, 0 running, 0 held, 0 preempted\n");
}

// -x -d: each job's command file under its banner, exactly as written; a job that came
// without its file gives the no-status message; no summary line.
TEST_F(GnqDispatchTest, JobCommandFilesAsTheyWereWritten) {
    // The counter is global, so the test compares it with its value beforehand. It rises by 3 for
    // three listed jobs, although the first has two steps and the last has no file.
    const int before = TotalJobSteps_gnqx;
    // The "%" before the line end shows that the file's text is printed as data and not taken as a
    // format.
    EXPECT_EQ(listed(libraryJob({"", ""}, "#!/bin/sh\n# @ queue\necho 100%\n"), 0x40, 2),
              "================== Job alpha.7 ==================\n#!/bin/sh\n# @ queue\necho 100%\n");
    EXPECT_EQ(listed(libraryJob({""}, "no line end"), 0x40, 2),
              "================== Job alpha.7 ==================\nno line end");
    EXPECT_EQ(listed(libraryJob({""}), 0x40, 2), "gnq: There is currently no job status to report.\n");
    EXPECT_EQ(TotalJobSteps_gnqx, before + 3) << "one a job";
    ScopedCapture out(Printer::D_ALWAYS_FLAG);
    DisplayUsersJCF(nullptr);
    EXPECT_EQ(out->all(), "gnq: There is currently no job status to report.\n");
}

// -r rows come out as the steps come, with no header and no summary line.
TEST_F(GnqDispatchTest, RawRowsInAnswerOrderWithoutSummary) {
    Job* j = libraryJob({"", "", ""});
    int chosen[] = {static_cast<int>(ID)};
    first_trip = 1;
    ScopedCapture out(Printer::D_ALWAYS_FLAG);
    // Called directly because listed() passes no category codes, which the raw format needs.
    DisplayJobInfo(nullptr, j, 1, chosen, 1, 8, 1);
    EXPECT_EQ(out->all(), "alpha.7.0\nalpha.7.1\nalpha.7.2\n");
}

}  // namespace
