// Job command files read into jobs: the values of each keyword group, steps that inherit,
// continued lines, defaults, and the errors of bad files.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "api/JobCommandFile.h"
#include "config/GnClass.h"
#include "job/AdapterReq.h"
#include "job/GnLimit.h"
#include "job/Job.h"
#include "job/Node.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "job/Task.h"
#include "log/GnError.h"
#include "support/TempDir.h"

namespace {

// A file read as "job.cmd" from the directory /home/u/work with the default class "small".
struct Read {
    // Parses the text and copies the message of every error in the chain, so a test can check
    // count and messages without walking the chain again. A file with errors leaves job null, so
    // tests look at job before they use the accessors below. Without class_limits no class has any
    // limits to give or to enforce.
    explicit Read(const std::string& text, const std::string& default_class = "small",
                  const std::string& cwd = "/home/u/work", const std::vector<std::string>& submitter = {},
                  std::function<bool(const std::string&, JobCommandFile::ClassLimits&)> class_limits = nullptr) {
        JobCommandFile::Defaults d;
        d.cwd = cwd;
        d.default_class = default_class;
        d.environment = submitter;
        d.class_limits = std::move(class_limits);
        job = JobCommandFile::parse(string("job.cmd"), string(text), d, &error);
        for (GnError* e = error; e; e = e->next) {
            messages.push_back(e->text().str());
            ++count;
        }
    }
    // A job is counted by reference, so it is released and not deleted, and there is none to
    // release after a failed read.
    ~Read() {
        if (job) job->rel_ref(nullptr);
        delete error;
    }
    // Builds a new vector on each call, in the order of the file. The steps still belong to the
    // job, so the pointers are good only as long as this object.
    std::vector<Step*> steps() const {
        std::vector<Step*> out;
        UiLink<JobStep>* c = nullptr;
        for (JobStep* s = job->steps().getFirstJobStep(c); s; s = job->steps().getNextJobStep(c))
            out.push_back(dynamic_cast<Step*>(s));
        return out;
    }
    // at() throws for a step that is not there, so a wrong index ends the test with a clear
    // failure and not with a stray read.
    Step& step(size_t k = 0) const { return *steps().at(k); }
    StepVars& vars(size_t k = 0) const { return *step(k).stepVars(); }
    // A null cursor makes next() return the first entry. The result is dereferenced unchecked, so
    // the step must have a node; even a script without directives gets one.
    Node& node(size_t k = 0) const {
        UiLink<Node>* c = nullptr;
        return *step(k).nodes().next(c);
    }
    Task& task(size_t k = 0) const {
        UiLink<Task>* c = nullptr;
        return *node(k).tasks().next(c);
    }
    // The same call both starts and continues the walk, because next() moves the cursor it is
    // given.
    std::vector<AdapterReq*> adapters(size_t k = 0) const {
        std::vector<AdapterReq*> out;
        UiLink<AdapterReq>* c = nullptr;
        for (AdapterReq* r = step(k).adapterReqs().next(c); r; r = step(k).adapterReqs().next(c)) out.push_back(r);
        return out;
    }
    std::string all() const {
        std::string s;
        for (const std::string& m : messages) s += m;
        return s;
    }

