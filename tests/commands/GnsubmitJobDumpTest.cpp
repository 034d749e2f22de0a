// The job dump of gnsubmit -P over a fixture job of three steps: the sections in order, the
// labels and value forms, the environment lists (a step without one shows a null address),
// blocking, flags and the enumerated members.

#include <gtest/gtest.h>

#include <ctime>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "commands/gnsubmit/JobDump.h"
#include "job/AdapterReq.h"
#include "job/Job.h"
#include "job/Node.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "job/Task.h"

namespace {

// Fills a job with fixed values, runs print_job over it and compares the captured text with
// expected lines spelled out here. The fixture builds three steps that differ on purpose: the
// first carries flags, an adapter, a node and two environment texts, the second one environment
// text and an unnamed mode, the third no environment text. Four tests look at the order of the
// headers and at the values of chosen lines, and a fifth goes through the dump line by line.
// Expected addresses are taken from the live fixture objects, so the dump must be compared while
// that job still exists.
std::string addressOf(const void* p) {
    std::ostringstream s;
    // A const void* is streamed as an address whatever it points to. How a null pointer is written
    // is left to the library, so the tests call addressOf(nullptr) instead of spelling that text
    // out.
    s << p;
    return s.str();
}

// Index i in steps_ and vars_ belongs to the step with number i. The tests read expected addresses
// through these pointers, so the objects attached in SetUp must be the ones the job keeps.
class GnsubmitJobDumpTest : public ::testing::Test {
protected:
    void SetUp() override {
        job_ = Job::allocate();
        // The fixture takes one reference here and gives it back in TearDown; the two calls must
        // stay paired.
        job_->get_ref(nullptr);
        job_->number = 12;
        job_->job_name = "hostq.12";
        job_->scheddHost = "hostq";
        job_->submitHost = "hosts";
        // A fixed time, so the expected queue line can be worked out from the job instead of from
        // the clock.
        job_->queued = 1700000000;
        job_->uname = "alice";
        job_->uid = 1001;
        job_->group = "staff";
        job_->gid = 50;
        for (int i = 0; i < 3; ++i) {
            Step* s = Step::allocate();
            s->number = i;
            // This string is not std::string, which cannot be built from an int. It turns the
            // number into its digits, so the first step is named "step0", as the name check
            // expects.
            s->step_name = "step" + string(i);
            auto* v = new StepVars;
            // The variables are attached before the step joins the job. The same pointer goes into
            // vars_, because later checks compare the addresses of its environment and env_ref
            // members with those in the dump.
            s->stepVars(v);
            vars_.push_back(v);
            job_->addStep(s);
            steps_.push_back(s);
        }
        // Step 0: held and immediate, blocking 8, a network, a node with a master task.
        Step* s0 = steps_[0];
        s0->job_type = Step::PARALLEL;
        // The dump is expected to show this value as NOT_SHARED, with isNotShared TRUE and
        // isSliceNotShared FALSE.
        s0->node_usage = 3;
        // Three flags are set but two flag lines are expected, SYSTEM_HOLD and IMMEDIATE: FAVORED
        // must not add a line of its own.
        s0->flags = Step::SYSTEM_HOLD | Step::IMMEDIATE | Step::FAVORED;
        // With blocking at 2 the dump is expected to print the factor, 8, and not the 2. Step 1
        // leaves both members as they were created and is expected to print UNSPECIFIED.
        vars_[0]->blocking = 2;
        vars_[0]->blocking_factor = 8;
        vars_[0]->environment.insert(string("A=1"));
        vars_[0]->environment.insert(string("B=2"));
        // Soft and hard differ so that swapped values would show: the expected line reads S = 60
        // H = 120. The other limits stay untouched, and coreLimit is checked for -1 in both
        // places.
        vars_[0]->wall_clock_limit().soft(60);
        vars_[0]->wall_clock_limit().hard(120);
        // These two bits should turn on the restart and restart_on_same_nodes lines, while
        // restart_from_ckpt stays FALSE and checkpoint stays CHECKPOINT_NO.
        vars_[0]->flags = StepVars::RESTART | StepVars::RESTART_SAME_NODES;
        vars_[0]->hold = StepVars::USERSYS_HOLD;
        s0->addAdapterReq(new AdapterReq("sn_all", "MPI", 1, 2, AdapterReq::HIGH, 4));
        auto* node = new Node;
        node->name = "n0";
        // Minimum and maximum differ, so printing one in place of the other fails the node check.
        node->min_instances = 2;
        node->max_instances = 3;
        auto* task = new Task;
        task->type = Task::PARALLEL_MASTER;
        task->instance_count = 1;
        // The path has a directory part so that the dump can be seen to split it: "/usr/bin/prog"
        // should give execBase "prog" and execPath "/usr/bin".
        task->taskVars().executable = "/usr/bin/prog";
        task->taskVars().arguments = "-x 1";
        node->addTask(task);
        s0->addNode(node);
        // Step 1: no flags, blocking unspecified, one environment text, an unknown mode.
        steps_[1]->job_type = 9;
        // One text against two in step 0, so a dump that showed the wrong step's list would differ
        // in both its address and its number of lines.
        vars_[1]->environment.insert(string("C=3"));
        // Step 2: no environment.
    }
    // Gives back the reference taken in SetUp. The fixture deletes no step, variables or node
    // itself, and the pointers in steps_ and vars_ are not to be used after this.
    void TearDown() override { job_->rel_ref(nullptr); }

