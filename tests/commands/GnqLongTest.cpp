// gnq's long listing over records made here: the lines whose value is a choice among words,
// a rule over several fields or depends on the listing kind, one case a row; the usage blocks,
// the joined texts, the node and task blocks and the host tree.

#include "commands/gnq/QueueLong.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <deque>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "commands/gnq/QueueFormats.h"
#include "commands/gnq/QueueRecords.h"
#include "commands/gnq/queue.h"
#include "job/AdapterReq.h"
#include "job/GnClusterAttribute.h"
#include "job/GnMachine.h"
#include "job/GnNetworkUsage.h"
#include "job/Job.h"
#include "job/Status.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "support/CapturePrinter.h"

namespace {

// Fixture that runs the long listing on hand-filled records and compares the printed text. SetUp
// pins the time zone to UTC, clears the two global query switches and links step_ to job_; a test
// then fills step_, optionally attaches a library Step through libraryStep(), and reads the output
// through block(). TearDown releases the library step and puts the time zone and switches back.
// The listing reads schedd_query and query_main as globals, so a test that needs them sets them
// before it calls block().
class GnqLongTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The value is copied into saved_tz_ before setenv runs, because the pointer from getenv
        // may no longer be valid once the environment changes.
        const char* tz = std::getenv("TZ");
        // Keeps an unset TZ apart from one set to an empty value: the first is restored with
        // unsetenv, the second with setenv.
        had_tz_ = tz != nullptr;
        if (had_tz_) saved_tz_ = tz;
        setenv("TZ", "UTC", 1);
        // The C library converts times by its cached zone, so the change of TZ counts only after
        // tzset. Without it the expected dates would depend on the machine that runs the test.
        tzset();
        saved_schedd_ = schedd_query;
        saved_main_ = query_main;
        schedd_query = 0;
        query_main = 0;
        job_.version = 10;
        step_.job = &job_;
        // The record fields are plain char*, so literals are cast to fit them; nothing may write
        // through or free these pointers. The host, the job number 7 and the untouched step number
        // 0 make up the "alpha.7.0" that the usage detail prints.
        step_.id_host = const_cast<char*>("alpha");
        step_.job_number = 7;
        step_.recurring = const_cast<char*>("False");
    }
    void TearDown() override {
        // Gives back the one reference taken by libraryStep(). The pointer is not cleared here, so
        // step_ has to be reset before TearDown runs a second time, and a test that releases its
        // step itself must null step_.step first.
        if (step_.step) step_.step->rel_ref("test");
        if (had_tz_) setenv("TZ", saved_tz_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
        schedd_query = saved_schedd_;
        query_main = saved_main_;
    }
    // The block of the step as gnq prints it with listing_kind.
    std::string block(int listing_kind = 1, Job* job = nullptr) {
        // The capture has to exist before the listing prints, and it ends with this function, so a
        // test can call block() repeatedly and get just the text of the latest call.
        ScopedCapture out(Printer::D_ALWAYS_FLAG);
        DisplayStepLong(4, &step_, listing_kind, job);
        return out->all();
    }
public:
    // The library step the record keeps, with fresh step variables; the test holds it.
    StepVars& libraryStep(int job_type) {
        Step* s = Step::allocate();
        // This reference belongs to the fixture and is dropped in TearDown. A second call within
        // one SetUp would overwrite step_.step and leave the first step's reference without anyone
        // to release it.
        s->get_ref("test");
        s->job_type = job_type;
        s->stepVars(new StepVars);
        step_.step = s;
        // The job type is held both by the library step and by the record, and the two are kept
        // equal so that the listing sees one kind of step wherever it looks.
        step_.job_type = job_type;
        return *s->stepVars();
    }

protected:
    // Both records are value-initialised, so a test names just the fields it is about. They are
    // members because step_ keeps a pointer to job_ that must stay valid through the whole test.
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
        // A line that is blank throughout gives npos, which the test in the loop checks before
        // compare, since compare throws when its start lies past the end of the string.
        const size_t start = line.find_first_not_of(' ');
        // The colon is part of the comparison, so a label does not match a longer one: "Halvex
        // Job:" is held against "Halvex JobI" of the "Halvex JobID" line and fails. The line is
        // kept with its leading blanks, which makes the column alignment part of what the tests
        // check.
        for (const std::string& l : labels)
            if (start != std::string::npos && line.compare(start, l.size() + 1, l + ":") == 0) out.push_back(line);
    }
    return out;
}

// One row of the table: shape fills the fresh step, the listing is printed with listing_kind, and
// the lines picked by labels must equal expected. A label without a line in expected states that
// this line must not be printed.
struct LineCase {
    const char* name;
    // The fixture is passed along for the rows that need libraryStep(). That method is public
    // because a TEST_F body is a class derived from the fixture and may not reach protected
    // members through a plain GnqLongTest pointer.
    std::function<void(_gnq_step&, GnqLongTest*)> shape;
    int listing_kind;
    std::vector<std::string> labels;
    std::vector<std::string> expected;  // the lines of those labels, in print order
};