    Job* job = nullptr;
    GnError* error = nullptr;
    std::vector<std::string> messages;
    int count = 0;
};

std::vector<std::string> texts(const Vector<string>& v) {
    std::vector<std::string> out;
    for (int i = 0; i < v.size(); ++i) out.push_back(v[i].str());
    return out;
}

// One row of the table: a name for the trace, the directive lines, and the check of what they
// became. check is a plain function pointer, so the lambdas in the table cannot capture anything
// and work only on the Read they are handed.
struct GroupCase {
    const char* group;
    const char* text;
    void (*check)(const Read&);
};

const GroupCase kGroups[] = {
    {"names, type and queueing",
     "#GN job_name = nightly\n#GN step_name = build\n#GN job_type = Parallel\n#GN class = large\n"
     "#GN group = chem\n#GN account_no = ac-17\n#GN comment = a run with blanks\n#GN user_priority = 70\n"
     "#GN hold = usersys\n#GN notification = complete\n#GN notify_user = ann@example.org\n"
     "#GN restart = yes\n",
     [](const Read& r) {
         EXPECT_EQ(r.job->job_name.str(), "nightly");
         EXPECT_EQ(r.step().step_name.str(), "build");
         // The value was written as "Parallel": keyword values are matched without regard to case
         // too.
         EXPECT_EQ(r.step().job_type, 1);
         EXPECT_EQ(r.vars().class_name.str(), "large");
         EXPECT_EQ(r.vars().group_name.str(), "chem");
         EXPECT_EQ(r.vars().account.str(), "ac-17");
         EXPECT_EQ(r.vars().comment.str(), "a run with blanks");
         // The priority is kept twice, in the step's variables and in the step itself, and the two
         // have to agree.
         EXPECT_EQ(r.vars().priority, 70);
         EXPECT_EQ(r.step().prio, 70);
         // The one word usersys sets a single hold value in the variables but two separate flags
         // on the step.
         EXPECT_EQ(r.vars().hold, StepVars::USERSYS_HOLD);
         EXPECT_TRUE(r.step().flags & Step::USER_HOLD);
         EXPECT_TRUE(r.step().flags & Step::SYSTEM_HOLD);
         EXPECT_EQ(r.vars().notification, 4);
         EXPECT_EQ(r.vars().notify_user.str(), "ann@example.org");
         EXPECT_TRUE(r.vars().isSet(StepVars::RESTART));
     }},
    {"files and environment",
     "#GN initial_dir = /tmp\n#GN input = in.txt\n#GN output = /var/out.txt\n#GN executable = bin/app\n"
     "#GN arguments = -x 1 -y\n#GN shell = /bin/ksh\n#GN environment = A=1; B = two ;\n",
     [](const Read& r) {
         EXPECT_EQ(r.vars().iwd.str(), "/tmp");
         // Relative paths are completed with initial_dir and not with the caller's directory:
         // in.txt becomes /tmp/in.txt and bin/app becomes /tmp/bin/app, while /var/out.txt stays
         // as written. The error file was not given and falls back to /dev/null.
         EXPECT_EQ(r.vars().input.str(), "/tmp/in.txt");
         EXPECT_EQ(r.vars().output.str(), "/var/out.txt");
         EXPECT_EQ(r.vars().error.str(), "/dev/null");
         EXPECT_EQ(r.task().taskVars().executable.str(), "/tmp/bin/app");
         EXPECT_EQ(r.task().taskVars().arguments.str(), "-x 1 -y");
         EXPECT_EQ(r.vars().shell.str(), "/bin/ksh");
         // Blanks around the name, the '=' and the value go away, and the semicolon at the end
         // does not add an empty entry.
         EXPECT_EQ(texts(r.vars().environment), (std::vector<std::string>{"A=1", "B=two"}));
     }},
    {"nodes and tasks", "#GN node_min = 2\n#GN node_max = 4\n#GN tasks_per_node = 8\n#GN node_usage = not_shared\n",
     [](const Read& r) {
         EXPECT_EQ(r.node().minInstances(), 2);
         EXPECT_EQ(r.node().maxInstances(), 4);
         EXPECT_EQ(r.task().instances_per_node, 8);
         EXPECT_EQ(r.step().node_usage, 3);
     }},
    {"task geometry", "#GN task_geometry = {(0,2) (1,3) (4)}\n",
     [](const Read& r) {
         EXPECT_EQ(r.step().task_geometry.str(), "{(0,2) (1,3) (4)}");
         // The geometry decides both counts: the groups (0,2), (1,3) and (4) hold 2 + 2 + 1 = 5
         // tasks, and three groups mean exactly three nodes, so minimum and maximum are equal.
         EXPECT_EQ(r.vars().task_total, 5);
         EXPECT_EQ(r.node().minInstances(), 3);
         EXPECT_EQ(r.node().maxInstances(), 3);
     }},
    {"blocking", "#GN total_tasks = 12\n#GN blocking = 4\n",
     [](const Read& r) {
         EXPECT_EQ(r.vars().task_total, 12);
         EXPECT_EQ(r.task().instance_count, 12);
         EXPECT_EQ(r.vars().blocking_factor, 4);
     }},
    {"sizes, resources and machine choice",
     "#GN image_size = 3 mb\n#GN disk = 2048\n#GN resources = ConsumableCpus(2) ConsumableMemory(1 gb)\n"
     "#GN node_resources = Scratch(5)\n#GN requirements = (Memory >= 64)\n#GN preferences = (Speed)\n"
     "#GN machine_order = cpus\n",
     [](const Read& r) {
         // Sizes do not share one unit. The image size is held in kilobytes, so 3 mb is 3072,
         // while the memory resource further down is held in bytes, so 1 gb is 2 to the power of
         // 30. A disk size without a unit stays as written.
         EXPECT_EQ(r.vars().image_size, 3 * 1024);
         EXPECT_EQ(r.vars().disk, 2048);
         ASSERT_NE(r.task().resource_reqs.getResourceReq(string("ConsumableCpus"), 0), nullptr);
         EXPECT_EQ(r.task().resource_reqs.getResourceReq(string("ConsumableCpus"), 0)->amount(), 2u);
         ASSERT_NE(r.task().resource_reqs.getResourceReq(string("ConsumableMemory"), 0), nullptr);
         EXPECT_EQ(r.task().resource_reqs.getResourceReq(string("ConsumableMemory"), 0)->amount(), 1ull << 30);
         // What node_resources asks for hangs on the node, whereas resources hangs on the task, so
         // each is looked up in its own place.
         ASSERT_NE(r.node().resource_reqs.getResourceReq(string("Scratch"), 0), nullptr);
         EXPECT_EQ(r.node().resource_reqs.getResourceReq(string("Scratch"), 0)->amount(), 5u);
         EXPECT_EQ(r.node().requirements.str(), "(Memory >= 64)");
         EXPECT_EQ(r.node().preferences.str(), "(Speed)");
         EXPECT_EQ(r.vars().machine_order, StepVars::ORDER_CPUS);
     }},
    {"limits",
     "#GN cpu_limit = 1:00:00,30:00\n#GN data_limit = 2 gb,1gb\n#GN wall_clock_limit = 90\n"
     "#GN nofile_limit = unlimited\n#GN as_limit = 4096\n",
     [](const Read& r) {
         StepVars& v = r.vars();
         // The first value is the hard limit and the second the soft one: 1:00:00,30:00 gives 3600
         // and 1800 seconds. A single value, as for the wall clock, serves as both.
         EXPECT_EQ(v.limitOf(GnLimit::LIMIT_CPU)->hard(), 3600);
         EXPECT_EQ(v.limitOf(GnLimit::LIMIT_CPU)->soft(), 1800);
         EXPECT_EQ(v.limitOf(GnLimit::LIMIT_DATA)->hard(), 2ll << 30);
         EXPECT_EQ(v.limitOf(GnLimit::LIMIT_DATA)->soft(), 1ll << 30);
         EXPECT_EQ(v.wall_clock_limit().hard(), 90);
         EXPECT_EQ(v.wall_clock_limit().soft(), 90);
         // For this limit "unlimited" is stored as the largest 32-bit signed number, not as the -1
         // of a limit that was not given.
         EXPECT_EQ(v.limitOf(GnLimit::LIMIT_NOFILE)->hard(), 2147483647);
         EXPECT_EQ(v.limitOf(GnLimit::LIMIT_AS)->hard(), 4096);
     }},
    {"adapters", "#GN adapter = sn_all,MPI,not_shared,US,HIGH,2\n#GN adapter = ethernet,PVM\n",
     [](const Read& r) {
         const std::vector<AdapterReq*> a = r.adapters();
         // A failed assertion leaves the lambda, so the indexing below does not reach past the
         // end.
         ASSERT_EQ(a.size(), 2u);
         EXPECT_EQ(a[0]->name.str(), "sn_all");
         EXPECT_EQ(a[0]->protocol.str(), "MPI");
         EXPECT_EQ(a[0]->usage, 2);
         EXPECT_TRUE(a[0]->isUserSpace());
         EXPECT_EQ(a[0]->commLevel(), AdapterReq::HIGH);
         EXPECT_EQ(a[0]->instances, 2);
         EXPECT_EQ(a[1]->name.str(), "ethernet");
         EXPECT_EQ(a[1]->protocol.str(), "PVM");
         // What it leaves out keeps the requirement's defaults: shared, user space, average, one instance.
         EXPECT_EQ(a[1]->usage, 0);
         EXPECT_TRUE(a[1]->isUserSpace());
         EXPECT_EQ(a[1]->commLevel(), AdapterReq::AVERAGE);
         EXPECT_EQ(a[1]->instances, 1);
     }},
    {"checkpoints, clusters and processor affinity",
     "#GN checkpoint = yes\n#GN ckpt_dir = /ck\n#GN ckpt_file = state\n#GN restart_from_ckpt = yes\n"
     "#GN cluster_option = scale_across\n#GN coschedule = yes\n#GN smt = as_is\n#GN large_page = M\n"
     "#GN rset = rset_mcm_affinity\n#GN mcm_affinity = mcm_mem_req mcm_distribute\n"
     "#GN task_affinity = core(2)\n#GN cpus_per_core = 1\n#GN reservation_id = r.5\n",
     [](const Read& r) {
         StepVars& v = r.vars();
         EXPECT_EQ(v.ckpt_setting, StepVars::CKPT_CHECKPOINTS);
         EXPECT_EQ(v.ckpt_dir.str(), "/ck");
         EXPECT_EQ(v.ckpt_file.str(), "state");
         EXPECT_TRUE(v.isSet(StepVars::RESTART_FROM_CKPT));
         // The option is kept as its text and also sets a flag, so both have to be checked.
         EXPECT_EQ(v.cluster_option.str(), "scale_across");
         EXPECT_TRUE(v.isSet(StepVars::SCALE_ACROSS));
         EXPECT_TRUE(v.isSet(StepVars::COSCHEDULE));
         EXPECT_EQ(v.smt, 2);
         EXPECT_EQ(v.large_page, StepVars::LARGE_PAGE_MANDATORY);
         EXPECT_EQ(r.step().rset_req.rsetType(), RSET_MCM_AFFINITY);
         EXPECT_EQ(r.step().rset_req.mcmReq().memoryAffinity, MCM_MEM_REQ);
         EXPECT_EQ(r.step().rset_req.mcmReq().taskDistribution, MCM_DISTRIBUTE);
         // core(2) is split into the kind of affinity and its count, next to the separate number
         // of CPUs per core.
         EXPECT_EQ(r.step().pcore_req.affinityKind, 1);
         EXPECT_EQ(r.step().pcore_req.affinityCount, 2);
         EXPECT_EQ(r.step().pcore_req.cpusPerCore, 1);
         EXPECT_EQ(r.step().requested_reservation_id.str(), "r.5");
     }},
    {"torus requests", "#GN mh_shape = 2x2X4\n#GN mh_connection = prefer_torus\n#GN mh_partition_type = htc_vn\n",
     [](const Read& r) {
         // The sides may be parted by a small or a capital x, even mixed as in 2x2X4.
         EXPECT_EQ(r.vars().mh_shape.x, 2);
         EXPECT_EQ(r.vars().mh_shape.y, 2);
         EXPECT_EQ(r.vars().mh_shape.z, 4);
         EXPECT_EQ(r.vars().mh_connection, StepVars::MH_PREFER_TORUS);
         EXPECT_EQ(r.vars().mh_partition_type, 3);
     }},
    {"data staging", "#GN dstg_step = in\n#GN dstg_resources = ConsumableCpus(1)\n",
     [](const Read& r) {
         // The step name "in" turns into a flag, and the resources for staging join the ordinary
         // resource requests of the task.
         EXPECT_TRUE(r.vars().isSet(StepVars::DSTG_INBOUND));
         EXPECT_NE(r.task().resource_reqs.getResourceReq(string("ConsumableCpus"), 0), nullptr);
     }},
};

TEST(JobCommandFileTest, EachKeywordGroupHoldsTheValuesWritten) {
    for (const GroupCase& c : kGroups) {
        SCOPED_TRACE(c.group);
        // Keywords and "#GN" in any case: the first line of each file is written in capitals.
        std::string text = std::string("#!/bin/sh\n") + c.text + "echo done\n";
        // Only the text from the first "#GN" up to the first '=' is put in capitals. The
        // "#!/bin/sh" line in front holds no '=' and is left alone, and so is the value, since
        // paths and names are case-sensitive. The loop bound relies on each group having an '=' in
        // its first line.
        const size_t eq = text.find('=');
        for (size_t i = text.find("#GN"); i < eq; ++i) text[i] = static_cast<char>(std::toupper(text[i]));
        Read r(text);
        // The checks follow pointers from the job, so a file that was refused has to stop the test
        // here, with its messages.
        ASSERT_NE(r.job, nullptr) << r.all();
        ASSERT_EQ(r.steps().size(), 1u);
        c.check(r);
    }
}

TEST(JobCommandFileTest, LaterStepsStartFromTheStepBefore) {
    // Each step gives only what differs from the one before, so every check below shows a value
    // that was given, carried on or replaced. Step three gives neither output nor adapters and has
    // to get both from step two, which gave its own.
    Read r(
        "#GN job_name = three\n"
        "#GN class = large\n#GN step_name = one\n#GN node_min = 2\n#GN node_max = 3\n"
        "#GN adapter = sn_all,MPI\n#GN dstg_step = out\n#GN cpu_limit = 60\n"
        "#GN end_step\n"
        "#GN step_name = two\n#GN output = two.out\n#GN adapter = ethernet,PVM\n#GN adapter = sn_single\n"
        "#GN end_step\n"
        "#GN step_name = three\n#GN class = small\n#GN node_max = 5\n"
        "#GN end_step\n"
        "/bin/true\n");
    ASSERT_NE(r.job, nullptr) << r.all();
    ASSERT_EQ(r.steps().size(), 3u);
    EXPECT_EQ(r.job->job_name.str(), "three");
    // Step names and the data-staging mark belong to their step alone.
    EXPECT_EQ(r.step(0).step_name.str(), "one");
    EXPECT_EQ(r.step(1).step_name.str(), "two");
    EXPECT_EQ(r.step(2).step_name.str(), "three");
    EXPECT_TRUE(r.vars(0).isSet(StepVars::DSTG_OUTBOUND));
    EXPECT_FALSE(r.vars(1).isSet(StepVars::DSTG_OUTBOUND));
    // The rest carries on until a step gives it again.
    EXPECT_EQ(r.vars(1).class_name.str(), "large");
    EXPECT_EQ(r.vars(2).class_name.str(), "small");
    EXPECT_EQ(r.node(1).minInstances(), 2);
    EXPECT_EQ(r.node(1).maxInstances(), 3);
    // Inheritance works per keyword: step three gives node_max = 5 alone and keeps the minimum of
    // 2 that step one gave.
    EXPECT_EQ(r.node(2).minInstances(), 2);
    EXPECT_EQ(r.node(2).maxInstances(), 5);
    EXPECT_EQ(r.vars(0).output.str(), "/dev/null");
    // Step two's relative name was completed with the working directory, and step three inherits
    // the complete path.
    EXPECT_EQ(r.vars(2).output.str(), "/home/u/work/two.out");
    EXPECT_EQ(r.vars(2).limitOf(GnLimit::LIMIT_CPU)->hard(), 60);
    // A step's own adapter lines replace the ones it would inherit.
    ASSERT_EQ(r.adapters(0).size(), 1u);
    EXPECT_EQ(r.adapters(0)[0]->name.str(), "sn_all");
    // The two adapters of step two are the whole list: sn_all from step one is not added in front,
    // and step three then inherits both.
    ASSERT_EQ(r.adapters(1).size(), 2u);
    EXPECT_EQ(r.adapters(1)[0]->name.str(), "ethernet");
    ASSERT_EQ(r.adapters(2).size(), 2u);
    EXPECT_EQ(r.adapters(2)[1]->name.str(), "sn_single");
}

TEST(JobCommandFileTest, ContinuedLinesJoinWithOneBlank) {
    // A backslash at the end goes on with the next directive line, whose "#GN" and leading blanks
    // are dropped. The last line, a normal directive after a continued one, shows that the joining
    // ends where the backslashes end.
    Read r(
        "#GN requirements = (Memory >= 64) && \\\n"
        "#GN    (Arch == \"x86\")\n"
        "#GN environment = A=1; \\\n#GN B=2; \\\n#GN C=3\n"
        "#GN class = x\n");
    ASSERT_NE(r.job, nullptr) << r.all();
    EXPECT_EQ(r.node().requirements.str(), "(Memory >= 64) && (Arch == \"x86\")");
    EXPECT_EQ(texts(r.vars().environment), (std::vector<std::string>{"A=1", "B=2", "C=3"}));
    EXPECT_EQ(r.vars().class_name.str(), "x");
}

TEST(JobCommandFileTest, AScriptWithoutDirectivesIsOneStepOfDefaults) {
    const std::string script = "#!/bin/sh\n# a comment, not a directive\n#GNU is no directive either\necho hi\n";
    Read r(script);
    ASSERT_NE(r.job, nullptr) << r.all();
    ASSERT_EQ(r.steps().size(), 1u);
    // command_file holds the full text of the script, not its name.
    EXPECT_EQ(r.job->command_file.str(), script);
    EXPECT_EQ(r.vars().class_name.str(), "small");
    EXPECT_EQ(r.vars().image_size, 0);
    EXPECT_EQ(r.vars().iwd.str(), "/home/u/work");
    EXPECT_EQ(r.vars().input.str(), "/dev/null");
    EXPECT_EQ(r.vars().output.str(), "/dev/null");
    EXPECT_EQ(r.vars().error.str(), "/dev/null");
    // The script itself is what the step runs.
    EXPECT_EQ(r.task().taskVars().executable.str(), "/home/u/work/job.cmd");
    EXPECT_EQ(r.node().minInstances(), 1);
    EXPECT_EQ(r.node().maxInstances(), 1);
    EXPECT_EQ(r.task().instances_per_node, 1);
}

TEST(JobCommandFileTest, AJobWithoutClassNeedsTheDefaultClass) {
    Read r("#GN job_name = a\n#GN end_step\n#GN step_name = b\n", "");
    EXPECT_EQ(r.job, nullptr);
    ASSERT_EQ(r.count, 1) << r.all();
    EXPECT_NE(r.messages[0].find("file \"job.cmd\", line 2, keyword \"class\""), std::string::npos) << r.all();
    EXPECT_NE(r.messages[0].find("DEFAULT_CLASS"), std::string::npos) << r.all();
}

// The class stanzas of the cases: small with a default wall-clock limit under its hard one and a
// data limit; big with a wall-clock limit and no default; tiny with a short wall-clock limit and
// a step CPU limit (the stanza's job_cpu_limit). Read through limitsOf, as the submission reads
// the configuration's stanzas.
bool classLimits(const std::string& name, JobCommandFile::ClassLimits& out) {
    GnClass c;
    if (name == "small") {
        c.wall_clock_limit = {3600, 1800};
        // The default lies below the class's own limit, so a test can tell which of the two a step
        // was given: 1200 from the default, 3600 from the class.
        c.default_wall_clock_limit = {1200, 600};
        // 8 << 20 is 8388608, the number of bytes that the error message for this class has to
        // show.
        c.data_limit = {8 << 20, 4 << 20};
    } else if (name == "big") {
        c.wall_clock_limit = {86400, 86400};
    } else if (name == "tiny") {
        c.wall_clock_limit = {600, 300};
        c.job_cpu_limit = {60, 30};
    } else {
        // False means the configuration has no such class. A step of that class is then held to no
        // class limit, as the case with nine hours in the class "other" shows.
        return false;
    }
    out = JobCommandFile::limitsOf(c);
    return true;
}

// A step takes the limits it leaves out from its class (the default wall-clock limit before the
// class's own); one it gives above its class's hard limit is refused at its line with the class
// and that limit, and a later step that inherits it into a smaller class is refused there too.
TEST(JobCommandFileTest, AStepTakesItsClassLimitsAndStaysBelowThem) {
    struct Case {
        const char* name;
        const char* lines;
        std::map<int, std::pair<int64_t, int64_t>> limits;  // kind: hard, soft of the first step
        const char* error;                                  // empty: read
    };
    // The value a limit has when neither the step nor its class gives one.
    const int64_t unset = -1;
    const Case cases[] = {
        {"defaults of the class",
         "",
         {{GnLimit::LIMIT_WALL_CLOCK, {1200, 600}},
          {GnLimit::LIMIT_DATA, {8 << 20, 4 << 20}},
          {GnLimit::LIMIT_CORE, {unset, unset}}},
         ""},
        {"the class's own wall-clock limit without a default",
         "#GN class = big\n",
         {{GnLimit::LIMIT_WALL_CLOCK, {86400, 86400}}, {GnLimit::LIMIT_DATA, {unset, unset}}},
         ""},
        {"a limit given within the class's",
         "#GN wall_clock_limit = 50:00,30:00\n#GN data_limit = 1mb\n",
         {{GnLimit::LIMIT_WALL_CLOCK, {3000, 1800}}, {GnLimit::LIMIT_DATA, {1 << 20, 1 << 20}}},
         ""},
        {"a limit at the class's", "#GN wall_clock_limit = 1:00:00\n", {{GnLimit::LIMIT_WALL_CLOCK, {3600, 3600}}}, ""},
        {"above the class's hard limit",
         "#GN wall_clock_limit = 2:00:00\n",
         {},
         "file \"job.cmd\", line 2, keyword \"wall_clock_limit\": the hard limit 7200 seconds is above the hard "
         "limit 3600 seconds of the class \"small\""},
        {"unlimited in a class with a limit",
         "#GN data_limit = unlimited\n",
         {},
         "line 2, keyword \"data_limit\": the hard limit unlimited is above the hard limit 8388608 bytes of the class "
         "\"small\""},
        {"the step CPU limit against the class's job CPU limit",
         "#GN class = tiny\n#GN step_cpu_limit = 2:00\n",
         {},
         "line 3, keyword \"step_cpu_limit\": the hard limit 120 seconds is above the hard limit 60 seconds of the "
         "class \"tiny\""},
        {"a class the configuration does not give",
         "#GN class = other\n#GN wall_clock_limit = 9:00:00\n",
         {{GnLimit::LIMIT_WALL_CLOCK, {32400, 32400}}},
         ""},
        {"an inherited limit in a smaller class",
         "#GN wall_clock_limit = 20:00\n#GN end_step\n#GN class = tiny\n",
         {{GnLimit::LIMIT_WALL_CLOCK, {1200, 1200}}},
         "line 2, keyword \"wall_clock_limit\": the hard limit 1200 seconds is above the hard limit 600 seconds of "
         "the class \"tiny\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The limits are those of the first step, read alone; the error is the whole file's.
        const std::string text = std::string("#!/bin/sh\n") + c.lines + "echo hi\n";
        // Cut before the first end_step, the text holds the first step alone. This lets one row
        // check both halves: 20:00 is 1200 seconds, which is fine in "small" with its 3600, but
        // too much once the second step carries it into "tiny" with its 600. A text without
        // end_step is kept whole, since substr then gets npos as its length.
        const std::string first = text.substr(0, text.find("#GN end_step")) + "echo hi\n";
        const Read whole(text, "small", "/home/u/work", {}, classLimits);
        if (*c.error) {
            EXPECT_EQ(whole.job, nullptr);
            // A step above its class's limit gives one error, whether it wrote the limit itself or
            // inherited it.
            EXPECT_EQ(whole.count, 1) << whole.all();
            EXPECT_NE(whole.all().find(c.error), std::string::npos) << whole.all();
        }
        // Rows without expected limits are wholly about the error, and their first step would be
        // refused as well.
        if (c.limits.empty()) continue;
        const Read r(first, "small", "/home/u/work", {}, classLimits);
        ASSERT_NE(r.job, nullptr) << r.all();
        for (const auto& [kind, values] : c.limits) {
            const GnLimit* l = r.vars().limitOf(static_cast<GnLimit::resource>(kind));
            ASSERT_NE(l, nullptr);
            EXPECT_EQ(l->hard(), values.first) << kind;
            EXPECT_EQ(l->soft(), values.second) << kind;
        }
    }
    // Without the configuration's classes nothing is taken.
    const Read plain("#!/bin/sh\necho hi\n");
    ASSERT_NE(plain.job, nullptr);
    EXPECT_EQ(plain.vars().limitOf(GnLimit::LIMIT_WALL_CLOCK)->hard(), -1);
}

TEST(JobCommandFileTest, EachBadLineIsOneErrorNamingFileLineAndKeyword) {
    struct Case {
        const char* text;
        int line;
        const char* keyword;
    } cases[] = {
        {"#GN class = a\n#GN colour = red\n", 2, "colour"},
        {"#GN job_type = batchy\n", 1, "job_type"},
        {"#GN image_size = 5 zb\n", 1, "image_size"},
        {"#GN cpu_limit = 1:75\n", 1, "cpu_limit"},
        {"#GN data_limit = 1kb,2kb\n", 1, "data_limit"},
        {"#GN node_min = 4\n#!\n#GN node_max = 2\n", 3, "node_max"},
        {"#GN class = a b\n", 1, "class"},
        {"#GN class = a\n#GN class = b\n", 2, "class"},
        {"#GN job_name = x\n#GN end_step\n#GN job_name = y\n", 3, "job_name"},
        {"#GN adapter = sn_all,TCP\n", 1, "adapter"},
        {"#GN requirements = (Memory >=\n", 1, "requirements"},
        {"#GN task_geometry = {(0,2)}\n", 1, "task_geometry"},
        {"#GN input\n", 1, "input"},
        {"#GN output = a \\\necho\n", 1, "output"},
        {"#GN cluster_input_file = /home/u/in.dat\n", 1, "cluster_input_file"},
        {"#GN class = a\n#GN cluster_output_file = a b, c\n", 2, "cluster_output_file"},
        {"#GN cluster_output_file = a, b, c\n", 1, "cluster_output_file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The default class "small" matters here: without it the rows that give no class would
        // report a second error and the count would not be 1.
        Read r(c.text);
        EXPECT_EQ(r.job, nullptr);
        ASSERT_EQ(r.count, 1) << r.all();
        const std::string where =
            "file \"job.cmd\", line " + std::to_string(c.line) + ", keyword \"" + c.keyword + "\"";
        EXPECT_NE(r.messages[0].find(where), std::string::npos) << r.all();
    }
}

// The environment keyword takes the submitter's environment as it is when the file is read:
// COPY_ALL all of it but the !NAMEs and the submission's routing, $NAME one variable; own
// values win over copied ones wherever they stand, the later of two own ones wins.
TEST(JobCommandFileTest, TheEnvironmentCopiesFromTheSubmitter) {
    // Some entries are there for edge cases: EQ has an '=' inside its value and must be split at
    // the first one only, the two GN_ names are routing that is not copied even when asked for by
    // name, and X has no '=' and so is no variable to copy.
    const std::vector<std::string> submitter = {"HOME=/home/ann", "PATH=/opt/bin:/bin", "DISPLAY=:0", "EQ=a=b",
                                                "GN_CLUSTER_LIST=east", "GN_CLUSTER_OPTION=scale_across", "X"};
    struct Case {
        const char* value;
        std::vector<std::string> env;
    } cases[] = {
        {"COPY_ALL", {"HOME=/home/ann", "PATH=/opt/bin:/bin", "DISPLAY=:0", "EQ=a=b"}},
        {"PATH=/usr/bin; copy_all; !DISPLAY; !NOPE", {"HOME=/home/ann", "PATH=/usr/bin", "EQ=a=b"}},
        {"!HOME; HOME=/tmp; COPY_ALL", {"PATH=/opt/bin:/bin", "DISPLAY=:0", "EQ=a=b", "HOME=/tmp"}},
        {"$EQ; $NOPE; $GN_CLUSTER_LIST; $X; $PATH", {"EQ=a=b", "PATH=/opt/bin:/bin"}},
        {"A=1; $PATH; A=2; PATH=/bin; !A", {"A=2", "PATH=/bin"}},
        {"!PATH", {}},
    };
    // The order of the result counts as well. COPY_ALL puts its variables first, in the
    // submitter's order, even when it is written last. An own value for a copied name takes that
    // name's place, and other own values follow. !NAME holds back only copies: in the row with A=1
    // and A=2 the closing !A leaves A=2 in place.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // The second step gives no environment of its own, only a class, so what it holds comes
        // from inheriting the keyword.
        Read r(std::string("#GN environment = ") + c.value + "\n#GN end_step\n#GN class = b\n", "small",
               "/home/u/work", submitter);
        ASSERT_NE(r.job, nullptr) << r.all();
        EXPECT_EQ(texts(r.vars(0).environment), c.env);
        // The next step copies again from the same environment.
        EXPECT_EQ(texts(r.vars(1).environment), c.env);
    }
    // One bad entry refuses the whole value, even next to good ones as in "$A; =1". The values
    // cover a name that starts with a digit, a '!' with a value, a word without a mark, a missing
    // name and blanks inside a name.
    for (const char* bad : {"$1X", "!A=1", "COPY", "$", "A B=1", "$A; =1", "COPY_ALL; $ PATH"}) {
        SCOPED_TRACE(bad);
        Read r(std::string("#GN environment = ") + bad + "\n", "small", "/home/u/work", submitter);
        EXPECT_EQ(r.job, nullptr);
        ASSERT_EQ(r.count, 1) << r.all();
        EXPECT_NE(r.messages[0].find("line 1, keyword \"environment\": "), std::string::npos) << r.all();
        EXPECT_NE(r.messages[0].find("is not COPY_ALL, $NAME, !NAME or NAME=value"), std::string::npos) << r.all();
    }
}

// A dependency waits on steps that run before its own; a name that is no step of the job, the
// step itself or a later step could never be resolved and is refused where it is written.
TEST(JobCommandFileTest, ADependencyNamesOnlyEarlierSteps) {
    const std::string steps =
        "#GN step_name = build\n#GN end_step\n"  // lines 1, 2
        "#GN step_name = Test\n";                // line 3
    struct Case {
        const char* dependency;  // of step Test, at line 4
        const char* why;         // empty: accepted
    } cases[] = {
        {"(build == 0)", ""},
        // Step names are looked up without regard to case, as the evaluation looks them up.
        {"(BUILD == 0) && (build != 1002)", ""},
        {"(biuld == 0)", "the dependency names \"biuld\", which is no step of this job"},
        {"(build == 0) || (test == 0)", "the dependency names \"test\", the step itself"},
        {"(report == 0)", "the dependency names \"report\", a step that comes after this one"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dependency);
        Read r(steps + "#GN dependency = " + c.dependency + "\n#GN end_step\n#GN step_name = report\n");
        if (!*c.why) {
            ASSERT_NE(r.job, nullptr) << r.all();
            EXPECT_EQ(r.step(1).dependency.str(), c.dependency);
            // The next step inherits it: still earlier steps only, and no second error.
            EXPECT_EQ(r.step(2).dependency.str(), c.dependency);
            continue;
        }
        EXPECT_EQ(r.job, nullptr);
        ASSERT_EQ(r.count, 1) << r.all();
        // The closing period and line break belong to the match, so nothing may follow the reason
        // within the message.
        const std::string want = std::string("file \"job.cmd\", line 4, keyword \"dependency\": ") + c.why + ".\n";
        EXPECT_NE(r.messages[0].find(want), std::string::npos) << r.all();
    }
    // A one-step job that depends on anything waits for ever.
    Read alone("#GN dependency = (other == 0)\n");
    // No later step could make the name good, and the error still points at the line of the
    // dependency and not at the end of the file.
    EXPECT_EQ(alone.job, nullptr);
    ASSERT_EQ(alone.count, 1) << alone.all();
    EXPECT_NE(alone.messages[0].find("line 1, keyword \"dependency\""), std::string::npos) << alone.all();
    // A chain of one operator as long as a file can make it is walked without recursion.
    std::string chain = "(build == 0)";
    // All these terms name the earlier step build and are valid. Only the very last one names a
    // missing step, so the single error below proves that the walk reached the end of the chain.
    for (int i = 0; i < 100000; ++i) chain += " || (build == 1)";
    Read longer("#GN step_name = build\n#GN end_step\n#GN step_name = t\n#GN dependency = " + chain +
                " || (gone == 0)\n");
    // On failure only the number of messages is printed, since a message might repeat the huge
    // line.
    ASSERT_EQ(longer.count, 1) << longer.messages.size();
    EXPECT_NE(longer.messages[0].find("\"gone\""), std::string::npos);
}

// A step whose initial directory is not there could never start: the file is refused.
TEST(JobCommandFileTest, TheInitialDirectoryMustBeADirectory) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("run").c_str(), 0755), 0);
    // An empty ordinary file stands for a path that exists but is no directory, which needs a
    // different message from a missing one.
    FILE* f = std::fopen(dir.file("plain").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);

    Read here("#GN initial_dir = run\n#GN output = out\n", "small", dir.path());
    ASSERT_NE(here.job, nullptr) << here.all();
    EXPECT_EQ(here.vars().iwd.str(), dir.file("run"));
    // The output file follows the completed initial directory: "run" is first placed under the
    // caller's directory, and "out" is then placed under that.
    EXPECT_EQ(here.vars().output.str(), dir.file("run") + "/out");
    // Without the keyword the caller's directory is taken as it is.
    Read none("#GN output = out\n", "small", dir.path());
    ASSERT_NE(none.job, nullptr) << none.all();

    const struct {
        const char* value;
        std::string why;
    } cases[] = {
        {"missing", "the directory \"" + dir.file("missing") + "\" cannot be used: No such file or directory"},
        {"plain", "\"" + dir.file("plain") + "\" is not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // Inherited by the second step, it is reported once, at its line.
        Read r(std::string("#GN class = a\n#GN initial_dir = ") + c.value + "\n#GN end_step\n#GN step_name = b\n",
               "small", dir.path());
        EXPECT_EQ(r.job, nullptr);
        ASSERT_EQ(r.count, 1) << r.all();
        // The first part of the file is valid, so the line number 2 shows that the fault is tied
        // to the keyword and not to the start of the step.
        const std::string want = "file \"job.cmd\", line 2, keyword \"initial_dir\": " + c.why + ".\n";
        EXPECT_NE(r.messages[0].find(want), std::string::npos) << r.all();
    }
}

