// gnq's long listing over records made here: the lines whose value is a choice among words,
// a rule over several fields or depends on the listing kind, one case a row.

#include "commands/gnq/QueueLong.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "commands/gnq/QueueRecords.h"
#include "commands/gnq/queue.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "support/CapturePrinter.h"

namespace {

class GnqLongTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        had_tz_ = tz != nullptr;
        if (had_tz_) saved_tz_ = tz;
        setenv("TZ", "UTC", 1);
        tzset();
        saved_schedd_ = schedd_query;
        saved_main_ = query_main;
        schedd_query = 0;
        query_main = 0;
        job_.version = 10;
        step_.job = &job_;
        step_.id_host = const_cast<char*>("alpha");
        step_.job_number = 7;
        step_.recurring = const_cast<char*>("False");
    }
    void TearDown() override {
        if (step_.step) step_.step->rel_ref("test");
        if (had_tz_) setenv("TZ", saved_tz_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
        schedd_query = saved_schedd_;
        query_main = saved_main_;
    }
    // The block of the step as gnq prints it with listing_kind.
    std::string block(int listing_kind = 1) {
        ScopedCapture out(Printer::D_ALWAYS_FLAG);
        DisplayStepLong(4, &step_, listing_kind, nullptr);
        return out->all();
    }
public:
    // The library step the record keeps, with fresh step variables; the test holds it.
    StepVars& libraryStep(int job_type) {
        Step* s = Step::allocate();
        s->get_ref("test");
        s->job_type = job_type;
        s->stepVars(new StepVars);
        step_.step = s;
        step_.job_type = job_type;
        return *s->stepVars();
    }

protected:
    _gnq_job job_{};
    _gnq_step step_{};
    bool had_tz_ = false;
    std::string saved_tz_;
    int saved_schedd_ = 0;
    int saved_main_ = 0;
};

// The lines of text that start with one of the labels (after their leading blanks), in order.
std::vector<std::string> linesOf(const std::string& text, const std::vector<std::string>& labels) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const size_t start = line.find_first_not_of(' ');
        for (const std::string& l : labels)
            if (start != std::string::npos && line.compare(start, l.size() + 1, l + ":") == 0) out.push_back(line);
    }
    return out;
}

struct LineCase {
    const char* name;
    std::function<void(_gnq_step&, GnqLongTest*)> shape;
    int listing_kind;
    std::vector<std::string> labels;
    std::vector<std::string> expected;  // the lines of those labels, in print order
};

