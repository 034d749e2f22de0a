// gnq's flat records: the fixture query server's jobs, asked for over the wire, become job and
// step records with their machines, nodes, tasks, instances, CPUs, limits, usage and adapter
// requirements; and the edge cases of the create and release routines on steps made here.

#include "commands/gnq/QueueRecords.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "api/ApiCodes.h"
#include "api/GnQueryJobs.h"
#include "job/GnMachine.h"
#include "job/Job.h"
#include "job/Node.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "job/Task.h"
#include "support/QueryCluster.h"
#include "trans/QueryParms.h"

namespace {

// Maps a field name to its value as printed text. Records and expected tables use the same form,
// so numbers, strings and nested arrays are all compared as plain strings, and an expected table
// may name just the fields it cares about.
typedef std::map<std::string, std::string> Fields;

// Quoting keeps a null pointer apart from an empty string: null prints as null and "" as a pair of
// quotes. The tables rely on this, for instance for the unix_group of fixture.2, which is empty,
// and its scheduling_cluster, which is null.
std::string text(const char* t) { return t ? std::string("\"") + t + "\"" : "null"; }
std::string num(long long v) { return std::to_string(v); }
// The longest result, 0x and eight digits, takes 11 bytes with its terminator, so 16 are enough.
// The expected flags in kSteps go through the same function, so both sides are spelled alike.
std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%x", v);
    return b;
}

// The machine records of an array as "name/status/vip/cpu,cpu"; "null" for a null array.
template <class T>
std::string machines(T** machs, int count) {
    // The count is not looked at for a null array. The caller prints it in front, so a step
    // without machines reads "0 null".
    if (!machs) return "null";
    std::string out;
    for (int i = 0; i < count; ++i) {
        const _gnq_mach* m = machs[i];
        // The name goes straight into a std::string and must not be null, while status and vip may
        // be, since text() prints either.
        out += (i ? " " : "") + std::string(m->name) + "/" + text(m->status) + "/" + text(m->vip) + "/";
        // A machine without CPUs adds nothing here and its entry ends in a bare slash, as in
        // fx-b/"STARTING"/""/ of the workers node.
        for (int k = 0; k < m->cpu_count; ++k) out += (k ? "," : "") + std::string(m->cpus[k]->cpu_text);
        // The entry after the last CPU must be null. If it is not, the added word makes the
        // comparison with the expected text fail.
        if (m->cpus && m->cpus[m->cpu_count]) out += "/unterminated";
    }
    // The machine array needs a null at index count as well, so it must have been made with one
    // slot more than it has machines.
    return machs[count] ? out + "/unterminated" : out;
}

// Flattens a job record into text by field name. Numbers are bare and strings go through text(),
// so an expected value must carry its own quotes.
Fields jobFields(const _gnq_job& j) {
    return {{"version", num(j.version)},
            {"job_number", num(j.job_number)},
            {"job_name", text(j.job_name)},
            {"schedd_host", text(j.schedd_host)},
            {"submit_host", text(j.submit_host)},
            {"queue_date", num(j.queue_date)},
            {"owner", text(j.owner)},
            {"unix_group", text(j.unix_group)},
            {"dce_principal", text(j.dce_principal)},
            {"step_count", num(j.step_count)},
            {"scheduling_cluster", text(j.scheduling_cluster)},
            {"submitting_cluster", text(j.submitting_cluster)},
            {"sending_cluster", text(j.sending_cluster)},
            {"requested_cluster", text(j.requested_cluster)},
            {"schedd_history", text(j.schedd_history)},
            {"outbound_schedds", text(j.outbound_schedds)},
            {"submitting_user", text(j.submitting_user)},
            {"queue_key", num(j.queue_key)}};
}