// The order of expected follows the listing, not the labels: one row asks for "Job Queue Key"
// before "Env" but expects them the other way round. Labels listed without a line in expected
// matter too, such as "Halvex JobID" for a step that is not a Halvex job.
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
             // The same date and code are set as in the two rows before, so the empty values here
             // can come just from the state. State 8 shows both, 9 shows the date alone and 3
             // shows neither.
             s.state = 3;
             s.completion_date = queued;
             s.completion_code = 256;
         },
         1,
         {"Completion Date", "Completion Code"},
         {"    Completion Date: ", "    Completion Code: "}},
        {"codes outside and at the edges of the word tables",
         [](_gnq_step& s, GnqLongTest*) {
             // Code 7 has no word, so the label is printed with nothing after it. The other codes
             // are at the ends of their tables and still have words: 0 gives "N" for the large
             // page, 2 gives "as_is" for SMT and "no" for checkpointing.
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
             // Directory and file are joined with a slash to "/ckpt/job.ck". Without halvex_job
             // the result appears under "Checkpoint File", and neither the job id nor the
             // subdirectory line is printed.
             s.ckpt_dir = const_cast<char*>("/ckpt");
             s.ckpt_file = const_cast<char*>("job.ck");
         },
         1,
         {"Halvex Job", "Halvex JobID", "Checkpoint File", "Checkpoint SubDir"},
         {"         Halvex Job: no", "    Checkpoint File: /ckpt/job.ck"}},
        {"a Halvex job",
         [](_gnq_step& s, GnqLongTest*) {
             // Same directory and file as the row above, so the flag alone moves the joined path
             // from "Checkpoint File" to "Checkpoint SubDir" and adds the job id line.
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
             // The directory already ends in a slash, so joining must not add another: "/" and
             // "job.ck" give "/job.ck", not "//job.ck".
             s.ckpt_dir = const_cast<char*>("/");
             s.ckpt_file = const_cast<char*>("job.ck");
         },
         1,
         {"Checkpoint File"},
         {"    Checkpoint File: /job.ck"}},
        {"an absolute file under any directory",
         [](_gnq_step& s, GnqLongTest*) {
             // A file that starts with a slash is taken as it stands, and the directory is left
             // out of the printed path.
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
             // For this parallel step the command, processor and host lines are asked for but not
             // expected: they belong to the serial layout, which the row with job type 0 checks.
             s.job_type = 1;
             s.flags = GNQ_F_INTERACTIVE;
         },
         1,
         {"Step Type", "Cmd", "Min Processors", "Allocated Host"},
         {"          Step Type: General Parallel (Interactive)"}},
        {"an interactive step of type 3",
         [](_gnq_step& s, GnqLongTest*) {
             // Type 3 has no word of its own. The blank before "(Interactive)" is still printed,
             // which explains the two blanks after the colon in the expected line.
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
             // The requested id and its suffix are joined by one blank. The reservation the step
             // does not have still prints its line, with two blanks after the colon.
             s.requested_res_id = const_cast<char*>("alpha.r.3");
             s.reservation_soft = const_cast<char*>("(soft)");
         },
         1,
         {"Reservation ID", "Requested Res. ID"},
         {"     Reservation ID:  ", "  Requested Res. ID: alpha.r.3 (soft)"}},
        {"the central manager's answer: priorities, no key, no environment",
         [](_gnq_step& s, GnqLongTest*) {
             // schedd_query is 0 from SetUp, so the priorities are shown. The key and the
             // environment are filled on purpose: their lines must stay empty even though the
             // record holds values.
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
             // The switch and listing kind 2 go together here. The key 42 is padded to six digits,
             // "000042", and the priority 5 is withheld. Note that "System Priority:" then has no
             // blank after its colon, unlike the two q_sysprio lines. The next row's SetUp clears
             // the switch again.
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
             // Y and Z are set but X is not, and an incomplete shape prints as an empty value
             // rather than as a partial "x2x2".
             v.mh_shape.y = 2;
             v.mh_shape.z = 2;
             v.mh_size = 32;
             v.mh_partition_type = 3;
             // Fresh step variables have the rotate bit set, as the next row shows with "True", so
             // "False" needs the bit cleared explicitly.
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
             // The state is shown as BUSY because the step has a partition. The row before also
             // sets a state, but without a partition its line stays empty.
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
        // The order matters. TearDown must run while step_ still points to the previous row's
        // library step, or its reference would be lost; the records are then emptied, and SetUp
        // fills in the common fields. The first TearDown matches the SetUp done by the framework,
        // and the last SetUp is matched by the framework's TearDown.
        TearDown();
        step_ = _gnq_step{};
        job_ = _gnq_job{};
        SetUp();
        // Runs after SetUp because a row may override what SetUp stores, as the -x row does with
        // schedd_query.
        c.shape(step_, this);
        EXPECT_EQ(linesOf(block(c.listing_kind), c.labels), c.expected);
    }
}