    // Swaps the buffer of std::cout for a string stream while print_job runs, so this catches what
    // is written through std::cout in this process. The old buffer goes back before the result is
    // checked and before out is destroyed; otherwise std::cout would be left pointing at a dead
    // buffer.
    std::string dump() {
        std::ostringstream out;
        std::streambuf* was = std::cout.rdbuf(out.rdbuf());
        const int rc = print_job(job_);
        std::cout.rdbuf(was);
        EXPECT_EQ(rc, 0);
        return out.str();
    }
    // The text of the n-th section (from 0) of a kind that does not nest, headers included.
    static std::string section(const std::string& text, const std::string& header, int n) {
        // Start offsets of the header lines, in text order. The same line opens and closes a
        // section, so offsets 0 and 1 bound the first section, 2 and 3 the second.
        std::vector<size_t> at;
        for (size_t p = text.find(header + "\n"); p != std::string::npos; p = text.find(header + "\n", p + 1))
            at.push_back(p);
        // Section n needs offsets 2n and 2n+1, hence at least 2n+2 entries. The dump has six kStep
        // lines: n = 2 needs exactly six and works, while n = 3 would need eight and gives an
        // empty string.
        if (at.size() < static_cast<size_t>(2 * n + 2)) return "";
        // The length runs from the opening header to the end of the closing one; the extra 1 takes
        // in its newline.
        return text.substr(at[2 * n], at[2 * n + 1] + header.size() + 1 - at[2 * n]);
    }