// Each pair is hard limit before soft, in the order CPU, data, wall clock and checkpoint. In
// "100/100 -1/-1 3600/3600 16/8" the checkpoint limit is therefore 16 hard and 8 soft.
std::string limits(const _gnq_limits* l) {
    if (!l) return "null";
    return num(l->cpu_hard) + "/" + num(l->cpu_soft) + " " + num(l->data_hard) + "/" + num(l->data_soft) + " " +
           num(l->wall_hard) + "/" + num(l->wall_soft) + " " + num(l->ckpt_hard) + "/" + num(l->ckpt_soft);
}

std::string usage(const _gnq_usage* u) {
    if (!u) return "null";
    // std::to_string gives six decimals, so a speed of 1.5 becomes "1.500000" and its first three
    // characters "1.5". This suits speeds with one digit before the point; 10.5 would be cut to
    // "10.".
    return text(u->mach_name) + " " + std::to_string(u->speed).substr(0, 3) + " " +
           num(u->starter_rusage.ru_utime_sec) + " " + num(u->step_rusage.ru_maxrss);
}

// Entries are joined without a separator, which reads well for the single requirement per step in
// the tables. A null adapter_req link to the source object shows up as ",no-req" at the end of the
// entry.
std::string adapters(const _gnq_step& s) {
    if (!s.adapter_reqs) return "null";
    std::string out;
    for (int i = 0; i < s.adapter_req_count; ++i) {
        const _gnq_adapter_req* a = s.adapter_reqs[i];
        out += text(a->adapter) + "," + text(a->protocol) + "," + num(a->subsystem) + "," + num(a->sharing) + "," +
               num(a->comm_level) + "," + num(a->instances) + "," + num(a->qseg_blocks) +
               (a->adapter_req ? "" : ",no-req");
    }
    return out;
}

// Nodes as "name min..max [machines] {task(type,exe,args): id@machine:cpu ...}".
std::string nodes(const _gnq_step& s) {
    if (!s.nodes) return "null";
    std::string out;
    for (int i = 0; i < s.node_count; ++i) {
        const _gnq_node* n = s.nodes[i];
        out += (i ? "; " : "") + std::string(n->name) + " " + num(n->min_instances) + ".." + num(n->max_instances) +
               " " + text(n->requirements) + " [" + machines(n->machs, n->mach_count) + "]";
        // The node must point back at the very record being printed, not at an equal copy, so the
        // addresses are compared.
        EXPECT_EQ(n->step, &s);
        EXPECT_NE(n->node, nullptr);
        // A null task array is passed over whatever the count says, and the node is then printed
        // without braces.
        for (int t = 0; n->tasks && t < n->task_count; ++t) {
            const _gnq_task* k = n->tasks[t];
            EXPECT_EQ(k->node, n);
            // The name, executable and arguments are joined as plain C strings and must not be
            // null here, unlike the requirements above, which go through text().
            out +=
                " {" + std::string(k->name) + "(" + num(k->task_type) + "," + k->executable + "," + k->exec_args + "):";
            for (int x = 0; k->insts && x < k->inst_count; ++x) {
                const _gnq_task_inst* in = k->insts[x];
                EXPECT_EQ(in->task, k);
                // Each task instance is expected to have exactly one CPU followed by a null, which
                // is why the text below takes cpus[0] without a loop.
                EXPECT_EQ(in->cpu_count, 1);
                EXPECT_EQ(in->cpus[1], nullptr);
                // Gives, for example, "0@fx-a:CPUs(0) MCMs():RUNNING": task id, machine, CPU text
                // and state. An instance without a machine prints "none" in the machine's place.
                out += " " + num(in->task_id) + "@" + (in->mach ? in->mach->name : "none") + ":" +
                       in->cpus[0]->cpu_text + ":" + in->state_name;
                // Machines of a node do carry a status, such as "RUNNING", so the same machine
                // name is described differently in the two places.
                if (in->mach) {
                    EXPECT_EQ(in->mach->status, nullptr) << "an instance machine has no status";
                }
            }
            out += "}";
        }
    }
    return out;
}