// The torus section of a step that has its partition and torus job, every line filled, and of
// a step without a partition, whose allocated values print their empty forms.
TEST_F(GnqLongTest, TheTorusSectionOfAStepWithAndWithoutItsPartition) {
    // Cuts from the size line through the end of the error line, with its newline: the + 1 takes
    // the newline in. If either end is missing the whole text comes back, so that a failed
    // comparison shows everything that was printed.
    auto section = [](const std::string& text) {
        const size_t from = text.find("     Size Requested:");
        const size_t to = text.find("\n", text.find("         Error Text:"));
        return from == std::string::npos || to == std::string::npos ? text : text.substr(from, to + 1 - from);
    };
    StepVars& v = libraryStep(4);
    // The requested size 1000 differs from the allocated 1024, so a mix-up of the two sources
    // would show in the output.
    v.mh_size = 1000;
    v.mh_shape.x = 2;
    v.mh_shape.y = 1;
    v.mh_shape.z = 1;
    v.mh_connection = StepVars::MH_TORUS;
    v.flags &= ~StepVars::MH_ROTATE;
    v.mh_requirements = "(Memory >= 512)";
    Step& s = *step_.step;
    s.mh_cnode_count = 1024;
    s.mh_shape.x = 2;
    s.mh_shape.y = 1;
    s.mh_shape.z = 1;
    s.mh_connection = StepVars::MH_TORUS;
    s.mh_job_state = 2;
    s.mh_job_id = 17;
    s.mh_partition = "GN26010112000001";
    s.mh_partition_state = 2;
    // The names are inserted out of sorted order. The expected "R000,R100,R010" therefore checks
    // that the list keeps the order of insertion and joins with a bare comma.
    for (const char* bp : {"R000", "R100", "R010"}) s.mh_bp_list.insert(string(bp));
    for (const char* io : {"N00-J00", "N04-J00"}) s.mh_ionodes.insert(string(io));
    s.mh_error_text = "boot failed once";
    // Two lines here come from fields the test never sets: no partition was requested, so that
    // value is empty although one is allocated, and the partition type prints "HPC" from the
    // default of the step variables.
    EXPECT_EQ(section(block()),
              "     Size Requested: 1000\n"
              "     Size Allocated: 1024\n"
              "    Shape Requested: 2x1x1\n"
              "    Shape Allocated: 2x1x1\n"
              "   Wiring Requested: TORUS\n"
              "   Wiring Allocated: TORUS\n"
              "             Rotate: False\n"
              "     Meshara Status: RUNNING\n"
              "     Meshara Job Id: 17\n"
              "Partition Requested: \n"
              "Partition Allocated: GN26010112000001\n"
              "  MH Partition Type: HPC\n"
              " MH Partition State: READY\n"
              "Base Partition List: R000,R100,R010\n"
              "     IONodes Per BP: N00-J00,N04-J00\n"
              "    MH Requirements: (Memory >= 512)\n"
              "         Error Text: boot failed once\n");

    // The step gives its partition up: what it was given goes, its request stays.
    s.resetMhStepData();
    // Of the values the step was given, the status is the exception that does not turn empty: it
    // falls back to IDLE. The lines fed by the step variables, from the requested size to the
    // requirements, are the same as before.
    EXPECT_EQ(section(block()),
              "     Size Requested: 1000\n"
              "     Size Allocated: \n"
              "    Shape Requested: 2x1x1\n"
              "    Shape Allocated: \n"
              "   Wiring Requested: TORUS\n"
              "   Wiring Allocated: \n"
              "             Rotate: False\n"
              "     Meshara Status: IDLE\n"
              "     Meshara Job Id: \n"
              "Partition Requested: \n"
              "Partition Allocated: \n"
              "  MH Partition Type: HPC\n"
              " MH Partition State: \n"
              "Base Partition List: \n"
              "     IONodes Per BP: \n"
              "    MH Requirements: (Memory >= 512)\n"
              "         Error Text: \n");
}

// A step without its job record, and no step, print nothing.
TEST_F(GnqLongTest, NoStepOrNoJobRecordPrintsNothing) {
    step_.job = nullptr;
    EXPECT_EQ(block(), "");
    // block() passes the address of step_, so the case of no step at all needs its own capture and
    // a direct call.
    ScopedCapture out(Printer::D_ALWAYS_FLAG);
    DisplayStepLong(4, nullptr, 1, nullptr);
    EXPECT_EQ(out->all(), "");
}