// A start date defers the step until then: the time it is held until.
TEST(JobCommandFileTest, AStartDateIsTheTimeTheStepIsHeldUntil) {
    Read r("#GN startdate = 12/31/2030 23:00\n");
    ASSERT_NE(r.job, nullptr) << r.all();
    // The exact number depends on the time zone of the machine, so the test asks only for a set
    // date and for both fields to agree.
    EXPECT_GT(r.vars().start_date, 0);
    EXPECT_EQ(r.vars().hold_until, r.vars().start_date);
    Read later("#GN step_name = a\n#GN end_step\n#GN step_name = b\n");
    ASSERT_NE(later.job, nullptr) << later.all();
    // Without a start date the time is zero, so nothing defers the step.
    EXPECT_EQ(later.vars(1).hold_until, 0);
}

TEST(JobCommandFileTest, ErrorsOfSeveralLinesComeInLineOrder) {
    Read r("#GN node_max = 0\n#GN hold = maybe\n#GN end_step\n#GN smt = often\n");
    EXPECT_EQ(r.job, nullptr);
    ASSERT_EQ(r.count, 3) << r.all();
    EXPECT_NE(r.messages[0].find("line 1, keyword \"node_max\""), std::string::npos) << r.all();
    EXPECT_NE(r.messages[1].find("line 2, keyword \"hold\""), std::string::npos) << r.all();
    EXPECT_NE(r.messages[2].find("line 4, keyword \"smt\""), std::string::npos) << r.all();
}