// Counts are printed in front of their arrays, so a count that disagrees with its array shows in
// the same value. The halvex entry joins three fields, and max_tasks is no field of the record but
// is computed from the step it points to. The two preempt texts are string objects, so they are
// printed without quotes.
Fields stepFields(const _gnq_step& s) {
    return {{"job_number", num(s.job_number)},
            {"step_number", num(s.step_number)},
            {"id_host", text(s.id_host)},
            {"step_name", text(s.step_name)},
            {"job_type", num(s.job_type)},
            {"mpich", num(s.mpich)},
            {"job_mode", num(s.job_mode)},
            {"dispatch_time", num(s.dispatch_time)},
            {"flags", hex(s.flags)},
            {"state", num(s.state)},
            {"user_priority", num(s.user_priority)},
            {"sys_priority", num(s.sys_priority)},
            {"machs", num(s.mach_count) + " " + machines(s.machs, s.mach_count)},
            {"node_usage", num(s.node_usage)},
            {"usage", usage(s.usage)},
            {"bulk_xfer", num(s.bulk_xfer)},
            {"adapter_reqs", num(s.adapter_req_count) + " " + adapters(s)},
            {"account", text(s.account)},
            {"blocking", text(s.blocking)},
            {"limits", limits(s.limits)},
            {"ckpt_type", num(s.ckpt_type)},
            {"class_name", text(s.class_name)},
            {"env", text(s.env)},
            {"image_size", num(s.image_size)},
            {"group_name", text(s.group_name)},
            {"notification", num(s.notification)},
            {"restart", num(s.restart)},
            {"nodes", num(s.node_count) + " " + nodes(s)},
            {"good_ckpt_time", num(s.good_ckpt_time)},
            {"ckpt_dir", text(s.ckpt_dir)},
            {"reservation_id", text(s.reservation_id)},
            {"large_page", num(s.large_page)},
            {"preempt_wait_count", num(s.preempt_wait_count)},
            {"rset", text(s.rset)},
            {"mcm_affinity", text(s.mcm_affinity)},
            {"task_affinity", text(s.task_affinity)},
            {"cpus_per_core", num(s.cpus_per_core)},
            {"parallel_threads", num(s.parallel_threads)},
            {"preempt_reason", s.preempt_reason.str()},
            {"coschedule", num(s.coschedule)},
            {"smt_required", num(s.smt_required)},
            {"halvex", num(s.halvex_job) + " " + num(s.halvex_job_id) + " " + text(s.vip)},
            {"fanout", num(s.fanout)},
            {"recurring", text(s.recurring)},
            {"stripe_min_networks", text(s.stripe_min_networks)},
            {"reservation_soft", text(s.reservation_soft)},
            {"preempt_log", s.preempt_log.str()},
            {"max_tasks", num(ComputeMaxTasks(s.step))}};
}

// Every field the table names has the value given.
void expectFields(const Fields& got, const Fields& want, const std::string& what) {
    // Walks the expected fields only, so a field the table leaves out is not checked at all.
    for (const auto& [name, value] : want) {
        auto it = got.find(name);
        // A name that stepFields or jobFields does not produce, such as a misspelled one, ends
        // this helper at once, but the calling test goes on.
        ASSERT_NE(it, got.end()) << name;
        // A wrong value does not end the loop, so one run reports every differing field of the
        // record.
        EXPECT_EQ(it->second, value) << what << " " << name;
    }
}

// What a step without core or memory affinity requirements shows. Both constants must stay above
// kSteps: objects of one source file are initialised in order, and kSteps copies them while it is
// being built.
const std::string kNoCore = "\"PCoreReq: kind=0 count=0 cpusPerCore=0 fallback=0 parallelThreads=0\"";
const std::string kNoMcm = "\"MCM_NOT_GIVEN MCM_NOT_GIVEN MCM_NOT_GIVEN\"";