// Records of nodes, tasks, instances and machines made here; the test owns them all.
class Parts {
public:
    // The name and status pointers are stored, not copied, so the caller's text must outlive the
    // listing. Without cpus the count stays 0 and the array stays null; a null status is allowed
    // and prints as nothing after the colon.
    _gnq_mach* mach(const char* name, const char* status = nullptr, std::vector<const char*> cpus = {}) {
        machs_.emplace_back();
        _gnq_mach& m = machs_.back();
        m.name = const_cast<char*>(name);
        m.status = const_cast<char*>(status);
        if (!cpus.empty()) {
            m.cpu_count = static_cast<int>(cpus.size());
            m.cpus = cpuSlots(cpus);
        }
        return &m;
    }
    // Unlike mach(), this sets the cpu array even when the list is empty; it then holds just the
    // closing null. A null machine is allowed and stands for an instance without a host.
    _gnq_task_inst* inst(int id, _gnq_mach* on, std::vector<const char*> cpus) {
        insts_.emplace_back();
        _gnq_task_inst& i = insts_.back();
        i.task_id = id;
        i.mach = on;
        i.cpu_count = static_cast<int>(cpus.size());
        i.cpus = cpuSlots(cpus);
        return &i;
    }
    // An empty insts gives an array with only its closing null, while no_instances leaves the
    // array pointer itself null. The count is 0 in both cases, and the listing has to cope with
    // either form.
    _gnq_task* task(int type, std::vector<_gnq_task_inst*> insts, bool no_instances = false) {
        tasks_.emplace_back();
        _gnq_task& t = tasks_.back();
        t.task_type = type;
        t.executable = const_cast<char*>("/bin/run");
        t.exec_args = const_cast<char*>("-v");
        t.inst_count = static_cast<int>(insts.size());
        if (!no_instances) t.insts = slots(insts);
        return &t;
    }
    // Empty machine or task lists leave the array pointers null with a count of 0. The fixed
    // limits 1 and 3 are what the extended listing prints as node minimum and maximum.
    _gnq_node* node(const char* name, std::vector<_gnq_mach*> machs, std::vector<_gnq_task*> tasks = {}) {
        nodes_.emplace_back();
        _gnq_node& n = nodes_.back();
        n.name = const_cast<char*>(name);
        n.min_instances = 1;
        n.max_instances = 3;
        n.mach_count = static_cast<int>(machs.size());
        if (!machs.empty()) n.machs = slots(machs);
        n.task_count = static_cast<int>(tasks.size());
        if (!tasks.empty()) n.tasks = slots(tasks);
        return &n;
    }
    void nodes(_gnq_step& s, std::vector<_gnq_node*> list) {
        s.node_count = static_cast<int>(list.size());
        s.nodes = slots(list);
    }

private:
    // A null-ended array of the pointers, kept by the test.
    template <class T>
    T** slots(std::vector<T*> v) {
        // The argument is taken by value, so adding the closing null does not alter the caller's
        // list or the count already taken from it.
        v.push_back(nullptr);
        // Storing the pointers as void* lets one deque keep the arrays of all record types. A
        // record holds the data() of its vector, so a kept vector must not be resized afterwards.
        auto& kept = arrays_.emplace_back(v.begin(), v.end());
        return reinterpret_cast<T**>(kept.data());
    }
    _gnq_task_cpu** cpuSlots(const std::vector<const char*>& texts) {
        std::vector<_gnq_task_cpu*> v;
        for (const char* t : texts) {
            // The address is taken right after the push and stays good while more cpus are added,
            // because cpus_ is a deque.
            cpus_.push_back({const_cast<char*>(t)});
            v.push_back(&cpus_.back());
        }
        return slots(v);
    }
    // The containers are deques because adding at the end leaves the addresses of earlier elements
    // unchanged. The records point to one another, so a vector that reallocates would break those
    // links while a test is still building its nodes.
    std::deque<_gnq_mach> machs_;
    std::deque<_gnq_task_inst> insts_;
    std::deque<_gnq_task> tasks_;
    std::deque<_gnq_node> nodes_;
    std::deque<_gnq_task_cpu> cpus_;
    std::deque<std::vector<void*>> arrays_;
};

// The text of the block from the first line that starts with `from` on.
std::string from(const std::string& text, const std::string& start) {
    const size_t at = text.find(start);
    // When the text is missing, the result names it instead of being empty, so that a failed
    // comparison tells which part of the listing was absent.
    return at == std::string::npos ? "<no " + start + ">" : text.substr(at);
}

// The line that opens and closes the node section. Tests cut the listing at its first occurrence
// and take its absence as proof that no section was printed.
const char* const kDashes = "--------------------------------------------------------------------------------\n";

// The fractions carry into the seconds of the total only past 999999; the counters follow.
TEST_F(GnqLongTest, UsageBlocksCarryTheFractionIntoTheTotal) {
    // The rows sit around the carry: 600000 + 500000 = 1100000 microseconds adds a second and
    // leaves 100000, giving 8.100000; 400000 + 599999 = 999999 stays just below; 3599.999999 plus
    // one microsecond rolls over through seconds and minutes to 1:00:00.
    struct Case {
        int user_sec, user_usec, sys_sec, sys_usec;
        const char* total;
    } cases[] = {
        {5, 600000, 2, 500000, "    Step Total Time: 0:00:08.100000\n"},
        {5, 400000, 2, 599999, "    Step Total Time: 0:00:07.999999\n"},
        {3599, 999999, 0, 1, "    Step Total Time: 1:00:00.000000\n"},
    };
    for (const Case& c : cases) {
        rusage64 u;
        u.ru_utime_sec = c.user_sec;
        u.ru_utime_usec = c.user_usec;
        u.ru_stime_sec = c.sys_sec;
        u.ru_stime_usec = c.sys_usec;
        ScopedCapture out(Printer::D_ALWAYS_FLAG);
        display_rusage_step(&u);
        EXPECT_NE(out->all().find(c.total), std::string::npos) << out->all();
    }
    // Only four fields are set below. The expected zeros rely on the default constructor of
    // rusage64 clearing the rest.
    rusage64 u;
    u.ru_utime_sec = 5;
    // A small fraction shows the padding: 42 microseconds must print as .000042, not as .42.
    u.ru_utime_usec = 42;
    // 2 to the power of 40 does not fit in 32 bits, so the line shows 1099511627776 only if the
    // counter keeps its full width on the way to the output.
    u.ru_maxrss = 1LL << 40;
    u.ru_nivcsw = 7;
    ScopedCapture out(Printer::D_ALWAYS_FLAG);
    display_rusage_starter(&u);
    EXPECT_EQ(out->all(),
              "  Starter User Time: 0:00:05.000042\n"
              "Starter System Time: 0:00:00.000000\n"
              " Starter Total Time: 0:00:05.000042\n"
              "     Starter maxrss: 1099511627776\n"
              "      Starter ixrss: 0\n"
              "      Starter idrss: 0\n"
              "      Starter isrss: 0\n"
              "     Starter minflt: 0\n"
              "     Starter majflt: 0\n"
              "      Starter nswap: 0\n"
              "    Starter inblock: 0\n"
              "    Starter oublock: 0\n"
              "     Starter msgsnd: 0\n"
              "     Starter msgrcv: 0\n"
              "   Starter nsignals: 0\n"
              "      Starter nvcsw: 0\n"
              "     Starter nivcsw: 7\n");
}