    Job* job_ = nullptr;
    std::vector<Step*> steps_;
    std::vector<StepVars*> vars_;
};

// Both the opening and the closing line of a section. The constants hold no newline, so
// comparisons with raw dump text add it, while comparisons with lines from getline use them as
// they are.
const char* const kJob = "---------- print_job        ----------";
const char* const kCred = "---------- print_credential ----------";
// This name is 17 characters long, one more than print_credential, so nine dashes follow it
// instead of ten and the line keeps the common width of 38.
const char* const kEnv = "---------- print_environment ---------";
const char* const kList = "---------- print_steplist   ----------";
const char* const kStep = "---------- print_step       ----------";
const char* const kAdapter = "---------- print_adapter    ----------";
const char* const kVars = "---------- print_stepvars   ----------";
const char* const kEnvRef = "---------- print_envref     ----------";
const char* const kNode = "---------- print_node       ----------";
const char* const kTask = "---------- print_task       ----------";
const char* const kTaskVars = "---------- print_taskvars   ----------";

// Drops everything but the header lines and compares the whole sequence, so a missing close, a
// wrong nesting or an extra section fails. The expected sequence has 34 headers: 7 before the
// steps, 14 for step 0, 6 each for steps 1 and 2, and the closing one.
TEST_F(GnsubmitJobDumpTest, SectionsComeInOrderEachOpenedAndClosed) {
    std::istringstream in(dump());
    std::vector<std::string> headers;
    for (std::string line; std::getline(in, line);)
        if (line.rfind("----------", 0) == 0) headers.push_back(line);
    // The job section is opened here and closed at the very end, around the others. The step list
    // closes before the first step opens, so steps are not nested in it.
    std::vector<std::string> want = {kJob, kCred, kCred, kEnv, kEnv, kList, kList};
    // Step 0: adapter, variables with their environment reference, node, task, task variables.
    for (const char* h : {kStep, kAdapter, kAdapter, kVars, kEnvRef, kEnvRef, kVars, kNode, kTask, kTaskVars,
                          kTaskVars, kTask, kNode, kStep})
        want.push_back(h);
    // Steps 1 and 2 have neither an adapter request nor a node, so those sections are absent
    // altogether, not printed empty.
    for (int i = 1; i < 3; ++i)
        for (const char* h : {kStep, kVars, kEnvRef, kEnvRef, kVars, kStep}) want.push_back(h);
    want.push_back(kJob);
    EXPECT_EQ(headers, want);
}

// Covers the part of the dump before the first step. Neighbouring lines are searched for as one
// block, so their order and the absence of lines between them are checked along with the values.
TEST_F(GnsubmitJobDumpTest, JobCredentialEnvironmentAndStepList) {
    const std::string text = dump();
    // ctime_r writes at least 26 bytes and does not check the size of the buffer.
    char when[64];
    // A time_t of its own, because ctime_r takes a pointer to that type. The conversion uses the
    // local time zone, so the expected text is computed and not written as a constant.
    const time_t queued = job_->queued;
    ctime_r(&queued, when);
    // The text from ctime_r already ends in a newline, which is why none is added after it.
    const std::string job = std::string(kJob) + "\nJob::                     :" + addressOf(job_) +
                            "\nJob::number               :12\nJob::name()               :hostq.12\n"
                            "Job::scheddHost           :hostq\nJob::submitHost           :hosts\n"
                            "Job::queued               :" + when;
    // rfind with position 0 can match only at the start, so this requires the dump to begin with
    // the block.
    EXPECT_EQ(text.rfind(job, 0), 0u) << text.substr(0, 600);
    // TRUE is followed by a blank that brings it to the width of FALSE; the blank is part of the
    // expected text.
    EXPECT_NE(text.find("Job::isBatch              :TRUE \nJob::isInteractive        :FALSE\n"), std::string::npos);
    EXPECT_NE(text.find("Credential::uname         :alice\nCredential::uid           :1001\n"
                        "Credential::gname         :staff\nCredential::gid           :50\n"),
              std::string::npos);
    // Two environment lists for three steps: the third line is null.
    const std::string env = std::string(kEnv) + "\nJob::Environment          :" + addressOf(&vars_[0]->environment) +
                            "\nJob::Environment          :" + addressOf(&vars_[1]->environment) +
                            "\nJob::Environment          :" + addressOf(nullptr) + "\n" + kEnv + "\n";
    EXPECT_NE(text.find(env), std::string::npos) << text.substr(0, 1500);
    // The cast to JobStep* comes before the conversion to void*, since a base part can lie at
    // another address than the whole Step. Without it the expected address could differ from that
    // of the list's element type.
    const std::string list = std::string(kList) + "\nStepList::                :" + addressOf(&job_->steps()) +
                             "\nStepList::stepCount       :3\nStepList::isIndependent(T):FALSE\n"
                             "StepList::isSequential(F) :TRUE \nStepList::jobstep         :" +
                             addressOf(static_cast<JobStep*>(steps_[0])) + "\n";
    EXPECT_NE(text.find(list), std::string::npos);
    // Joins the end of one section to the start of the next: after the list closes, the step count
    // is the one line before the first step opens.
    EXPECT_NE(text.find(std::string(kList) + "\nJob::stepCount            :3\n" + kStep + "\n"), std::string::npos);
}

TEST_F(GnsubmitJobDumpTest, StepsShowTheirFlagsBlockingAndNames) {
    const std::string text = dump();
    const std::string s0 = section(text, kStep, 0), s1 = section(text, kStep, 1), s2 = section(text, kStep, 2);
    // section returns an empty string when a step is not found. Stopping here reports that
    // directly, instead of as a row of failed searches below.
    ASSERT_FALSE(s0.empty());
    ASSERT_FALSE(s1.empty());
    ASSERT_FALSE(s2.empty());
    EXPECT_NE(s0.find("Step::name                :step0\nStep::number              :0\n"
                      "Step::mode                :PARALLEL\nStep::isSerial            :FALSE\n"
                      "Step::isParallel          :TRUE \n"),
              std::string::npos);
    EXPECT_NE(s0.find("Step::sharing             :NOT_SHARED\n"), std::string::npos);
    // The flag lines stand between two empty lines, and the adapter section follows the second.
    // When there are no flags the two empty lines meet, which is what the check on step 1 looks
    // for.
    EXPECT_NE(s0.find("Step::isNotShared         :TRUE \nStep::isSliceNotShared    :FALSE\n\n"
                      "Step::flags()             :SYSTEM_HOLD\nStep::flags()             :IMMEDIATE\n\n" +
                      std::string(kAdapter)),
              std::string::npos)
        << s0;
    // Without flags: the two empty lines, then the step variables straight away.
    EXPECT_NE(s1.find("Step::isSliceNotShared    :FALSE\n\n\n" + std::string(kVars)), std::string::npos) << s1;
    // Mode 9 has no name in the dump, so the number itself must appear in the fallback text.
    EXPECT_NE(s1.find("Step::mode                :UNKNOWN(9)\n"), std::string::npos);
    EXPECT_NE(s0.find("StepVars::blocking        :8\n"), std::string::npos);
    EXPECT_NE(s1.find("StepVars::blocking        :UNSPECIFIED\n"), std::string::npos);
    EXPECT_NE(s0.find("StepVars::restart_from_ckpt:FALSE\nStepVars::restart_on_same_nodes:TRUE \n"
                      "StepVars::hold            :USERSYS_HOLD\nStepVars::notification    :NOTIFY_NEVER\n"),
              std::string::npos)
        << s0;
    EXPECT_NE(s0.find("StepVars::restart         :TRUE \n"), std::string::npos);
    EXPECT_NE(s0.find("StepVars::checkpoint      :CHECKPOINT_NO\n"), std::string::npos);
    EXPECT_NE(s0.find("StepVars::wallClockLimit  : S = 60  H = 120\n"), std::string::npos);
    EXPECT_NE(s0.find("StepVars::coreLimit       : S = -1  H = -1\n"), std::string::npos);
    EXPECT_NE(s0.find("StepVars::machine_order   :MACHPRIO\n"), std::string::npos);
    // The small v in this label is what the dump must print. Only the label is compared, not the
    // date.
    EXPECT_NE(s0.find("Stepvars::startdate       :"), std::string::npos);
}

// Looks inside steps 0 and 2, the fullest and the barest, so each optional part is seen both
// present and absent.
TEST_F(GnsubmitJobDumpTest, EnvironmentReferencesAdaptersNodesAndTasks) {
    const std::string text = dump();
    const std::string s0 = section(text, kStep, 0), s2 = section(text, kStep, 2);
    // Ending the block with kVars also checks that the environment reference is the last thing in
    // the step variables. The texts must appear in the order they were inserted.
    const std::string ref0 = std::string(kEnvRef) + "\nStepVars::EnvRef          :" + addressOf(&vars_[0]->env_ref) +
                             "\nEnvRef::Vector<string>    :" + addressOf(&vars_[0]->environment) +
                             "\nEnvRef::A=1\nEnvRef::B=2\n" + kEnvRef + "\n" + kVars + "\n";
    EXPECT_NE(s0.find(ref0), std::string::npos) << s0;
    // No text list: the two address lines only.
    const std::string ref2 = std::string(kEnvRef) + "\nStepVars::EnvRef          :" + addressOf(&vars_[2]->env_ref) +
                             "\nEnvRef::Vector<string>    :" + addressOf(nullptr) + "\n" + kEnvRef + "\n";
    EXPECT_NE(s2.find(ref2), std::string::npos) << s2;

    // The blank after TRUE is not uniform: isNOT_SHARED has it and isUS does not. Making the two
    // alike would break the match.
    EXPECT_NE(s0.find("AdapterReq::name          :sn_all\nAdapterReq::comm          :MPI\n"
                      "AdapterReq::sharing       :NOT_SHARED\nAdapterReq::isSHARED      :FALSE\n"
                      "AdapterReq::isSTEP_SHARED :FALSE\nAdapterReq::isNOT_SHARED  :TRUE \n"
                      "AdapterReq::subsystem     :US\nAdapterReq::isIP          :FALSE\n"
                      "AdapterReq::isUS          :TRUE\nAdapterReq::comm_level    :HIGH\n"
                      "AdapterReq::instances     :4\n"),
              std::string::npos)
        << s0;
    EXPECT_NE(s0.find("Step::nodeCount           :1\n" + std::string(kNode) + "\n"), std::string::npos);
    EXPECT_NE(s0.find("Node::name                :n0\nNode::minInstances        :2\nNode::maxInstances        :3\n"),
              std::string::npos);
    EXPECT_NE(s0.find("Node::taskCount           :1\n"), std::string::npos);
    EXPECT_NE(s0.find("Task::isMaster            :TRUE \nTask::parallelType        :MASTER\n"
                      "Task::numTasks            :1\n"),
              std::string::npos);
    EXPECT_NE(s0.find("TaskVars::executable      :/usr/bin/prog\nTaskVars::execArgs        :-x 1\n"
                      "TaskVars::execBase        :prog\nTaskVars::execPath        :/usr/bin\n"
                      "TaskVars::taskExec..      :\n"),
              std::string::npos)
        << s0;
    // Without nodes the count is 0 and the step closes on the next line.
    EXPECT_NE(s2.find("Step::nodeCount           :0\n" + std::string(kStep)), std::string::npos) << s2;
}


// Every line of the dump against the labels, blanks included, in the order they come: a label
// with a blank too many or too few fails here, whichever it is. A line given whole (a header,
// an empty line, a flag) must be that line; any other must start with its label.
TEST_F(GnsubmitJobDumpTest, EveryLineStartsWithItsLabelBlanksIncluded) {
    // One expected line of the dump. The index in the list is the line's position, so an entry
    // added or left out shifts the comparison of those after it.
    struct Want {
        std::string text;
        bool whole;
    };
    std::vector<Want> want;
    auto whole = [&](const std::string& text) { want.push_back({text, true}); };
    auto labels = [&](const std::vector<std::string>& list) {
        for (const std::string& l : list) want.push_back({l, false});
    };
    auto repeat = [&](const std::string& label, size_t n) {
        for (size_t i = 0; i < n; ++i) want.push_back({label, false});
    };
    whole(kJob);
    labels({"Job::                     :", "Job::number               :", "Job::name()               :",
            "Job::scheddHost           :", "Job::submitHost           :", "Job::queued               :",
            "Job::completed            :", "Job::isBatch              :", "Job::isInteractive        :"});
    whole(kCred);
    labels({"Credential::              :", "Credential::uname         :", "Credential::uid           :",
            "Credential::gname         :", "Credential::gid           :", "Credential::afsToken      :",
            "Credential::dce_env       :"});
    whole(kCred);
    whole(kEnv);
    // One line per step, the step without environment texts included, since its line shows a null
    // address.
    repeat("Job::Environment          :", 3);
    whole(kEnv);
    whole(kList);
    labels({"StepList::                :", "StepList::stepCount       :", "StepList::isIndependent(T):",
            "StepList::isSequential(F) :"});
    repeat("StepList::jobstep         :", 3);
    whole(kList);
    labels({"Job::stepCount            :"});
    for (size_t i = 0; i < 3; ++i) {
        whole(kStep);
        labels({"Step::                    :", "Step::name                :", "Step::number              :",
                "Step::mode                :", "Step::isSerial            :", "Step::isParallel          :",
                "Step::isMeshara          :", "Step::isPVM               :", "Step::isNQS               :",
                "Step::dependency          :", "Step::prio - JCL          :", "Step::userSysprio         :",
                "Step::groupSysprio        :", "Step::classSysprio        :", "Step::sysprio             :",
                "Step::tracker             :", "Step::trackerArgs         :", "Step::umask               :",
                "Step::sharing             :", "Step::isShared            :", "Step::isSharedStep        :",
                "Step::isNotSharedStep     :", "Step::isNotShared         :", "Step::isSliceNotShared    :"});
        // This empty line and the one after the flags are expected for every step, with or without
        // flags between them.
        whole("");
        if (i == 0) {
            whole("Step::flags()             :SYSTEM_HOLD");
            whole("Step::flags()             :IMMEDIATE");
        }
        whole("");
        if (i == 0) {
            whole(kAdapter);
            labels({"AdapterReq::              :", "AdapterReq::name          :", "AdapterReq::comm          :",
                    "AdapterReq::sharing       :", "AdapterReq::isSHARED      :", "AdapterReq::isSTEP_SHARED :",
                    "AdapterReq::isNOT_SHARED  :", "AdapterReq::subsystem     :", "AdapterReq::isIP          :",
                    "AdapterReq::isUS          :", "AdapterReq::comm_level    :", "AdapterReq::instances     :"});
            whole(kAdapter);
        }
        whole(kVars);
        // The limit labels run on to "S = ", so the spacing before the soft value is checked too,
        // though the value is not.
        labels({"StepVars::                :", "StepVars::disk            :", "StepVars::imageSize       :",
                "StepVars::userPriority    :", "StepVars::account         :", "StepVars::comment         :",
                "StepVars::group           :", "StepVars::jobClass        :", "StepVars::shell           :",
                "StepVars::initialDir      :", "StepVars::inputFile       :", "StepVars::outputFile      :",
                "StepVars::errorFile       :", "Stepvars::startdate       :", "StepVars::checkpoint      :",
                "StepVars::ckptDir         :", "StepVars::ckptExecuteDir  :", "StepVars::ckptExecDirSrc  :",
                "StepVars::ckptFile        :", "StepVars::restart_from_ckpt:", "StepVars::restart_on_same_nodes:",
                "StepVars::hold            :", "StepVars::notification    :", "StepVars::notifyUser      :",
                "StepVars::restart         :", "StepVars::cluster_option  :", "StepVars::ckptTimeLimit   : S = ",
                "StepVars::coreLimit       : S = ", "StepVars::cpuLimit        : S = ",
                "StepVars::dataLimit       : S = ", "StepVars::asLimit         : S = ",
                "StepVars::nprocLimit      : S = ", "StepVars::memlockLimit    : S = ",
                "StepVars::locksLimit      : S = ", "StepVars::nofileLimit     : S = ",
                "StepVars::fileLimit       : S = ", "StepVars::rssLimit        : S = ",
                "StepVars::stackLimit      : S = ", "StepVars::stepCpuLimit    : S = ",
                "StepVars::wallClockLimit  : S = ", "StepVars::machine_order   :", "StepVars::blocking        :",
                "StepVars::mhRequirements  :"});
        whole(kEnvRef);
        labels({"StepVars::EnvRef          :", "EnvRef::Vector<string>    :"});
        // One line per environment text: two for step 0, one for step 1, none for step 2. The
        // prefix is short because the text itself follows it directly.
        repeat("EnvRef::", i == 0 ? 2 : i == 1 ? 1 : 0);
        whole(kEnvRef);
        whole(kVars);
        labels({"Step::nodeCount           :"});
        if (i == 0) {
            whole(kNode);
            labels({"Node::                    :", "Node::name                :", "Node::minInstances        :",
                    "Node::maxInstances        :", "Node::preferences         :", "Node::requirements        :",
                    "Node::taskCount           :"});
            whole(kTask);
            labels({"Task::                    :", "Task::isMaster            :", "Task::parallelType        :",
                    "Task::numTasks            :"});
            whole(kTaskVars);
            labels({"TaskVars::                :", "TaskVars::executable      :", "TaskVars::execArgs        :",
                    "TaskVars::execBase        :", "TaskVars::execPath        :", "TaskVars::taskExec..      :",
                    "TaskVars::taskExecArgs    :", "TaskVars::taskExecBase    :", "TaskVars::taskExecPath    :",
                    "TaskVars::execSize        :"});
            whole(kTaskVars);
            whole(kTask);
            whole(kNode);
        }
        whole(kStep);
    }
    whole(kJob);

    std::istringstream in(dump());
    std::vector<std::string> got;
    for (std::string line; std::getline(in, line);) got.push_back(line);
    // The loop below indexes got by the size of want, so a shorter dump has to stop the test here.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        // For a label, substr cuts the line to the label's length. A line shorter than its label
        // is returned whole and fails the comparison without throwing. The reported line number
        // counts from 1.
        if (want[i].whole)
            EXPECT_EQ(got[i], want[i].text) << "line " << i + 1;
        else
            EXPECT_EQ(got[i].substr(0, want[i].text.size()), want[i].text) << "line " << i + 1 << ": " << got[i];
    }
}

}  // namespace