// Keyed by job identifier. The test stops at a job that has no entry here, so a job added to the
// fixture needs one. The entry for fixture.1 covers each field that jobFields gives; the others
// name only what differs or matters.
const std::map<std::string, Fields> kJobs = {
    {"fixture.1",
     {{"version", "10"},
      {"job_number", "1"},
      {"job_name", "\"fixture.1\""},
      {"schedd_host", "\"fixture\""},
      {"submit_host", "\"fixture\""},
      {"queue_date", "1700000001"},
      {"owner", "\"alice\""},
      {"unix_group", "\"staff\""},
      {"dce_principal", "null"},
      {"step_count", "2"},
      {"scheduling_cluster", "\"c1\""},
      {"submitting_cluster", "\"c0\""},
      {"sending_cluster", "\"c0\""},
      {"requested_cluster", "\"c1\""},
      {"schedd_history", "\"s1 s2\""},
      {"outbound_schedds", "\"o1 o2\""},
      {"submitting_user", "\"alice\""},
      {"queue_key", "11"}}},
    {"fixture.2",
     {{"job_number", "2"},
      {"owner", "\"bob\""},
      {"unix_group", "\"\""},
      {"step_count", "1"},
      {"scheduling_cluster", "null"},
      {"outbound_schedds", "null"},
      {"queue_key", "12"}}},
    {"fixture.3", {{"job_number", "3"}, {"owner", "\"alice\""}, {"step_count", "3"}, {"queue_date", "1700000003"}}},
};