TEST_F(GnqLongTest, NetworkUsagesLineUpUnderTheirLabel) {
    Step* s = Step::allocate();
    s->get_ref("test");
    // The string starts with old text, and the result for a step without usages must still be
    // empty: this formatter replaces its buffer, whereas FormatCpuList adds to it.
    string out("old");
    EXPECT_EQ(FormatNetworkUsage(s, out), "");
    ContextList<GnNetworkUsage>::cursor_t c = nullptr;
    // In the text, the fifth argument opens the parentheses, then come the protocol, US for a
    // fourth argument of 0 or IP for 1, and the sixth and seventh arguments. This one becomes
    // "-1(2,MPI,US,4,0)".
    s->networkUsages.insert_last(new GnNetworkUsage(GnNetworkUsage::ANY_NETWORK, 1, "MPI", 0, 2, 4, 0, false, 0), c);
    s->networkUsages.insert_last(new GnNetworkUsage(0, 0, "LAPI", 1, 1, 0, 3, false, 1), c);
    // The id is 2^64 - 2 and must print in full as an unsigned number; the -1 form is kept for
    // ANY_NETWORK. The seventh argument is the largest 32-bit unsigned value and must not turn
    // negative either.
    s->networkUsages.insert_last(new GnNetworkUsage(18446744073709551614ull, 2, "MPI", 0, 1, 1, 4294967295u, true, 2),
                                 c);
    // The first entry has no indent because it is meant to follow the label on the same line;
    // later ones are padded to the column where values start. The last entry also ends in a comma
    // and a newline.
    EXPECT_EQ(FormatNetworkUsage(s, out),
              "-1(2,MPI,US,4,0),\n"
              "                     0(1,LAPI,IP,0,3),\n"
              "                     18446744073709551614(1,MPI,US,1,4294967295),\n");
    s->rel_ref("test");
}

// The requirement texts are the library's; the list cuts a text past 1018 characters.
TEST_F(GnqLongTest, AdapterRequirementsAreCutPast1018Characters) {
    string probe;
    AdapterReq("x", "MPI", 0, 0, AdapterReq::LOW, 1).format(probe);
    // The probe's name is one letter long, so the formatted length minus 1 is the length of
    // everything but the name. A name of length - base letters then gives a text of exactly the
    // wanted length.
    const int base = probe.length() - 1;
    for (int length : {1018, 1019, 1400}) {
        SCOPED_TRACE(length);
        AdapterReq req(string(std::string(static_cast<size_t>(length - base), 'n')), "MPI", 0, 0, AdapterReq::LOW, 1);
        string whole;
        req.format(whole);
        // Checks the length arithmetic first: if the rest of the text changed size with the name,
        // the limit would be tested at the wrong length.
        ASSERT_EQ(whole.length(), length);
        _gnq_adapter_req rec{};
        rec.adapter_req = &req;
        _gnq_adapter_req* list[] = {&rec, nullptr};
        const std::string got = FormatAdapterReqList(list, 1);
        // At 1018 the text is unchanged. From 1019 on, the first 1019 characters are kept and
        // "...)" is added, 1023 in total. At exactly 1019 nothing is dropped, yet the marker still
        // appears.
        EXPECT_EQ(got, length == 1018 ? whole.str() : whole.str().substr(0, 1019) + "...)");
    }
    // The count says 3 but the list is null: the pointer has to be checked before the count is
    // used.
    EXPECT_STREQ(FormatAdapterReqList(nullptr, 3), "");
    AdapterReq a("sn_all", "MPI", 0, 0, AdapterReq::LOW, 1), b("eth", "IP", 1, 0, AdapterReq::HIGH, 2);
    _gnq_adapter_req ra{}, rb{};
    ra.adapter_req = &a;
    rb.adapter_req = &b;
    _gnq_adapter_req* two[] = {&ra, &rb, nullptr};
    string ta, tb;
    EXPECT_EQ(std::string(FormatAdapterReqList(two, 2)), a.format(ta).str() + "," + b.format(tb).str());
}

TEST_F(GnqLongTest, TaskInstanceTexts) {
    Parts p;
    const std::string sixty(60, 'h');
    // The host name is cut at its first dot. Every cpu text brings its own leading comma, which is
    // why a comma directly follows the colon after the task id.
    EXPECT_STREQ(FormatTaskInstance(p.inst(3, p.mach("node1.example.org"), {"CPUs(0)", "CPUs(1)"})),
                 "node1:3:,CPUs(0),CPUs(1)");
    // A 60-letter name is cut to 47 letters plus "-", which makes 48 characters. The strings are
    // named variables because the machine record keeps only the pointer.
    EXPECT_EQ(std::string(FormatTaskInstance(p.inst(4, p.mach(sixty.c_str()), {}))),
              sixty.substr(0, 47) + "-:4:");
    // 48 letters is the longest name that is left whole, with no dash at its end.
    const std::string fortyeight(48, 'k');
    EXPECT_EQ(std::string(FormatTaskInstance(p.inst(4, p.mach(fortyeight.c_str()), {}))), fortyeight + ":4:");
    EXPECT_STREQ(FormatTaskInstance(p.inst(5, nullptr, {"CPUs(2)"})), "null:5:,CPUs(2)");
    EXPECT_STREQ(FormatTaskInstance(p.inst(6, p.mach(""), {})), "null:6:");
    EXPECT_STREQ(FormatTaskInstance(nullptr), "");
    string cpus("x");
    _gnq_task_cpu a{const_cast<char*>("A")}, b{const_cast<char*>("B")};
    _gnq_task_cpu* list[] = {&a, &b, nullptr};
    EXPECT_EQ(FormatCpuList(list, 2, cpus), "x,A,B");
    // The buffer still holds the result of the line above. A count of 0 adds nothing even though
    // the array has entries; otherwise the text would grow to "x,A,B,A,B".
    EXPECT_EQ(FormatCpuList(list, 0, cpus), "x,A,B");
}