TEST_F(GnqLongTest, LinesOfWordsRulesAndKinds) {
    const int queued = 1700000000;  // Tue Nov 14 22:13:20 2023 UTC
    const std::vector<LineCase> cases = {
        {"completed: date and code",
         [&](_gnq_step& s, GnqLongTest*) {
             s.state = 8;
             s.completion_date = queued;
             s.completion_code = 256;
         },
         1,
         {"Completion Date", "Completion Code"},
         {"    Completion Date: Tue Nov 14 22:13:20 2023", "    Completion Code: 256"}},
        {"rejected: a date and no code",
         [&](_gnq_step& s, GnqLongTest*) {
             s.state = 9;
             s.completion_date = queued;
             s.completion_code = 256;
         },
         1,
         {"Completion Date", "Completion Code"},
         {"    Completion Date: Tue Nov 14 22:13:20 2023", "    Completion Code: "}},
        {"running: neither",
         [&](_gnq_step& s, GnqLongTest*) {
             s.state = 3;
             s.completion_date = queued;
             s.completion_code = 256;
         },
         1,
         {"Completion Date", "Completion Code"},
         {"    Completion Date: ", "    Completion Code: "}},
        {"codes outside and at the edges of the word tables",
         [](_gnq_step& s, GnqLongTest*) {
             s.notification = 7;
             s.large_page = 0;
             s.smt_required = 2;
             s.ckpt_type = 2;
         },
         1,
         {"Notifications", "Large Page", "SMT required", "Checkpointable"},
         {"      Notifications: ", "         Large Page: N", "       SMT required: as_is", "     Checkpointable: no"}},
        {"a step that is not a Halvex job",
         [](_gnq_step& s, GnqLongTest*) {
             s.ckpt_dir = const_cast<char*>("/ckpt");
             s.ckpt_file = const_cast<char*>("job.ck");
         },
         1,
         {"Halvex Job", "Halvex JobID", "Checkpoint File", "Checkpoint SubDir"},
         {"         Halvex Job: no", "    Checkpoint File: /ckpt/job.ck"}},
        {"a Halvex job",
         [](_gnq_step& s, GnqLongTest*) {
             s.halvex_job = 1;
             s.halvex_job_id = 42;
             s.ckpt_dir = const_cast<char*>("/ckpt");
             s.ckpt_file = const_cast<char*>("job.ck");
         },
         1,
         {"Halvex Job", "Halvex JobID", "Checkpoint File", "Checkpoint SubDir"},
         {"         Halvex Job: yes", "       Halvex JobID: 42", "  Checkpoint SubDir: /ckpt/job.ck"}},
        {"the root directory",
         [](_gnq_step& s, GnqLongTest*) {
             s.ckpt_dir = const_cast<char*>("/");
             s.ckpt_file = const_cast<char*>("job.ck");
         },
         1,
         {"Checkpoint File"},
         {"    Checkpoint File: /job.ck"}},
        {"an absolute file under any directory",
         [](_gnq_step& s, GnqLongTest*) {
             s.ckpt_dir = const_cast<char*>("/ckpt");
             s.ckpt_file = const_cast<char*>("/abs/job.ck");
         },
         1,
         {"Checkpoint File"},
         {"    Checkpoint File: /abs/job.ck"}},
        {"no directory",
         [](_gnq_step& s, GnqLongTest*) {
             s.ckpt_dir = const_cast<char*>("");
             s.ckpt_file = const_cast<char*>("job.ck");
         },
         1,
         {"Checkpoint File"},
         {"    Checkpoint File: job.ck"}},
        {"both node-usage bits",
         [](_gnq_step& s, GnqLongTest*) { s.flags = GNQ_F_NOT_SHARED | GNQ_F_SLICE_NOT_SHARED; },
         1,
         {"Node Usage"},
         {"         Node Usage: slice_not_shared"}},
        {"an interactive parallel step",
         [](_gnq_step& s, GnqLongTest*) {
             s.job_type = 1;
             s.flags = GNQ_F_INTERACTIVE;
         },
         1,
         {"Step Type", "Cmd", "Min Processors", "Allocated Host"},
         {"          Step Type: General Parallel (Interactive)"}},
        {"an interactive step of type 3",
         [](_gnq_step& s, GnqLongTest*) {
             s.job_type = 3;
             s.flags = GNQ_F_INTERACTIVE;
         },
         1,
         {"Step Type"},
         {"          Step Type:  (Interactive)"}},
        {"a serial step without nodes, tasks or machines",
         [](_gnq_step& s, GnqLongTest*) { s.job_type = 0; },
         1,
         {"Cmd", "Args", "Resources", "Node Resources", "Requirements", "Preferences", "Min Processors",
          "Max Processors", "Allocated Host", "Cpu Hard Limit"},
         {"                Cmd: ", "               Args: ", "          Resources: ", "     Node Resources: ",
          "       Requirements: ", "        Preferences: ", "     Min Processors: ", "     Max Processors: ",
          "     Allocated Host: ", "     Cpu Hard Limit: "}},
        {"a reservation and none",
         [](_gnq_step& s, GnqLongTest*) {
             s.requested_res_id = const_cast<char*>("alpha.r.3");
             s.reservation_soft = const_cast<char*>("(soft)");
         },
         1,
         {"Reservation ID", "Requested Res. ID"},
         {"     Reservation ID:  ", "  Requested Res. ID: alpha.r.3 (soft)"}},
        {"the central manager's answer: priorities, no key, no environment",
         [](_gnq_step& s, GnqLongTest*) {
             s.sys_priority = 5;
             s.q_sysprio = 6;
             s.prev_q_sysprio = -7;
             s.job->queue_key = 42;
             s.env = const_cast<char*>("A=1 B=2");
         },
         1,
         {"System Priority", "q_sysprio", "Previous q_sysprio", "Job Queue Key", "Env"},
         {"    System Priority: 5", "          q_sysprio: 6", " Previous q_sysprio: -7", "                Env: ",
          "      Job Queue Key: "}},
        {"the job-queue daemon's answer (-x): key and environment, no priorities",
         [](_gnq_step& s, GnqLongTest*) {
             schedd_query = 1;
             s.sys_priority = 5;
             s.job->queue_key = 42;
             s.env = const_cast<char*>("A=1 B=2");
         },
         2,
         {"System Priority", "q_sysprio", "Previous q_sysprio", "Job Queue Key", "Env"},
         {"    System Priority:", "          q_sysprio: ", " Previous q_sysprio: ", "                Env: A=1 B=2",
          "      Job Queue Key: 000042"}},
        {"torus requests: wiring code 2, a shape without X",
         [](_gnq_step& s, GnqLongTest* t) {
             StepVars& v = t->libraryStep(4);
             v.mh_connection = 2;
             v.mh_shape.y = 2;
             v.mh_shape.z = 2;
             v.mh_size = 32;
             v.mh_partition_type = 3;
             v.flags &= ~StepVars::MH_ROTATE;
             s.step->mh_partition_state = 2;  // no partition: not shown
         },
         1,
         {"Size Requested", "Shape Requested", "Wiring Requested", "Wiring Allocated", "Rotate",
          "MH Partition Type", "MH Partition State"},
         {"     Size Requested: 32", "    Shape Requested: ", "   Wiring Requested: Unknown", "   Wiring Allocated: ",
          "             Rotate: False", "  MH Partition Type: HTC_VN", " MH Partition State: "}},
        {"a torus step given its partition",
         [](_gnq_step& s, GnqLongTest* t) {
             StepVars& v = t->libraryStep(4);
             v.mh_connection = StepVars::MH_PREFER_TORUS;
             v.mh_shape.x = 1;
             v.mh_shape.y = 2;
             v.mh_shape.z = 3;
             v.mh_partition = "P1";
             s.step->mh_cnode_count = 512;
             s.step->mh_job_state = 2;
             s.step->mh_partition = "P1";
             s.step->mh_partition_state = 3;
         },
         1,
         {"Size Allocated", "Shape Requested", "Wiring Requested", "Rotate", "Meshara Status", "Partition Requested",
          "Partition Allocated", "MH Partition State"},
         {"     Size Allocated: 512", "    Shape Requested: 1x2x3", "   Wiring Requested: PREFER TORUS",
          "             Rotate: True", "     Meshara Status: RUNNING", "Partition Requested: P1",
          "Partition Allocated: P1", " MH Partition State: BUSY"}},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        step_ = _gnq_step{};
        job_ = _gnq_job{};
        SetUp();
        c.shape(step_, this);
        EXPECT_EQ(linesOf(block(c.listing_kind), c.labels), c.expected);
    }
}

// A step without its job record, and no step, print nothing.
TEST_F(GnqLongTest, NoStepOrNoJobRecordPrintsNothing) {
    step_.job = nullptr;
    EXPECT_EQ(block(), "");
    ScopedCapture out(Printer::D_ALWAYS_FLAG);
    DisplayStepLong(4, nullptr, 1, nullptr);
    EXPECT_EQ(out->all(), "");
}

}  // namespace