// Keyed by step identifier. Unlike jobs, steps may be left out: fixture.3.2 has no entry, and the
// test then checks only that it appears in its place. Flags are built from the GNQ_F_ constants,
// so a row states which conditions hold rather than a bare number.
const std::map<std::string, Fields> kSteps = {
    // A serial step running on one machine.
    {"fixture.1.0",
     {{"job_number", "1"},
      {"step_number", "0"},
      {"id_host", "\"fixture\""},
      {"step_name", "\"serial\""},
      {"job_type", "0"},
      {"mpich", "0"},
      {"job_mode", "0"},
      {"dispatch_time", "1700000100"},
      {"flags", hex(GNQ_F_CKPT_YES | GNQ_F_SERIAL | GNQ_F_NOT_INTERACTIVE | GNQ_F_USAGE0 | GNQ_F_RESTART)},
      {"state", "3"},
      {"user_priority", "50"},
      {"sys_priority", "7"},
      {"machs", "1 fx-a/null/null/"},
      {"usage", "\"fx-a\" 1.5 5 1024"},
      {"bulk_xfer", "0"},
      {"adapter_reqs", "1 \"sn_single\",\"MPI\",0,0,0,1,2"},
      {"account", "\"acct-1\""},
      {"blocking", "\"UNSPECIFIED\""},
      {"limits", "100/100 -1/-1 3600/3600 16/8"},
      {"ckpt_type", "3"},
      {"class_name", "\"small\""},
      {"env", "\"A=1 B=2\""},
      {"image_size", "0"},
      {"group_name", "\"staff\""},
      {"notification", "1"},
      {"restart", "1"},
      {"nodes",
       "1 only 1..1 \"(Arch == \"x86_64\")\" [fx-a/\"RUNNING\"/null/CPUs(0) MCMs()] {t(0,/bin/fixture,t): "
       "0@fx-a:CPUs(0) MCMs():RUNNING}"},
      {"ckpt_dir", "\"/\""},
      {"reservation_id", "null"},
      {"large_page", "1"},
      {"preempt_wait_count", "0"},
      {"rset", "\"RSET_NONE\""},
      {"mcm_affinity", kNoMcm},
      {"task_affinity", kNoCore},
      {"smt_required", "1"},
      {"halvex", "0 -1 null"},
      {"recurring", "\"False\""},
      {"stripe_min_networks", "\"False\""},
      {"reservation_soft", "null"},
      {"preempt_reason", ""},
      {"max_tasks", "1"}}},
    // A parallel step: a master task and two nodes, task instances on two machines.
    {"fixture.1.1",
     {{"step_name", "\"parallel\""},
      {"job_type", "1"},
      {"mpich", "1"},
      {"coschedule", "1"},
      {"flags", hex(GNQ_F_FAVORED | GNQ_F_CKPT_INTERVAL | GNQ_F_PARALLEL | GNQ_F_NOT_INTERACTIVE | GNQ_F_NOT_SHARED |
                    GNQ_F_NO_RESTART | GNQ_F_CHECKPOINTING | GNQ_F_DSTG_OUT)},
      {"machs", "2 fx-a/null/null/ fx-b/null/null/"},
      {"node_usage", "3"},
      {"usage", "\"fx-a\" 1.5 0 0"},
      {"bulk_xfer", "1"},
      {"adapter_reqs", "1 \"sn_all\",\"MPI\",1,2,2,2,3"},
      {"blocking", "\"UNLIMITED\""},
      {"ckpt_type", "5"},
      {"ckpt_dir", "\"/a\""},
      {"restart", "0"},
      {"good_ckpt_time", "1700000200"},
      {"nodes",
       "2 master 1..1 \"\" [fx-a/\"RUNNING\"/\"192.168.0.1\"/CPUs(0) MCMs()] {m(1,/bin/fixture,m): "
       "0@fx-a:CPUs(0) MCMs():RUNNING}; "
       "workers 1..2 \"(Arch == \"x86_64\")\" [fx-a/\"RUNNING\"/\"\"/CPUs(1) MCMs(),CPUs(2) MCMs() "
       "fx-b/\"STARTING\"/\"\"/ fx-c/\"IDLE\"/\"\"/] {w(0,/bin/fixture,w): 1@fx-a:CPUs(1) MCMs():RUNNING "
       "2@fx-a:CPUs(2) MCMs():RUNNING 3@fx-b:CPUs(0) MCMs():RUNNING 4@fx-b:CPUs(1) MCMs():RUNNING}"},
      {"reservation_id", "\"fixture.r.1\""},
      {"preempt_wait_count", "1"},
      {"rset", "\"myset\""},
      {"mcm_affinity", "\"MCM_DISTRIBUTE MCM_MEM_REQ MCM_SNI_PREF\""},
      {"task_affinity", "\"PCoreReq: kind=1 count=2 cpusPerCore=2 fallback=0 parallelThreads=4\""},
      {"cpus_per_core", "2"},
      {"parallel_threads", "4"},
      {"preempt_reason", "preempted by the system"},
      {"halvex", "1 42 \"10.0.0.9\""},
      {"fanout", "8"},
      {"recurring", "\"True\""},
      {"stripe_min_networks", "\"True\""},
      {"reservation_soft", "\"(soft)\""},
      {"preempt_log", "12/01 10:00:00 preempted"},
      {"max_tasks", "4"}}},
    // A torus step without machines, nodes or step variables.
    {"fixture.2.0",
     {{"step_name", "\"torus\""},
      {"job_type", "4"},
      {"flags", hex(GNQ_F_TORUS | GNQ_F_NOT_INTERACTIVE | GNQ_F_USAGE0 | GNQ_F_NO_RESTART)},
      {"machs", "0 null"},
      {"usage", "null"},
      {"adapter_reqs", "0 null"},
      {"nodes", "0 null"},
      {"limits", "null"},
      {"account", "null"},
      {"blocking", "null"},
      {"env", "null"},
      {"ckpt_dir", "null"},
      {"halvex", "0 0 null"},
      {"max_tasks", "0"}}},
    // A step on user hold, of an interactive job.
    {"fixture.3.0",
     {{"state", "17"},
      {"job_mode", "1"},
      {"flags",
       hex(GNQ_F_USER_HOLD | GNQ_F_CKPT_KIND2 | GNQ_F_SERIAL | GNQ_F_INTERACTIVE | GNQ_F_USAGE0 | GNQ_F_NO_RESTART)},
      {"env", "\"\""},
      {"ckpt_dir", "\"\""},
      {"limits", "-1/-1 -1/-1 -1/-1 -1/-1"}}},
    // A step held while its job moves to another cluster.
    {"fixture.3.1",
     {{"flags",
       hex(GNQ_F_SYSTEM_HOLD | GNQ_F_MOVE_HOLD | GNQ_F_SERIAL | GNQ_F_INTERACTIVE | GNQ_F_USAGE0 | GNQ_F_NO_RESTART)}}},
};