// The hosts of the tree in its preorder, four blanks at every level.
TEST_F(GnqLongTest, HostTreeInPreorder) {
    // With fan-out 2 and seven hosts, 1 and 2 hang under 0, then 3 and 5 under 1, and 4 and 6
    // under 2: a child is its parent's index plus one or two times the width of the parent's
    // level. Preorder then gives m0 m1 m3 m5 m2 m4 m6. Without hosts not even the heading is
    // printed.
    struct Case {
        int fan_out;
        int hosts;
        const char* cluster;
        std::string expected;
    } cases[] = {
        {2, 7, nullptr,
         "Job Step Status on Allocated Hosts \n----------------------------------\n\n"
         "    m0:RUNNING\n    m1:RUNNING\n    m3:RUNNING\n    m5:\n    m2:STARTING\n    m4:RUNNING\n"
         "    m6:RUNNING\n"},
        {3, 4, "east",
         "\nJob Step Status on Allocated Hosts, from cluster east\n"
         "    m0:RUNNING\n    m1:RUNNING\n    m2:STARTING\n    m3:RUNNING\n"},
        {1, 3, nullptr,
         "Job Step Status on Allocated Hosts \n----------------------------------\n\n"
         "    m0:RUNNING\n    m1:RUNNING\n    m2:STARTING\n"},
        {2, 0, nullptr, ""},
    };
    const char* names[] = {"m0", "m1", "m2", "m3", "m4", "m5", "m6"};
    // SOME_RUNNING is printed as plain RUNNING, and the null state of m5 leaves its line ending at
    // the colon.
    const char* states[] = {"RUNNING", "SOME_RUNNING", "STARTING", "RUNNING", "RUNNING", nullptr, "RUNNING"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fan_out);
        Parts p;
        // A host's place in the tree is its position in this global list, so the order of
        // insertion decides the expected output. The fan-out is a global too and must be set
        // before the call.
        for (int i = 0; i < c.hosts; ++i) step_all_machines.insert(p.mach(names[i], states[i]));
        hic_fan_out = c.fan_out;
        ScopedCapture out(Printer::D_ALWAYS_FLAG);
        DisplayStepHTreePreorder(0, 1, const_cast<char*>(c.cluster));
        EXPECT_EQ(out->all(), c.expected);
        // The list holds pointers into p, which ends with this pass of the loop; left in place,
        // they would point to destroyed machines in the next one.
        step_all_machines.clear();
    }
}