TEST(JobCommandFileTest, ReadTakesTheFileFromTheCallersDirectory) {
    TempDir dir;
    const std::string text = "#GN class = c\necho read\n";
    FILE* f = std::fopen(dir.file("j.cmd").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(text.c_str(), f);
    std::fclose(f);
    // No default class is set here, so the file has to give its own, as its first line does.
    JobCommandFile::Defaults d;
    d.cwd = dir.path();
    GnError* error = nullptr;
    // The short name is looked up in d.cwd. The process itself runs elsewhere, so a search in its
    // own directory would not find the file.
    Job* job = JobCommandFile::read(string("j.cmd"), d, &error);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(error, nullptr);
    EXPECT_EQ(job->command_file.str(), text);
    job->rel_ref(nullptr);

    // A file that cannot be opened is reported through the same error pointer as a bad line, with
    // the name of the file in the text.
    EXPECT_EQ(JobCommandFile::read(string("missing.cmd"), d, &error), nullptr);
    ASSERT_NE(error, nullptr);
    string why;
    EXPECT_NE(error->explain(why).find("missing.cmd"), -1) << why.str();
    delete error;
}

}  // namespace

// The job's files for other clusters: a job keyword given any number of times, in any step,
// each kept as "from, to" in the order written.
TEST(JobCommandFileTest, ClusterFilesAreTheJobsInTheOrderWritten) {
    // One pair stands before the first step name and the others in step two, and all are collected
    // on the job. Blanks around the comma are evened out: " a ,  b" is stored as "a, b".
    Read r("#GN cluster_input_file = /home/u/in.dat,/scratch/in.dat\n#GN step_name = one\n#GN end_step\n"
           "#GN step_name = two\n#GN cluster_input_file =  a ,  b\n"
           "#GN cluster_output_file = /scratch/out.dat, /home/u/out.dat\n");
    ASSERT_NE(r.job, nullptr) << r.all();
    ASSERT_EQ(r.steps().size(), 2u);
    EXPECT_EQ(texts(r.job->cluster_input_files), (std::vector<std::string>{"/home/u/in.dat, /scratch/in.dat", "a, b"}));
    EXPECT_EQ(texts(r.job->cluster_output_files), (std::vector<std::string>{"/scratch/out.dat, /home/u/out.dat"}));
}

// The torus sample job of etc/ reads as one torus step that asks for a block of 2x1x1 base
// partitions within its wall-clock limit.
TEST(JobCommandFileTest, TheTorusSampleJobAsksForItsShape) {
    // The path starts from the source directory set at build time, so the test finds the sample
    // wherever it is run from.
    std::ifstream in(GANTREL_SOURCE_DIR "/etc/sample-torus.cmd");
    ASSERT_TRUE(in);
    std::stringstream text;
    text << in.rdbuf();
    // The text is read like any other case, as job.cmd with the usual default class, so the sample
    // must be acceptable without any settings from a configuration.
    Read r(text.str());
    ASSERT_NE(r.job, nullptr) << r.all();
    ASSERT_EQ(r.steps().size(), 1u);
    EXPECT_EQ(r.step().job_type, Step::TORUS_JOB);
    EXPECT_EQ(r.vars().mh_shape.x, 2);
    EXPECT_EQ(r.vars().mh_shape.y, 1);
    EXPECT_EQ(r.vars().mh_shape.z, 1);
    EXPECT_EQ(r.vars().wall_clock_limit().hard(), 600);
}