class GnqRecordsTest : public QueryClusterTest {
protected:
    void SetUp() override {
        QueryClusterTest::SetUp();
        configure(dir_, "127.0.0.1");
    }
};

}  // namespace

// Takes each job through a whole life: count its references, make the record, compare it with the
// tables, release it, and check that the counts are back where they were. Release is tested on
// real nested data, with nodes, tasks and instances below the steps.
TEST_F(GnqRecordsTest, FixtureJobsBecomeRecordsAndAreReleasedWhole) {
    QueryServerChild server;
    ASSERT_TRUE(startServer(server, dir_)) << server.error();
    ASSERT_TRUE(becomeCommand(dir_));
    GnQueryJobs q;
    ASSERT_EQ(q.setRequest(QueryParms::QUERY_ALL, nullptr), 0);
    // Both start with values that the checks below reject, so an output the call leaves unset
    // cannot pass for success.
    int count = -1, err = 1;
    Job* job = q.getObjs(GN_CM, nullptr, &count, &err);
    ASSERT_EQ(err, 0) << errorText() << server.output();
    ASSERT_EQ(count, 3);
    std::vector<std::string> seen;
    // getObjs has already given the first job, so nextObj is called only at the end of each round.
    // It returns null after the last job and so ends the loop.
    for (; job; job = q.nextObj()) {
        // Read before the record is made, so the later checks measure the change and do not depend
        // on how many references the query itself holds.
        const int refs = job->display_ref();
        _gnq_job* r = Create_GNQ_JOB(job);
        const std::string id = job->id().str();
        SCOPED_TRACE(id);
        // Must be a stopping check, because kJobs.at() below throws for an unknown identifier.
        ASSERT_TRUE(kJobs.count(id));
        expectFields(jobFields(*r), kJobs.at(id), id);
        EXPECT_EQ(r->job, job);
        EXPECT_EQ(job->display_ref(), refs + 1) << "the record holds one reference";
        ASSERT_NE(r->steps, nullptr);
        // The step array ends in a null after step_count entries, so it can be walked by count or
        // up to the null.
        EXPECT_EQ(r->steps[r->step_count], nullptr);
        for (int i = 0; i < r->step_count; ++i) {
            _gnq_step* s = r->steps[i];
            ASSERT_NE(s, nullptr);
            const std::string sid = s->step->id().str();
            // Collects identifiers in the order the records list them; the comparison after the
            // loop therefore also catches a missing, doubled or misplaced step.
            seen.push_back(sid);
            EXPECT_EQ(s->job, r);
            if (kSteps.count(sid)) expectFields(stepFields(*s), kSteps.at(sid), sid);
            if (sid == "fixture.3.0") {
                // 100 seconds held before, 50 since the hold began, and the time since the answer.
                EXPECT_GE(s->user_hold_time, 150);
                // The hold goes on while the test runs, so the time cannot be matched exactly. The
                // upper bound leaves a minute for a slow machine.
                EXPECT_LE(s->user_hold_time, 150 + 60);
            }
        }
        // The step itself is kept, since the record's step array is gone after the release. Its
        // reference count shows that a step record holds one reference on its step, just as a job
        // record does on its job.
        Step* first = r->steps[0]->step;
        const int step_refs = first->display_ref();
        // Releases what the record holds but not the record's own memory, which is why its fields
        // can still be read below and the test deletes it itself.
        Free_GNQ_JOB(r);
        EXPECT_EQ(job->display_ref(), refs);
        EXPECT_EQ(first->display_ref(), step_refs - 1);
        EXPECT_EQ(r->job, nullptr);
        EXPECT_EQ(r->steps, nullptr);
        EXPECT_EQ(r->job_name, nullptr);
        EXPECT_EQ(r->scheduling_cluster, nullptr);
        Free_GNQ_JOB(r);  // a released record stays released
        // Deleting comes after Free_GNQ_JOB, which gives back the references; the order cannot be
        // turned round, as the release reads the record.
        delete r;
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"fixture.1.0", "fixture.1.1", "fixture.2.0", "fixture.3.0", "fixture.3.1",
                                              "fixture.3.2"}));
    // Waits until the loop is over, because the jobs handed out by getObjs and nextObj are used
    // there until the end of each round.
    q.freeObjs();
    EXPECT_EQ(server.stop(), 0) << server.output();
}