// The node section of a parallel and of a PVM step, listed by the central manager (-l) and by
// the job-queue daemons (-x -l).
TEST_F(GnqLongTest, NodeAndTaskBlocks) {
    Parts p;
    _gnq_mach* a = p.mach("na.example.org", "RUNNING", {"CPUs(0)", "CPUs(1)"});
    a->vip = const_cast<char*>("10.0.0.1");
    _gnq_mach* b = p.mach("nb", "SOME_RUNNING");
    // Type 1 is printed as "Master Task" with the executable and its arguments; the type 0 tasks
    // also have both in their records, but their blocks leave them out.
    _gnq_task* master = p.task(1, {p.inst(0, a, {"CPUs(0)"})});
    _gnq_task* worker = p.task(0, {p.inst(1, a, {"CPUs(1)"}), p.inst(2, b, {})});
    _gnq_task* idle = p.task(0, {}, true);
    p.nodes(step_, {p.node("n1", {a, b}, {master, worker}), p.node("n2", {}, {idle})});
    step_.job_type = 1;
    step_.blocking = const_cast<char*>("UNLIMITED");
    step_.fanout = 2;
    step_.halvex_job = 1;
    step_.vip = const_cast<char*>("10.9.9.9");

    const std::string plain = from(block(1), kDashes);
    // "Total Tasks" is summed over the whole step, 1 + 2 + 0 = 3, and repeats under n2, which has
    // no instances itself; "Node actual" is the machine count of the single node. In this listing
    // the hosts' states stay empty, hence the "::", and a task with no instances still prints one
    // empty instance line.
    EXPECT_EQ(plain, std::string(kDashes) +
                         "Node\n----\n\n"
                         "   Name            : n1\n"
                         "   Requirements    : \n"
                         "   Preferences     : \n"
                         "   Blocking        : UNLIMITED\n"
                         "   Total Tasks     : 3\n"
                         "   Node actual     : 2\n"
                         "   Allocated Hosts : na.example.org::,CPUs(0),CPUs(1)\n"
                         "                   + nb::\n"
                         "\n   Master Task\n   -----------\n\n"
                         "      Executable   : /bin/run\n"
                         "      Exec Args    : -v\n"
                         "      Num Task Inst: 1\n"
                         "      Task Instance: na:0:,CPUs(0)\n"
                         "\n   Task\n   ----\n\n"
                         "      Num Task Inst: 2\n"
                         "      Task Instance: na:1:,CPUs(1)\n"
                         "      Task Instance: nb:2:\n"
                         "Node\n----\n\n"
                         "   Name            : n2\n"
                         "   Requirements    : \n"
                         "   Preferences     : \n"
                         "   Blocking        : UNLIMITED\n"
                         "   Total Tasks     : 3\n"
                         "   Node actual     : 0\n"
                         "   Allocated Hosts :\n"
                         "\n   Task\n   ----\n\n"
                         "      Num Task Inst: 0\n"
                         "      Task Instance: \n" +
                         kDashes);
    // The global host list must be empty again after each listing, or the next step would show
    // these hosts in its tree.
    EXPECT_EQ(step_all_machines.size(), 0);

    // From here on the same records are listed as a job-queue daemon's answer, which adds the node
    // limits, the host states and addresses, and the host tree.
    schedd_query = 1;
    step_.blocking = const_cast<char*>("UNSPECIFIED");
    const std::string extended = from(block(2), kDashes);
    EXPECT_NE(extended.find("   Node minimum    : 1\n   Node maximum    : 3\n"), std::string::npos) << extended;
    EXPECT_EQ(extended.find("Blocking"), std::string::npos);
    EXPECT_NE(extended.find("   Allocated Hosts : na.example.org(VIP=10.0.0.1):RUNNING:,CPUs(0),CPUs(1)\n"
                            "                   + nb:RUNNING:\n"),
              std::string::npos)
        << extended;
    // The step's address is attached to the master task's instance only; the worker on the same
    // machine, checked next, is printed without it.
    EXPECT_NE(extended.find("      Task Instance: na:0:,CPUs(0)VIP=10.9.9.9,\n"), std::string::npos) << extended;
    EXPECT_NE(extended.find("      Task Instance: na:1:,CPUs(1)\n"), std::string::npos) << extended;
    EXPECT_NE(extended.find(std::string(kDashes) +
                            "Job Step Status on Allocated Hosts \n----------------------------------\n\n"
                            "    na.example.org:RUNNING\n    nb:RUNNING\n"),
              std::string::npos)
        << extended;
    EXPECT_EQ(step_all_machines.size(), 0);

    // A PVM step: the node blocks alone, every host line ending in -1.
    step_.job_type = 2;
    const std::string pvm = from(block(2), kDashes);
    // In a PVM step the same machine loses its address and its cpu texts: the host line is just
    // name, state and -1.
    EXPECT_NE(pvm.find("   Allocated Hosts : na.example.org:RUNNING:-1\n                   + nb:RUNNING:-1\n"),
              std::string::npos)
        << pvm;
    EXPECT_EQ(pvm.find("Task"), std::string::npos) << pvm;
    EXPECT_EQ(pvm.find("Job Step Status"), std::string::npos) << pvm;
    // The text was cut to begin with a separator. Finding the last one at position 0 too means
    // there is no second one.
    EXPECT_EQ(pvm.rfind(kDashes), 0u) << "no closing separator";

    // A serial step has no node section.
    step_.job_type = 0;
    EXPECT_EQ(block(2).find(kDashes), std::string::npos);
}

// A step whose fan-out is 0 shows no tree; its hosts do not reach the next step's tree.
TEST_F(GnqLongTest, AStepWithoutTreeLeavesNoHostsForTheNext) {
    schedd_query = 1;
    Parts p;
    p.nodes(step_, {p.node("n1", {p.mach("old-a", "RUNNING"), p.mach("old-b", "RUNNING")})});
    step_.job_type = 1;
    step_.fanout = 0;
    const std::string first = block(2);
    EXPECT_EQ(first.find("Job Step Status"), std::string::npos) << first;
    // Even without a tree the listing of a parallel step still ends with the closing separator.
    EXPECT_EQ(first.substr(first.size() - std::string(kDashes).size()), kDashes);
    EXPECT_EQ(hic_fan_out, 0);

    // A second record is needed because block() prints step_ only. Both steps take their machines
    // from p, so the old hosts are still alive and a leftover would show up by its "old-" name.
    _gnq_step second{};
    second.job = &job_;
    second.job_type = 1;
    second.fanout = 2;
    p.nodes(second, {p.node("n1", {p.mach("new-a", "RUNNING"), p.mach("new-b", "STARTING")})});
    ScopedCapture out(Printer::D_ALWAYS_FLAG);
    DisplayStepLong(4, &second, 2, nullptr);
    // The two newlines tie new-a to the end of the heading, so no other host can stand before it.
    EXPECT_NE(out->all().find("\n\n    new-a:RUNNING\n    new-b:STARTING\n"), std::string::npos) << out->all();
    EXPECT_EQ(out->all().find("old-"), std::string::npos) << out->all();
    EXPECT_EQ(hic_fan_out, 2);
}