// Steps made here, for what the fixture cannot show.
class GnqRecordsLocalTest : public ::testing::Test {
protected:
    // The test takes its own reference on the job before use and hands the step to it. The bare
    // step_ pointer is for use by the tests, which never delete it.
    void SetUp() override {
        job_ = Job::allocate();
        job_->get_ref("test");
        step_ = Step::allocate();
        job_->addStep(step_);
    }
    // Gives back the reference taken in SetUp, under the same label.
    void TearDown() override { job_->rel_ref("test"); }
    // Adds a node to the shared step, with one task for each pair of task type and instances per
    // node. Nodes add up over the calls within a test, so a later expectation includes the earlier
    // nodes.
    Node* addNode(int max_instances, std::initializer_list<std::pair<int, int>> tasks) {
        auto* n = new Node;
        n->max_instances = max_instances;
        for (auto [type, per_node] : tasks) {
            auto* t = new Task;
            t->type = type;
            t->instances_per_node = per_node;
            n->addTask(t);
        }
        step_->addNode(n);
        return n;
    }
    Job* job_ = nullptr;
    Step* step_ = nullptr;
};

TEST_F(GnqRecordsLocalTest, IdentifierHostPartIsCutAtTheLastDot) {
    // Only the part after the last dot goes: "a.b.c.17" gives "a.b.c". An identifier without a dot
    // is kept whole, and an empty one gives an empty string, not null.
    for (auto [id, host] : std::vector<std::pair<const char*, const char*>>{
             {"plainhost", "plainhost"}, {"a.b.c.17", "a.b.c"}, {"h.1", "h"}, {"", ""}}) {
        // Set before each record is made, because the host part is worked out from the job's
        // identifier at creation.
        job_->job_id = id;
        _gnq_step* s = Create_GNQ_STEP(step_, nullptr);
        EXPECT_STREQ(s->id_host, host) << id;
        Free_GNQ_STEP(s);
        // The release clears the pointers but leaves the record itself, so it can be checked here
        // and is deleted afterwards.
        EXPECT_EQ(s->id_host, nullptr);
        EXPECT_EQ(s->step, nullptr);
        delete s;
    }
}

TEST_F(GnqRecordsLocalTest, CheckpointDirectoryLosesOneTrailingSlash) {
    // One StepVars object serves all rounds; the loop changes its directory in place and makes a
    // new record each time.
    step_->stepVars(new StepVars);
    // The root "/" must stay, as cutting it would leave an empty path. Elsewhere exactly one slash
    // goes, so "/a//" becomes "/a/" and not "/a".
    for (auto [dir, shown] : std::vector<std::pair<const char*, const char*>>{
             {"/", "/"}, {"/a/", "/a"}, {"/a//", "/a/"}, {"/a", "/a"}, {"", ""}}) {
        step_->stepVars()->ckpt_dir = dir;
        _gnq_step* s = Create_GNQ_STEP(step_, nullptr);
        EXPECT_STREQ(s->ckpt_dir, shown) << dir;
        Free_GNQ_STEP(s);
        delete s;
    }
}

TEST_F(GnqRecordsLocalTest, MaxTasksCountsEveryTaskButTheMaster) {
    // A missing step gives -1, so it can be told apart from a step that has no tasks, which gives
    // 0.
    EXPECT_EQ(ComputeMaxTasks(nullptr), -1);
    EXPECT_EQ(ComputeMaxTasks(step_), 0) << "no nodes";
    addNode(3, {{Task::PARALLEL_MASTER, 1}});
    EXPECT_EQ(ComputeMaxTasks(step_), 0) << "a master task alone";
    addNode(3, {{Task::ORDINARY, 2}, {Task::ORDINARY, 1}, {Task::PARALLEL_MASTER, 5}});
    // Each node counts its max_instances times the instances per node of its ordinary tasks: 3 *
    // (2 + 1) = 9. The master's 5 are left out, and so is the first node, which has only a master.
    EXPECT_EQ(ComputeMaxTasks(step_), 9);
    addNode(2, {{Task::ORDINARY, 4}});
    // The new node adds 2 * 4 = 8 to the 9 before.
    EXPECT_EQ(ComputeMaxTasks(step_), 17);
}

TEST_F(GnqRecordsLocalTest, NullInputsMakeNothing) {
    EXPECT_EQ(Create_GNQ_NODE(nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(Create_GNQ_TASK(nullptr, nullptr), nullptr);
    EXPECT_EQ(Create_GNQ_TASK_INST(nullptr, nullptr), nullptr);
    // A valid step does not make up for the missing machine.
    EXPECT_EQ(Create_GNQ_MACH(nullptr, step_, nullptr, nullptr), nullptr);
    EXPECT_EQ(Create_GNQ_TASK_CPU(nullptr), nullptr);
    EXPECT_EQ(Create_GNQ_LIMITS(nullptr), nullptr);
    EXPECT_EQ(Create_GNQ_USAGE(nullptr), nullptr);
    EXPECT_EQ(Create_GNQ_USAGE(step_), nullptr) << "a step without machines";
    EXPECT_EQ(Create_GNQ_ADAPTER_REQ(nullptr), nullptr);
    // Gives null even though the step is a real one, so callers must expect no switch record here.
    EXPECT_EQ(Create_GNQ_SWITCH(step_), nullptr);
    EXPECT_EQ(VectorStringToChar3(nullptr), nullptr);
    // From here on there is no result to compare; the calls pass by returning normally for null.
    Update_GNQ_STEP(nullptr);
    Free_GNQ_JOB(nullptr);
    Free_GNQ_STEP(nullptr);
    Free_GNQ_NODE(nullptr);
    Free_GNQ_TASK(nullptr);
    Free_GNQ_TASK_INST(nullptr);
    Free_GNQ_MACH(nullptr);
    Free_GNQ_TASK_CPU(nullptr);
    Free_GNQ_USAGE(nullptr);
    Free_GNQ_ADAPTER_REQ(nullptr);
    Free_GNQ_SWITCH(nullptr);
}

TEST_F(GnqRecordsLocalTest, EnvironmentJoinsWithSingleBlanks) {
    Vector<string> env(0, 5);
    char* t = VectorStringToChar3(&env);
    // An empty list gives an allocated empty string, whereas a null list gives null. The caller
    // must free the result in both non-null cases, with std::free and not delete.
    EXPECT_STREQ(t, "");
    std::free(t);
    env.insert(string("A=1"));
    env.insert(string(""));
    env.insert(string("C=3"));
    t = VectorStringToChar3(&env);
    // The empty middle entry still gets its blank on both sides, so two blanks stand between A=1
    // and C=3.
    EXPECT_STREQ(t, "A=1  C=3");
    std::free(t);
}