// Accounting, the central manager's reason, the usage detail (only with -x and a usage record)
// and the network lines.
TEST_F(GnqLongTest, AccountingReasonAndDetail) {
    Job* job = Job::allocate();
    job->get_ref("test");
    job->uname = "alice";
    job->cluster_input_files.insert(string("/home/alice/in, /remote/in"));
    job->cluster_output_files.insert(string("/remote/out, /home/alice/out"));
    Step* lib = Step::allocate();
    job->addStep(lib);
    // The test takes its own reference besides adding the step to the job, and releases it at the
    // end.
    lib->get_ref("test");
    step_.step = lib;
    lib->state_code = Step::NOTQUEUED;
    // State and flag together give the queue-limit message. The user name in it is the one set on
    // the library job, since the step belongs to that job.
    lib->flags = Step::USER_LIMIT_HOLD;
    step_.bulk_xfer = 0;
    step_.stripe_min_networks = const_cast<char*>("True");
    job_.unix_group = const_cast<char*>("staff");
    _gnq_usage usage{};
    usage.mach_name = const_cast<char*>("fx-a");
    usage.speed = 1.5;
    // Only the step's usage gets a value and the starter's stays 0, so the "Starter" and "Step"
    // lines checked below cannot be fed from the same record unnoticed.
    usage.step_rusage.ru_utime_sec = 2;

    EXPECT_EQ(linesOf(block(1), {"Unix Group", "Negotiator Messages", "Bulk Transfer", "Stripe Min Networks"}),
              (std::vector<std::string>{
                  "         Unix Group: staff",
                  "Negotiator Messages: User = alice has reached the maximum number of job steps allowed in the queue.",
                  "      Bulk Transfer: No", "Stripe Min Networks: True"}));
    std::string text = block(1, job);
    EXPECT_NE(text.find(" Cluster Input File: /home/alice/in, /remote/in\n"
                        "Cluster Output File: /remote/out, /home/alice/out\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("Detail for"), std::string::npos) << "no usage record";

    step_.usage = &usage;
    // The usage record is there now, but listing kind 1 still leaves the detail out. schedd_query
    // stays 0 in this whole test, so it is listing kind 2 that brings the detail in the next call.
    EXPECT_EQ(block(1).find("Detail for"), std::string::npos) << "the central manager's listing";
    text = block(2);
    EXPECT_NE(text.find("--------------- Detail for alpha.7.0 ---------------\n"
                        "       Running Host: fx-a\n"
                        "      Machine Speed: 1.500000\n"
                        "  Starter User Time: 0:00:00.000000\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("     Step User Time: 0:00:02.000000\n"), std::string::npos) << text;
    // usage is a local of this test, so step_ must not go on pointing to it; the listing below
    // also does without the detail.
    step_.usage = nullptr;

    // Without a reason the label stands alone on its line.
    lib->state_code = Step::IDLE;
    lib->flags = 0;
    step_.bulk_xfer = 1;
    text = block(1);
    EXPECT_NE(text.find("\nNegotiator Messages: \n      Bulk Transfer: Yes\n"), std::string::npos) << text;
    // Cleared so that TearDown does not release the step again after the explicit release on the
    // next line.
    step_.step = nullptr;
    lib->rel_ref("test");
    job->rel_ref("test");
}

// A scale-across step listed at its main cluster: the clusters it spans, and with -x the host
// tree of each cluster that sent hosts, then those that sent none.
TEST_F(GnqLongTest, ScaleAcrossStepAtTheMainCluster) {
    StepVars& v = libraryStep(1);
    v.flags |= 0x200;
    Step* lib = step_.step;
    ContextList<GnMCluster>::cursor_t cc = nullptr;
    for (const char* name : {"east", "west"}) {
        auto* c = new GnMCluster;
        c->init(string(name));
        lib->member_clusters.insert_last(c, cc);
    }
    ContextList<GnClusterAttribute>::cursor_t ac = nullptr;
    auto* east = new GnClusterAttribute;
    for (const char* name : {"sa-e1", "sa-e2"}) {
        GnMachine* m = GnMachine::allocate(string(name));
        m->rel_ref("test");
        auto* a = new Step::machine_list_t::AttributedAssociation(*m);
        // The tree's RUNNING comes from this attribute. The machine record made below for sa-e1
        // has no status at all.
        a->attribute->state = Step::RUNNING;
        Step::machine_list_t::cursor_t at = nullptr;
        east->machines._list.insert_last(a, at);
    }
    lib->cluster_attributes.insert_last(east, ac);
    // The attribute without machines is the second in its list, as west is the second cluster.
    // Neither attribute is given a name here, so the two lists have to be filled in the same
    // order.
    lib->cluster_attributes.insert_last(new GnClusterAttribute, ac);
    Parts p;
    p.nodes(step_, {p.node("n1", {p.mach("sa-e1")}, {p.task(0, {p.inst(1, nullptr, {})})})});
    // For an ordinary step a fan-out of 0 means no tree. For a scale-across step at the main
    // cluster the trees are still printed, with a fan-out of 2.
    step_.fanout = 0;
    query_main = 1;

    // from() returns everything up to the end, so this also checks that the cluster list closes
    // the listing. Each name is followed by a blank, the last one included.
    EXPECT_EQ(from(block(1), "       Cluster List: "), "       Cluster List: east west \n");
    schedd_query = 1;
    const std::string text = block(2);
    // The node has a task with one instance, but its block is not printed in this listing.
    EXPECT_EQ(text.find("   Task\n"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string(kDashes) +
                        "\nJob Step Status on Allocated Hosts, from cluster east\n"
                        "    sa-e1:RUNNING\n    sa-e2:RUNNING\n"
                        "\nNo hosts received from the following clusters: west\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(hic_fan_out, 2) << "the default fan-out";
    EXPECT_EQ(step_all_machines.size(), 0);
}

}  // namespace
