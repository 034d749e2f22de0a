// The fixture query server: a stand-in for the central manager's query service, run as a real
// program by the interface tests. It reads the configuration GANTR_CONFIG names, listens on
// NEGOTIATOR_STREAM_PORT at the address given with -l and on the Unix socket
// "negotiator_unix_stream" of COMM, and answers in the wire forms of trans/QueryParms.h and
// trans/RequestReply.h:
//
//   31, 147  jobs: QUERY_ALL every job; a job list and a step list the named jobs (whole) and
//            the jobs of the named steps (with those steps only), each job once; QUERY_USER the
//            jobs whose owner is listed; anything else nothing
//   32       machines (the configuration's machine stanzas, or those of -m): QUERY_ALL all,
//            QUERY_HOST the listed ones it has
//   18       the cluster record of its configuration under QUERY_ALL (its active central
//            manager replaced with -A)
//   127      reservations: QUERY_ALL all three below; QUERY_USER, QUERY_GROUP, QUERY_HOST those
//            whose owner, group or a machine is listed; QUERY_RESERVATION_LIST the listed
//            identifiers; QUERY_MH_BASE_PARTITION none (no torus here). After the request line
//            a second one "command=127 groups=... reservations=... bps=..." is logged. The answer
//            is the central manager's: a record with the count, then one with the reservations.
//            H.1.r is one-time (alice, 01/02/2030 10:00 UTC for 90 minutes on two machines, a
//            bound step), H.2.r recurring (bob, 08:30 UTC on Mondays, Wednesdays and Fridays from
//            01/07/2030, its current occurrence 1, occurrences 0 and 4 cancelled, an alternate
//            machine for occurrence 2, steps bound to occurrences 1 and 5), and
//            a-very-long-job-queue-host.example.com.3.r one-time with a long owner, 06/01/2029.
//   134      a request: 0 for an administrator (GANTR_ADMIN), else -7 with one message
//   40       a hold request (GnHoldParms): recorded and answered 0 (or the -R code)
//   143      a move request (GnMoveJobParms): recorded and answered 0 (or the -R code); after a 0
//            three return-data records go to the record's port at 127.0.0.1: one from 127.0.0.5 (a
//            host the command must not listen to), one that does not decode, then code 0 with
//            the text "fixture: job <job> moved to <cluster>."
//   39, 38, 42, 41  the cancel, priority, favour-job and favour-user requests (GnCancelParms,
//            GnPrioParms, GnFavorjobParms, GnFavoruserParms): recorded as the hold request is
//            (the fields each record has) and answered alike
//   150      the torus machine (with -T; without it the answer 0 and an empty record), as the
//            central manager answers: an integer, then the machine's picture or an empty record.
//            QUERY_ALL the whole machine; QUERY_MH_BASE_PARTITION only the named base partitions
//            (all for a first name "all", any case); QUERY_MH_PARTITION the named partitions
//            (all for "all"), unknown names passed over; any other type 0. After the request line
//            a second one "command=150 names=..." is logged. The machine (torusMachine gives its
//            values) is 2x2x2 base partitions R000 ... R111 of 4x4x8 compute nodes, with 3 torus
//            steps queued and 1 running, switches, wires and the partitions GN-PART-01,
//            GN-PART-02 (whose 450 users make a long list) and GN-SMALL-01.
//
// Its jobs are H.1 (steps 0 and 1, owner alice), H.2 (step 0, bob) and H.3 (steps 0 to 2,
// alice), H given with -H (default "fixture"). H.1.0 is a serial step running on fx-a, H.1.1 a
// parallel step with a master task and two nodes whose task instances run on fx-a and fx-b,
// H.2.0 a torus step without machines or step variables, H.3.0 a step on user hold and H.3.1 a
// step held while it moves (makeJob gives their values). With -E its jobs are instead the
// evaluation jobs H.12 (steps 0 to 8, alice), H.13 (step 0, alice) and H.14 (step 0, bob), whose
// steps show the central manager's evaluations (shapeEvaluationStep). Every job is held by the
// job-queue daemon of H unless -O names another. Each request is logged as one line of
// DIR/requests.log ("command=31 via=unix user=... flags=0x2 jobs=a,b steps=... hosts=...
// users=... specs=1,2"; a hold request "command=40 via=... user=... origin=0 type=2 jobs=...
// steps=... hosts=... users=..."; a priority request "... type=1 value=-5 jobs=... steps=...");
// DIR/ready appears once it listens. SIGTERM stops it.
//
//   api_query_server -d DIR [-l ADDRESS] [-H HOST] [-R CODE] [-b truncate|type|count] [-m FILE] [-A CM]
//                    [-E] [-N] [-O N=HOST] [-S] [-j FILE]
//     -m FILE   the machines: one a line, "name key=value ...", keys arch, opsys, schedd (state
//               code), startd (state text), total, pending, starting, running, rmpending (job
//               counts), tasks, load, idle, swap, memory, disk, cpus, maxstarters, metric,
//               resource (name:total[:marks], marks "+" reported by the
//               execution daemon and "<" made automatically; repeatable), adapter (a switch adapter's kind code);
//               for the long listings: the run policy's maxstarters, dstgstarters,
//               prestarted, mode, start, suspend, continue, vacate, kill (texts without
//               blanks) and its classes, class=NAME:MAX:INUSE[:DRAINED[:STEP,STEP...]]
//               (repeatable); jobexec, feature and pool (repeatable), switch=NAME:NETWORK:PORTS
//               (a switch adapter, PORTS its port states joined with ","; then optionally
//               :WINDOWS:MEMORY, its window count and adapter memory), plain=NAME (a plain
//               adapter), aggregate=NAME:NETWORK and member=NAME:NETWORK:PORTS (a member of the
//               aggregate before it), mcms (that many modules over the machine's cpus), rset
//               and smt (codes), freereal, totalmem, tmp, pagesfreed, pagesscanned, pagesin,
//               pagesout, lpsize, lpcount, lpfree, subnet, speed, master, reservation
//               (repeatable), idlejobs, unexpanded, held, removed, completed; for the step
//               analysis: startdhere (whether an execution daemon runs there) and
//               inuse=NAME:AMOUNT (the amount of the resource NAME in use, after its resource),
//               startdrunning (the execution daemon's running count), stepsrunning (the steps
//               running there), enforce (whether it enforces consumable resources) and
//               execspace (free KB of its execute directory)
//     -j FILE   the jobs instead of the standard ones: one running step a line, its steps in
//               order, "JOB.STEP key=value ...": owner (the job's, from its first line), class,
//               group, type (serial or parallel); node=NAME starts a node; task=KIND:MACHINES
//               adds a task (KIND master or ordinary) to the last node with one running
//               instance per machine of the comma-separated list ("-" an instance without a
//               machine); need=NAME:AMOUNT adds a requirement to the last task, or to the node
//               before it has a task
//     -E        the evaluation jobs
//     -N        the reservation query answers no reservation (a count of 0)
//     -O N=HOST job N is held by the job-queue daemon of HOST (repeatable)
//     -S        stands in for a job-queue daemon: listens on SCHEDD_STREAM_PORT, without a Unix
//               socket
//     -R CODE   answer every query with the negative ending integer CODE (a refusal; the
//               torus query: that integer in place of its return code)
//     -b MODE   answer every query with a record that cannot be read: cut inside its first
//               job, holding an object of an unregistered type, or a text longer than the record
//               (the torus query: a picture cut inside its first field)
//     -T NAME[,longid][,gap][,empty][,refuse=CODE][,bad]
//               answer the torus query with the fixture machine named NAME, and report the
//               torus system active in the cluster record; longid gives R111 the 12-character id
//               R111-LONG-ID, gap leaves R011 out of the machine's base partitions; empty answers
//               0 (no machine), refuse=CODE the integer CODE, bad a picture cut inside its first
//               field, all other queries being answered as usual

#include <netinet/in.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <initializer_list>
#include <list>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "config/ClusterInfo.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/AdapterReq.h"
#include "job/CpuUsage.h"
#include "job/GnMachine.h"
#include "job/GnAggregateAdapter.h"
#include "job/GnResource.h"
#include "job/GnRunpolicy.h"
#include "job/GnSwitchAdapter.h"
#include "job/Job.h"
#include "job/Node.h"
#include "job/NodeMachineUsage.h"
#include "job/Reservation.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "job/Task.h"
#include "job/TaskInstance.h"
#include "log/dprintf.h"
#include "stream/GnStream.h"
#include "trans/CmdParms.h"
#include "support/FixtureServer.h"
#include "trans/CommandDriver.h"
#include "trans/GnCancelParms.h"
#include "trans/GnFavorjobParms.h"
#include "trans/GnFavoruserParms.h"
#include "trans/GnHoldParms.h"
#include "trans/GnMoveJobParms.h"
#include "trans/CmdReturnData.h"
#include "stream/GnSocket.h"
#include "trans/GnPrioParms.h"
#include "trans/InboundTransAction.h"
#include "trans/ProcessNames.h"
#include "trans/QueryParms.h"
#include "trans/RequestReply.h"
#include "trans/TransSettings.h"
#include "torus/MhMachine.h"

namespace {

struct Options {
    std::string dir;
    std::string host = "fixture";
    int refuse = 0;
    std::string bad;
    std::string machines;  // -m: the machines file
    std::string active_cm; // -A
    bool evaluation = false;                           // -E
    std::vector<std::pair<int, std::string>> holders;  // -O
    bool schedd = false;                               // -S
    std::string jobs;                                  // -j: the jobs file
    bool no_reservations = false;                      // -N
    std::string torus;                                 // -T
};
Options g_opt;

// A job of the fixture: its number, its step count and its owner.
struct FixtureJob {
    int number;
    int steps;
    const char* owner;
};
const std::vector<FixtureJob> kStandardJobs = {{1, 2, "alice"}, {2, 1, "bob"}, {3, 3, "alice"}};
const std::vector<FixtureJob> kEvaluationJobs = {{12, 9, "alice"}, {13, 1, "alice"}, {14, 1, "bob"}};

// The steps of the -j file, as read: job and step number and the line's words after the id.
struct FileStep {
    int job;
    int step;
    std::vector<std::string> words;
};
std::vector<FileStep> g_file_steps;
std::deque<std::string> g_file_owners;  // the owners the file's jobs point to
std::vector<FixtureJob> g_file_jobs;

// Reads the -j file into the file's steps and jobs.
void readJobFile() {
    std::ifstream in(g_opt.jobs);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string id;
        if (!(words >> id)) continue;
        const size_t dot = id.find('.');
        if (dot == std::string::npos) continue;
        FileStep step{std::atoi(id.c_str()), std::atoi(id.c_str() + dot + 1), {}};
        for (std::string w; words >> w;) step.words.push_back(w);
        g_file_steps.push_back(step);
        FixtureJob* job = nullptr;
        for (FixtureJob& j : g_file_jobs)
            if (j.number == step.job) job = &j;
        if (!job) {
            std::string owner = "alice";
            for (const std::string& w : step.words)
                if (w.rfind("owner=", 0) == 0) owner = w.substr(6);
            g_file_owners.push_back(owner);
            g_file_jobs.push_back({step.job, 0, g_file_owners.back().c_str()});
            job = &g_file_jobs.back();
        }
        if (step.step + 1 > job->steps) job->steps = step.step + 1;
    }
}

const std::vector<FixtureJob>& fixtureJobs() {
    if (!g_opt.jobs.empty()) return g_file_jobs;
    return g_opt.evaluation ? kEvaluationJobs : kStandardJobs;
}

const FixtureJob* fixtureJob(int n) {
    for (const FixtureJob& j : fixtureJobs())
        if (j.number == n) return &j;
    return nullptr;
}

// The host of the job-queue daemon that holds job n.
std::string holderOf(int n) {
    for (auto& [job, host] : g_opt.holders)
        if (job == n) return host;
    return g_opt.host;
}

std::string join(Vector<string>& v) {
    std::string out;
    for (int i = 0; i < v.size(); ++i) out += (i ? "," : "") + v[i].str();
    return out;
}

// "command=N via=unix|tcp user=U" of a request.
std::string requestHead(InboundTransAction& t, CmdParms& p) {
    std::string via = t.stream->getIdentity().str().find("unix socket") != std::string::npos ? "unix" : "tcp";
    return "command=" + std::to_string(t.commandId()) + " via=" + via + " user=" + p.user_name.str();
}

void logRequest(InboundTransAction& t, QueryParms& p) {
    std::string specs;
    for (int i = 0; i < p.specificationList.size(); ++i)
        specs += (i ? "," : "") + std::to_string(p.specificationList[i]);
    char flags[16];
    std::snprintf(flags, sizeof flags, "0x%x", static_cast<unsigned>(p.queryFlags));
    FixtureServer::appendLine(g_opt.dir, "requests.log",
                              requestHead(t, p) + " flags=" + flags + " jobs=" + join(p.jobList) +
                                  " steps=" + join(p.stepList) + " hosts=" + join(p.hostList) +
                                  " users=" + join(p.userList) + " specs=" + specs);
}

std::string jobId(int n) { return g_opt.host + "." + std::to_string(n); }

const char* const kFixtureLabel = "query server fixture";

// The registry's machine of that name (the registry keeps it).
GnMachine* fixtureMachine(const char* name) {
    GnMachine* m = GnMachine::allocate(string(name));
    if (m) m->rel_ref(kFixtureLabel);
    return m;
}

void addMachineStatus(Step& st, const char* name, int state) {
    GnMachine* m = fixtureMachine(name);
    if (!m) return;
    auto* a = new Step::machine_list_t::AttributedAssociation(*m);
    a->attribute->state = state;
    Step::machine_list_t::cursor_t at = nullptr;
    st.machine_list._list.insert_last(a, at);
}

BitArray cpus(std::initializer_list<int> ids) {
    BitArray b(8, 0);
    for (int i : ids) b += i;
    return b;
}

// The node's usage of the machine, with one CPU usage per list given.
NodeMachineUsage* addNodeMachine(Node& node, const char* name,
                                 std::initializer_list<std::initializer_list<int>> usages) {
    Node::machine_cursor_t at = nullptr;
    NodeMachineUsage* u = node.addMachine(fixtureMachine(name), at);
    for (auto ids : usages) u->addCpuUsage(new CpuUsage(cpus(ids)));
    return u;
}

Task* addTask(Node& node, const char* name, int type, int per_node) {
    auto* t = new Task;
    t->name = name;
    t->type = type;
    t->instances_per_node = per_node;
    t->taskVars().executable = "/bin/fixture";
    t->taskVars().arguments = name;
    node.addTask(t);
    return t;
}

void addInstance(Task& task, int number, const char* machine, std::initializer_list<int> cpu_ids) {
    auto* i = new TaskInstance;
    i->number = number;
    i->state = Step::RUNNING;
    i->machine = fixtureMachine(machine);
    i->cpuUsage().cpuBArray() = cpus(cpu_ids);
    task.addInstance(i);
}

void serialStep(Step& st) {
    st.step_name = "serial";
    st.job_type = Step::SERIAL;
    st.state_code = Step::RUNNING;
    st.prio = 50;
    st.sysprio = 7;
    st.dispatch_time = 1700000100;
    st.halvex_job_id = "x";
    st.vip = "10.1.1.1";  // not a Halvex step: not shown
    rusage64 starter, step;
    starter.ru_utime_sec = 5;
    step.ru_maxrss = 1024;
    st.starter_rusage = starter;
    st.step_rusage = step;
    addMachineStatus(st, "fx-a", Step::RUNNING);
    auto* v = new StepVars;
    v->class_name = "small";
    v->account = "acct-1";
    v->comment = "serial step";
    v->environment.insert(string("A=1"));
    v->environment.insert(string("B=2"));
    v->error = "/tmp/err";
    v->input = "/dev/null";
    v->output = "/tmp/out";
    v->iwd = "/home/alice";
    v->shell = "/bin/sh";
    v->group_name = "staff";
    v->image_size = -5;
    v->ckpt_dir = "/";
    v->ckpt_file = "job.ck";
    v->ckpt_setting = StepVars::CKPT_CHECKPOINTS;
    v->notification = 1;
    v->notify_user = "alice";
    v->flags = StepVars::RESTART;
    v->smt = 1;
    v->large_page = StepVars::LARGE_PAGE_YES;
    v->limitOf(GnLimit::LIMIT_CPU)->hard(100);
    v->limitOf(GnLimit::LIMIT_CPU)->soft(200);
    v->limitOf(GnLimit::LIMIT_WALL_CLOCK)->hard(3600);
    v->limitOf(GnLimit::LIMIT_CKPT_TIME)->hard(0x100000010LL);
    v->limitOf(GnLimit::LIMIT_CKPT_TIME)->soft(0x100000008LL);
    v->limitOf(GnLimit::LIMIT_AS)->hard(1LL << 30);
    v->limitOf(GnLimit::LIMIT_NPROC)->hard(128);
    v->limitOf(GnLimit::LIMIT_NPROC)->soft(64);
    v->limitOf(GnLimit::LIMIT_STACK)->hard(2147483647LL);
    st.stepVars(v);
    auto* node = new Node;
    node->name = "only";
    node->requirements = "(Arch == \"x86_64\")";
    node->preferences = "(Memory > 1024)";
    node->resource_reqs.add(string("Licenses"), 1);
    addNodeMachine(*node, "fx-a", {{0}});
    Task* t = addTask(*node, "t", Task::ORDINARY, 1);
    t->resource_reqs.add(string("ConsumableCpus"), 2);
    t->resource_reqs.add(string("ConsumableMemory"), 512ull << 20);
    addInstance(*t, 0, "fx-a", {0});
    st.addNode(node);
    auto* req = new AdapterReq(string("sn_single"), string("MPI"), 0, 0, AdapterReq::LOW, 1);
    req->blocks = 2;
    st.addAdapterReq(req);
}

void parallelStep(Step& st) {
    st.step_name = "parallel";
    st.job_type = Step::PARALLEL;
    st.state_code = Step::RUNNING;
    st.node_usage = Step::NOT_SHARED_STEP;
    st.flags = Step::FAVORED | 0x1000u | 0x400000u;  // favored, bulk transfer, stripe minimum networks
    st.ckpt_state = 1;
    st.good_ckpt_time = 1700000200;
    st.reservation_id = "fixture.r.1";
    st.reservation_flags = 0x8;
    st.reservation_recurring = 1;
    st.halvex_job_id = "42";
    st.vip = "10.0.0.9";
    st.rset_req.rsetType(RSET_USER_DEFINED);
    st.rset_name = "myset";
    st.rset_req.mcmReq().memoryAffinity = MCM_MEM_REQ;
    st.rset_req.mcmReq().adapterAffinity = MCM_SNI_PREF;
    st.rset_req.mcmReq().taskDistribution = MCM_DISTRIBUTE;
    st.pcore_req = PCoreReq(1, 2, 2, 0, 4);
    st.preempt_wait_steps.insert(string("fixture.2.0"));
    st.preempt_reason = "preempted by the system";
    st.preempt_log = "12/01 10:00:00 preempted";
    st.fanout = 8;
    fixtureMachine("fx-a")->set_machine_speed(1.5);
    addMachineStatus(st, "fx-a", Step::RUNNING);
    addMachineStatus(st, "fx-b", Step::STARTING);
    auto* v = new StepVars;
    v->flags = StepVars::HALVEX | StepVars::MPICH | StepVars::COSCHEDULE | StepVars::DSTG_OUTBOUND;
    v->ckpt_setting = 5;
    v->ckpt_dir = "/a/";
    v->blocking = StepVars::BLOCKING_UNLIMITED;
    st.stepVars(v);

    auto* master = new Node;
    master->name = "master";
    addNodeMachine(*master, "fx-a", {{0}})->virtual_ip = "192.168.0.1";
    addInstance(*addTask(*master, "m", Task::PARALLEL_MASTER, 1), 0, "fx-a", {0});
    st.addNode(master);

    auto* workers = new Node;
    workers->name = "workers";
    workers->max_instances = 2;
    workers->requirements = "(Arch == \"x86_64\")";
    addNodeMachine(*workers, "fx-a", {{1}, {2}});
    addNodeMachine(*workers, "fx-b", {});
    addNodeMachine(*workers, "fx-c", {});  // not in the step's status list
    Task* w = addTask(*workers, "w", Task::ORDINARY, 2);
    w->resource_reqs.add(string("ConsumableCpus"), 1);
    addInstance(*w, 1, "fx-a", {1});
    addInstance(*w, 2, "fx-a", {2});
    addInstance(*w, 3, "fx-b", {0});
    addInstance(*w, 4, "fx-b", {1});
    st.addNode(workers);

    auto* req = new AdapterReq(string("sn_all"), string("MPI"), 1, 2, AdapterReq::HIGH, 2);
    req->blocks = 2;
    req->extraBlock = 1;
    st.addAdapterReq(req);
}

// The shapes of the fixture's steps.
void shapeStep(int job, Step& st) {
    if (job == 1 && st.number == 0) serialStep(st);
    if (job == 1 && st.number == 1) parallelStep(st);
    if (job == 2 && st.number == 0) {
        st.step_name = "torus";
        st.job_type = Step::TORUS_JOB;
    }
    if (job == 3 && st.number == 0) {
        st.step_name = "held";
        st.state_code = Step::HOLD;
        st.flags = Step::USER_HOLD;
        st.hold_time = 100;
        st.user_hold_start = static_cast<int32_t>(time(nullptr)) - 50;
        st.stepVars(new StepVars);
    }
    if (job == 3 && st.number == 1) st.flags = Step::MOVING;
}

// The steps of the evaluation jobs: what the central manager left on each for gnq -s.
//   12.0 running; 12.1 idle without messages; 12.2 idle with messages, considered and a top
//   dog; 12.3 not queued, its job-queue daemon down (and its owner at the queued limit); 12.4
//   idle, waiting for two steps to be preempted; 12.5 deferred until a time past; 12.6 on
//   system hold; 12.7 on system hold for missing consumable resources; 12.8 not queued with an
//   unresolved dependency; 13.0 and 14.0 idle without messages.
void shapeEvaluationStep(int job, Step& st) {
    auto* v = new StepVars;
    v->class_name = "small";
    v->group_name = "staff";
    st.stepVars(v);
    st.state_code = Step::IDLE;
    if (job != 12) return;
    switch (st.number) {
    case 0: st.state_code = Step::RUNNING; break;
    case 2:
        st.setMessages("Not enough free machines.\nThe class small is full.");
        st.consideredAt(1700000300);
        st.is_top_dog = 1;
        st.estimatedStartTime(1700000900);
        break;
    case 3:
        st.state_code = Step::NOTQUEUED;
        st.flags = Step::SCHEDD_DOWN | Step::USER_LIMIT_HOLD;
        break;
    case 4:
        st.preempt_wait_steps.insert(string(g_opt.host + ".13.0"));
        st.preempt_wait_steps.insert(string(g_opt.host + ".14.0"));
        break;
    case 5:
        st.state_code = Step::DEFERRED;
        v->hold_until = 1000;
        break;
    case 6:
        st.state_code = Step::HOLD;
        st.flags = Step::SYSTEM_HOLD;
        break;
    case 7:
        st.state_code = Step::HOLD;
        st.flags = Step::SYSTEM_HOLD | Step::MODIFY_HOLD;
        break;
    case 8:
        st.state_code = Step::NOTQUEUED;
        st.flags = Step::DEPENDENCY;
        st.dependency = "(step_0 == 0)";
        break;
    default: break;
    }
}

std::vector<std::string> splitOn(const std::string& text, char sep);

// A step of the -j file: running, with its class, group, type, nodes, tasks and instances.
void shapeFileStep(int job, Step& st) {
    const FileStep* line = nullptr;
    for (const FileStep& f : g_file_steps)
        if (f.job == job && f.step == st.number) line = &f;
    if (!line) return;
    st.state_code = Step::RUNNING;
    auto* v = new StepVars;
    st.stepVars(v);
    Node* node = nullptr;
    Task* task = nullptr;
    std::set<std::string> status;  // the machines of the step's status list
    int instance = 0;
    auto lastNode = [&](const char* name) -> Node& {
        if (!node) {
            node = new Node;
            node->name = name;
            st.addNode(node);
        }
        return *node;
    };
    for (const std::string& w : line->words) {
        const size_t eq = w.find('=');
        const std::string key = w.substr(0, eq), value = eq == std::string::npos ? "" : w.substr(eq + 1);
        if (key == "class") v->class_name = value.c_str();
        else if (key == "group") v->group_name = value.c_str();
        else if (key == "type") st.job_type = value == "parallel" ? Step::PARALLEL : Step::SERIAL;
        else if (key == "node") {
            node = nullptr;
            task = nullptr;
            lastNode(value.c_str());
        } else if (key == "task") {
            lastNode("node");
            std::vector<std::string> f = splitOn(value, ':');
            task = addTask(*node, f.empty() ? "" : f[0].c_str(),
                           !f.empty() && f[0] == "master" ? Task::PARALLEL_MASTER : Task::ORDINARY, 1);
            for (const std::string& machine : f.size() > 1 ? splitOn(f[1], ',') : std::vector<std::string>{}) {
                auto* i = new TaskInstance;
                i->number = instance++;
                i->state = Step::RUNNING;
                i->machine = machine == "-" ? nullptr : fixtureMachine(machine.c_str());
                task->addInstance(i);
                if (machine != "-" && status.insert(machine).second) {
                    addMachineStatus(st, machine.c_str(), Step::RUNNING);
                    addNodeMachine(*node, machine.c_str(), {});
                }
            }
        } else if (key == "need") {
            std::vector<std::string> f = splitOn(value, ':');
            if (f.size() < 2) continue;
            ResourceReqList& reqs = task ? task->resource_reqs : lastNode("node").resource_reqs;
            reqs.add(string(f[0].c_str()), std::strtoull(f[1].c_str(), nullptr, 10));
        }
    }
}

// Job n with the steps whose numbers are in `steps` (all of them when null).
Job* makeJob(int n, const std::set<int>* steps) {
    Job* job = Job::allocate();
    job->get_ref(nullptr);
    job->job_id = jobId(n);
    job->job_name = jobId(n);
    job->number = n;
    job->scheddHost = holderOf(n);
    job->submitHost = g_opt.host;
    job->uname = fixtureJob(n)->owner;
    job->queued = 1700000000 + n;
    job->queue_key = 10 + n;
    job->mode = n == 3 ? Job::INTERACTIVE : 0;
    if (n == 1) {
        job->group = "staff";
        auto* info = new ClusterInfo;
        info->scheduling_cluster = "c1";
        info->submitting_cluster = "c0";
        info->sending_cluster = "c0";
        info->requested_cluster = "c1";
        info->schedd_history = "s1 s2";
        info->outbound_schedds.insert(string("o1"));
        info->outbound_schedds.insert(string("o2"));
        info->submitting_user = "alice";
        job->clusterInfo(info);
    }
    for (int s = 0; s < fixtureJob(n)->steps; ++s) {
        if (steps && !steps->count(s)) continue;
        Step* st = Step::allocate();
        st->id(jobId(n) + "." + std::to_string(s));
        st->number = s;
        job->addStep(st);
        if (!g_opt.jobs.empty())
            shapeFileStep(n, *st);
        else if (g_opt.evaluation)
            shapeEvaluationStep(n, *st);
        else
            shapeStep(n, *st);
    }
    return job;
}

// The job number of an identifier "H.n" of this server, or 0.
int jobNumber(const std::string& id) {
    const std::string prefix = g_opt.host + ".";
    if (id.compare(0, prefix.size(), prefix) != 0) return 0;
    const int n = std::atoi(id.c_str() + prefix.size());
    return fixtureJob(n) && id == jobId(n) ? n : 0;
}

// The answers that cannot be read (-b).
int writeBadAnswer(GnStream& s) {
    s.encode();
    int ok = 1;
    if (g_opt.bad == "type") {
        int end = GN_END_OF_CONTEXT;
        ok = route_element_header_out(s, GN_CONTEXT, 999) && s.route(end);
        ElementInt tail(0);
        ok = ok && tail.route(s);
    } else {
        int id = SPEC_JOB_NAME;
        ok = route_element_header_out(s, GN_CONTEXT, GN_JOB) && s.route(id);
        if (g_opt.bad == "count") {
            int type = GN_STRING;
            unsigned length = 0x7ffffff0u;
            ok = ok && s.route(type) && s.route(length) && s.route(type);
        }
    }
    return ok && s.endofrecord(TRUE);
}

// Decodes the request's record; logs it. False when it does not decode.
bool readParms(InboundTransAction& t, QueryParms& p) {
    Element* e = &p;
    t.stream->decode();
    const int ok = Element::route_decode(*t.stream, e);
    logRequest(t, p);
    return ok != 0;
}

// Answers a query with the objects `fill` routes, or with the refusal or bad answer asked for.
template <class F>
void answer(InboundTransAction& t, F fill) {
    GnStream& s = *t.stream;
    if (g_opt.refuse < 0) {
        t.status = QueryParms::endListReply(s, g_opt.refuse);
        return;
    }
    if (!g_opt.bad.empty()) {
        t.status = writeBadAnswer(s);
        return;
    }
    s.encode();
    if (!fill(s)) {
        t.status = 0;
        return;
    }
    t.status = QueryParms::endListReply(s, s.isGantrelAdministrator() ? 1 : 0);
}

// A query: its parameter record decoded (and logged), then answered by the subclass.
class QueryHandler : public InboundTransAction {
public:
    QueryHandler(GnStream& s, Machine* m) : InboundTransAction(s, m) {}
    void do_command() override {
        QueryParms p;
        p.get_ref(nullptr);
        if (!readParms(*this, p)) {
            status = 0;
            return;
        }
        reply(p);
    }
    virtual void reply(QueryParms& p) = 0;
};

class QueryJobsHandler : public QueryHandler {
public:
    QueryJobsHandler(GnStream& s, Machine* m) : QueryHandler(s, m) {}
    void reply(QueryParms& p) override {
        // Selected jobs in first-seen order, with the steps kept (empty set: every step).
        std::vector<std::pair<int, std::set<int>>> chosen;
        std::set<int> whole;
        auto slot = [&](int n) -> std::set<int>& {
            for (auto& c : chosen)
                if (c.first == n) return c.second;
            chosen.push_back({n, {}});
            return chosen.back().second;
        };
        if (p.queryFlags & QueryParms::QUERY_ALL) {
            for (const FixtureJob& j : fixtureJobs()) slot(j.number), whole.insert(j.number);
        } else if (p.jobList.size() > 0 || p.stepList.size() > 0) {
            for (int i = 0; i < p.jobList.size(); ++i)
                if (int n = jobNumber(p.jobList[i].str())) slot(n), whole.insert(n);
            for (int i = 0; i < p.stepList.size(); ++i) {
                std::string id = p.stepList[i].str();
                size_t dot = id.rfind('.');
                int n = dot == std::string::npos ? 0 : jobNumber(id.substr(0, dot));
                int st = n ? std::atoi(id.c_str() + dot + 1) : -1;
                if (n && st >= 0 && st < fixtureJob(n)->steps && id == jobId(n) + "." + std::to_string(st))
                    slot(n).insert(st);
            }
        } else if (p.queryFlags & QueryParms::QUERY_USER) {
            for (const FixtureJob& j : fixtureJobs())
                if (p.userList.find(string(j.owner))) slot(j.number), whole.insert(j.number);
        }
        answer(*this, [&](GnStream& s) {
            for (auto& c : chosen) {
                Job* job = makeJob(c.first, whole.count(c.first) ? nullptr : &c.second);
                const int ok = job->route(s);
                job->rel_ref(nullptr);
                if (!ok) return false;
            }
            return true;
        });
    }
};

std::vector<std::string> splitOn(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, sep)) parts.push_back(part);
    return parts;
}

// The machine's run policy, made when it has none.
GnRunpolicy& policyOf(GnMachine& m) {
    if (!m.runpolicy()) {
        auto* policy = new GnRunpolicy("general");
        m.setCurrentRunpolicy(policy);
    }
    return *m.runpolicy();
}

// A switch adapter NAME:NETWORK:PORTS[:WINDOWS[:MEMORY]] (of the given class): WINDOWS window
// ids 0.. and MEMORY its total adapter memory.
template <class A>
A* switchAdapter(const std::string& v) {
    std::vector<std::string> f = splitOn(v, ':');
    auto* a = new A;
    a->adapterName(f.empty() ? "" : f[0].c_str());
    if (f.size() > 1) a->networkId(std::strtoull(f[1].c_str(), nullptr, 10));
    if (f.size() > 2)
        for (const std::string& port : splitOn(f[2], ',')) a->portStates().insert(std::atoi(port.c_str()));
    if (f.size() > 3)
        for (int w = 0; w < std::atoi(f[3].c_str()); ++w) a->windowIds().windowIds().insert(w);
    if (f.size() > 4) a->totalMemory(std::strtoull(f[4].c_str(), nullptr, 10));
    return a;
}

// The values of the long listings; false for a key that is none of them.
bool setLongValue(GnMachine& m, const std::string& key, const std::string& v) {
    const long long n = std::atoll(v.c_str());
    if (key == "dstgstarters") policyOf(m).dstgMaxStarters = static_cast<int>(n);
    else if (key == "prestarted") policyOf(m).prestartedStarters = static_cast<int>(n);
    else if (key == "mode") policyOf(m).machineMode = v.c_str();
    else if (key == "start") policyOf(m).startExpr = v.c_str();
    else if (key == "suspend") policyOf(m).suspendExpr = v.c_str();
    else if (key == "continue") policyOf(m).continueExpr = v.c_str();
    else if (key == "vacate") policyOf(m).vacateExpr = v.c_str();
    else if (key == "kill") policyOf(m).killExpr = v.c_str();
    else if (key == "class") {
        std::vector<std::string> f = splitOn(v, ':');
        if (f.size() < 3) return false;
        auto* c = new GnRunclass(f[0].c_str(), std::atoi(f[1].c_str()));
        c->inUse = std::atoi(f[2].c_str());
        if (f.size() > 3 && std::atoi(f[3].c_str())) c->flags |= GnRunclass::DRAINED;
        if (f.size() > 4)
            for (const std::string& step : splitOn(f[4], ',')) c->runningSteps.insert(string(step.c_str()));
        policyOf(m).addRunclass(c);
    } else if (key == "jobexec") m.jobExecution(static_cast<int>(n));
    else if (key == "feature") {
        Vector<string> all(m.get_feature_list());
        all.insert(string(v.c_str()));
        Element* e = Element::allocate_array(GN_STRING, &all, 0);
        m.set_feature_list(e);
        e->deallocate();
    } else if (key == "pool") {
        Vector<string> all(m.get_pool_list());
        all.insert(string(v.c_str()));
        Element* e = Element::allocate_array(GN_STRING, &all, 0);
        m.set_pool_list(e);
        e->deallocate();
    } else if (key == "switch") {
        GnSwitchAdapter* a = switchAdapter<GnSwitchAdapter>(v);
        m.addAdapter(a);
    } else if (key == "plain") {
        auto* a = new GnAdapter;
        a->adapterName(v.c_str());
        a->networkType("ethernet");
        m.addAdapter(a);
    } else if (key == "aggregate") {
        GnAggregateAdapter* a = switchAdapter<GnAggregateAdapter>(v);
        m.addAdapter(a);
    } else if (key == "member") {
        std::list<GnAggregateAdapter*> aggregates = m.aggregateAdapters();
        if (aggregates.empty()) return false;
        GnSwitchAdapter* a = switchAdapter<GnSwitchAdapter>(v);
        aggregates.back()->addComponent(a);
    } else if (key == "mcms") m.buildTopology(m.get_cpus(), static_cast<int>(n), 1);
    else if (key == "rset") m.set_rset_support_type(static_cast<RSetSupportType>(n));
    else if (key == "smt") m.set_smt_state(static_cast<SmtStateType>(n));
    else if (key == "freereal") m.set_free_real_memory(n);
    else if (key == "totalmem") m.set_total_real_memory(n);
    else if (key == "tmp") m.set_tmp(n);
    else if (key == "pagesfreed") m.set_pages_freed(n);
    else if (key == "pagesscanned") m.set_pages_scanned(n);
    else if (key == "pagesin") m.set_pages_paged_in(n);
    else if (key == "pagesout") m.set_pages_paged_out(n);
    else if (key == "lpsize") m.set_large_page_size(n);
    else if (key == "lpcount") m.set_large_page_count(n);
    else if (key == "lpfree") m.set_large_page_free(n);
    else if (key == "subnet") m.set_subnet(v.c_str());
    else if (key == "speed") m.set_machine_speed(std::atof(v.c_str()));
    else if (key == "master") m.masterPriority(static_cast<int>(n));
    else if (key == "reservation") m.get_reservation_list().insert(string(v.c_str()));
    else if (key == "idlejobs") m.jobCount(GnMachine::IDLE_JOBS, static_cast<int>(n));
    else if (key == "unexpanded") m.jobCount(GnMachine::UNEXPANDED_JOBS, static_cast<int>(n));
    else if (key == "held") m.jobCount(GnMachine::HELD_JOBS, static_cast<int>(n));
    else if (key == "removed") m.jobCount(GnMachine::REMOVED_JOBS, static_cast<int>(n));
    else if (key == "completed") m.jobCount(GnMachine::COMPLETED_JOBS, static_cast<int>(n));
    else if (key == "startdrunning") m.set_startd_running(static_cast<int>(n));
    else if (key == "stepsrunning") m.steps_running.setReal(static_cast<int>(n));
    else if (key == "enforce") m.setEnforcement(static_cast<int>(n), 0, 0, 0, 0);
    else if (key == "execspace") m.set_execute_space(n);
    else return false;
    return true;
}

// One machine of the -m file, "name key=value ...". False for a key it does not know.
bool setMachineValue(GnMachine& m, const std::string& key, const std::string& v) {
    const long long n = std::atoll(v.c_str());
    if (key == "arch") m.set_architecture(v.c_str());
    else if (key == "opsys") m.set_opsys(v.c_str());
    else if (key == "schedd") m.schedd_state(static_cast<int>(n));
    else if (key == "startd") m.set_startd_state(v.c_str());
    else if (key == "total") m.jobCount(GnMachine::TOTAL_JOBS, static_cast<int>(n));
    else if (key == "pending") m.jobCount(GnMachine::PENDING_JOBS, static_cast<int>(n));
    else if (key == "starting") m.jobCount(GnMachine::STARTING_JOBS, static_cast<int>(n));
    else if (key == "running") m.jobCount(GnMachine::RUNNING_JOBS, static_cast<int>(n));
    else if (key == "rmpending") m.jobCount(GnMachine::REMOVE_PENDING_JOBS, static_cast<int>(n));
    else if (key == "tasks") m.runningTasks(static_cast<int>(n));
    else if (key == "load") m.set_load_average(std::atof(v.c_str()));
    else if (key == "idle") m.set_keyboard_idle(static_cast<int>(n));
    else if (key == "swap") m.set_swap_space(n);
    else if (key == "memory") m.set_real_memory(n);
    else if (key == "disk") m.set_disk(n);
    else if (key == "cpus") m.set_cpus(static_cast<int>(n));
    else if (key == "metric") m.set_custom_metric(static_cast<int>(n));
    else if (key == "maxstarters") policyOf(m).maxStarters = static_cast<int>(n);
    else if (key == "startdhere") m.startd_runs_here(static_cast<int>(n));
    else if (key == "inuse") {
        const size_t colon = v.find(':');
        if (colon == std::string::npos) return false;
        GnResource* r = m.resourceList().getResource(string(v.substr(0, colon).c_str()), 0);
        if (!r) return false;
        r->consume(std::strtoull(v.c_str() + colon + 1, nullptr, 10), string("fixture.in.use"));
    }
    else if (key == "resource") {
        const size_t colon = v.find(':');
        if (colon == std::string::npos) return false;
        char* end = nullptr;
        auto* r = new GnResource(v.substr(0, colon).c_str(), std::strtoull(v.c_str() + colon + 1, &end, 10));
        // A third part: "+" the execution daemon reported the total, "<" made automatically.
        if (end && *end == ':')
            r->setFlags((std::strchr(end, '+') ? GnResource::FROM_STARTD : 0) |
                        (std::strchr(end, '<') ? GnResource::GENERATED : 0));
        m.resourceList().addResource(r);
    } else if (key == "adapter") {
        auto* a = new GnSwitchAdapter;
        a->adapterName(("ad" + std::to_string(m.adapterList().count)).c_str());
        a->kind(static_cast<GN_Type>(n));
        m.addAdapter(a);
    } else {
        return setLongValue(m, key, v);
    }
    return true;
}

// The lines of the -m file: the machine's name and its values.
std::vector<std::vector<std::string>> machineLines() {
    std::vector<std::vector<std::string>> lines;
    std::ifstream in(g_opt.machines);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        if (!w.empty()) lines.push_back(w);
    }
    return lines;
}

class QueryMachinesHandler : public QueryHandler {
public:
    QueryMachinesHandler(GnStream& s, Machine* m) : QueryHandler(s, m) {}
    void reply(QueryParms& p) override {
        std::vector<std::vector<std::string>> chosen;
        auto wanted = [&](const string& name) {
            return (p.queryFlags & QueryParms::QUERY_ALL) ||
                   ((p.queryFlags & QueryParms::QUERY_HOST) && p.hostList.find(name));
        };
        if (!g_opt.machines.empty()) {
            for (auto& line : machineLines())
                if (wanted(string(line[0].c_str()))) chosen.push_back(line);
        } else {
            GnCluster* c = GnConfig::this_cluster;
            for (int i = 0; c && i < c->machine_list.size(); ++i)
                if (wanted(c->machine_list[i])) chosen.push_back({c->machine_list[i].str()});
        }
        answer(*this, [&](GnStream& s) {
            for (auto& line : chosen) {
                GnMachine m;
                m.get_ref(nullptr);
                m.setName(line[0].c_str());
                for (size_t i = 1; i < line.size(); ++i) {
                    const size_t eq = line[i].find('=');
                    if (eq == std::string::npos || !setMachineValue(m, line[i].substr(0, eq), line[i].substr(eq + 1)))
                        dprintfx(D_ALWAYS, "Bad machine value \"%s\" of %s.\n", line[i].c_str(), line[0].c_str());
                }
                if (!m.route(s)) return false;
            }
            return true;
        });
    }
};

class QueryClustersHandler : public QueryHandler {
public:
    QueryClustersHandler(GnStream& s, Machine* m) : QueryHandler(s, m) {}
    void reply(QueryParms& p) override {
        answer(*this, [&](GnStream& s) {
            GnCluster* c = GnConfig::this_cluster;
            return !(p.queryFlags & QueryParms::QUERY_ALL) || !c || c->route(s);
        });
    }
};

class RunSchedulerHandler : public InboundTransAction {
public:
    RunSchedulerHandler(GnStream& s, Machine* m) : InboundTransAction(s, m) {}
    void do_command() override {
        CmdParms p;
        p.get_ref(nullptr);
        Element* e = &p;
        stream->decode();
        if (!Element::route_decode(*stream, e)) {
            status = 0;
            return;
        }
        if (stream->isGantrelAdministrator()) {
            status = RequestReply::write(*stream, 0, nullptr);
            return;
        }
        Vector<string> messages(0, 5);
        messages.insert(string("The user ") + p.user_name + " is not a Gantrel administrator.");
        status = RequestReply::write(*stream, -7, &messages);
    }
};

// A hold request: its record logged, then answered as -R asks (0 without it).
class HoldHandler : public InboundTransAction {
public:
    HoldHandler(GnStream& s, Machine* m) : InboundTransAction(s, m) {}
    void do_command() override {
        GnHoldParms p;
        p.get_ref(nullptr);
        Element* e = &p;
        stream->decode();
        if (!Element::route_decode(*stream, e)) {
            FixtureServer::appendLine(g_opt.dir, "requests.log", requestHead(*this, p) + " undecoded");
            status = 0;
            return;
        }
        FixtureServer::appendLine(g_opt.dir, "requests.log",
                                  requestHead(*this, p) + " origin=" + std::to_string(p.origin) +
                                      " type=" + std::to_string(p.hold_type) + " jobs=" + join(p.jobList) +
                                      " steps=" + join(p.stepList) + " hosts=" + join(p.hostList) +
                                      " users=" + join(p.userList));
        status = RequestReply::write(*stream, g_opt.refuse, nullptr);
    }
};

// The fields of the other job-control records, as their log line shows them.
std::string fieldsOf(GnCancelParms& p) {
    return " jobs=" + join(p.jobList) + " steps=" + join(p.stepList) + " hosts=" + join(p.hostList) +
           " users=" + join(p.userList);
}
std::string fieldsOf(GnPrioParms& p) {
    return " type=" + std::to_string(p.prio_type) + " value=" + std::to_string(p.prio_value) + " jobs=" +
           join(p.jobList) + " steps=" + join(p.stepList);
}
std::string fieldsOf(GnFavorjobParms& p) {
    return " type=" + std::to_string(p.favor_type) + " jobs=" + join(p.jobList) + " steps=" + join(p.stepList);
}
std::string fieldsOf(GnFavoruserParms& p) {
    return " type=" + std::to_string(p.favor_type) + " users=" + join(p.userList);
}

// A job-control request: its record logged, then answered as -R asks (0 without it).
template <class Parms>
class RecordHandler : public InboundTransAction {
public:
    RecordHandler(GnStream& s, Machine* m) : InboundTransAction(s, m) {}
    void do_command() override {
        Parms p;
        p.get_ref(nullptr);
        Element* e = &p;
        stream->decode();
        if (!Element::route_decode(*stream, e)) {
            FixtureServer::appendLine(g_opt.dir, "requests.log", requestHead(*this, p) + " undecoded");
            status = 0;
            return;
        }
        FixtureServer::appendLine(g_opt.dir, "requests.log", requestHead(*this, p) + fieldsOf(p));
        status = RequestReply::write(*stream, g_opt.refuse, nullptr);
    }
};

// A move request: recorded, answered as -R asks, and after a 0 followed by the return data the
// header describes.
class MoveJobHandler : public InboundTransAction {
public:
    MoveJobHandler(GnStream& s, Machine* m) : InboundTransAction(s, m) {}
    void do_command() override {
        GnMoveJobParms p;
        p.get_ref(nullptr);
        Element* e = &p;
        stream->decode();
        if (!Element::route_decode(*stream, e)) {
            FixtureServer::appendLine(g_opt.dir, "requests.log", requestHead(*this, p) + " undecoded");
            status = 0;
            return;
        }
        FixtureServer::appendLine(g_opt.dir, "requests.log",
                                  requestHead(*this, p) + " job=" + p.job_id.str() + " cluster=" + p.cluster_name.str() +
                                      " return=" + p.remote_cmd.host.str() + ":" + std::to_string(p.remote_cmd.port));
        status = RequestReply::write(*stream, g_opt.refuse, nullptr);
        if (g_opt.refuse != 0 || !p.remote_cmd.present()) return;
        CmdReturnData d;
        d.return_type = 2;
        d.data_type = 1;
        d.command = 143;
        d.text = "fixture: job " + p.job_id + " moved to " + p.cluster_name + ".\n";
        string error;
        sockaddr_in other{};
        other.sin_family = AF_INET;
        other.sin_addr.s_addr = htonl(0x7f000005);
        GnSocket::setThreadOwnAddress(reinterpret_cast<sockaddr*>(&other), sizeof other);
        if (GnSocket* c = GnSocket::connectTcp("127.0.0.1", p.remote_cmd.port, 5000, &error)) {
            GnStream s(c, 5000);
            d.write(s);
        }
        GnSocket::setThreadOwnAddress(nullptr, 0);
        if (GnSocket* c = GnSocket::connectTcp("127.0.0.1", p.remote_cmd.port, 5000, &error)) {
            GnStream s(c, 5000);
            s.encode();
            int word = 2;
            s.route(word);
            s.endofrecord(TRUE);
        }
        if (GnSocket* c = GnSocket::connectTcp("127.0.0.1", p.remote_cmd.port, 5000, &error)) {
            GnStream s(c, 5000);
            d.write(s);
        }
    }
};

// ---- the reservation query (127)

Vector<string> names(std::initializer_list<const char*> l) {
    Vector<string> v(0, 5);
    for (const char* n : l) v.insert(string(n));
    return v;
}

Reservation* fixtureReservation(const std::string& id, const char* owner, const char* group, int start, int minutes,
                                int state, int mode, std::initializer_list<const char*> nodes) {
    auto* r = new Reservation;
    r->get_ref(nullptr);
    r->id = id.c_str();
    r->owner = owner;
    r->group = group;
    r->start_time = start;
    r->duration = minutes * 60;
    r->state = state;
    r->mode = mode;
    r->creation_time = 1892451600;      // 12/20/2029 09:00 UTC
    r->modified_by = owner;
    r->modification_time = 1892542500;  // 12/21/2029 10:15 UTC
    r->reserved_nodes = names(nodes);
    r->users = names({owner});
    r->groups = names({group});
    r->schedd_host = g_opt.host.c_str();
    return r;
}

std::vector<Reservation*> fixtureReservations() {
    const std::string h = g_opt.host;
    std::vector<Reservation*> all;
    Reservation* one = fixtureReservation(h + ".1.r", "alice", "staff", 1893578400, 90, Reservation::WAITING,
                                          Reservation::RESERVATION_SHARED | Reservation::RESERVATION_SOFT_BINDING,
                                          {"fx-a.example.com", "fx-b.example.com"});
    one->users = names({"alice", "bob"});
    insert_bound_step(one->bound_steps, "fx-a.example.com.12.0", 0);
    all.push_back(one);

    // Mondays, Wednesdays and Fridays at 08:30 from Monday 01/07/2030 (UTC).
    Reservation* rec = fixtureReservation(h + ".2.r", "bob", "dev", 1894005000, 60, Reservation::WAITING,
                                          Reservation::RESERVATION_REMOVE_ON_IDLE, {"fx-a.example.com"});
    rec->reservation_type = Reservation::RESERVATION_RECURRING;
    rec->schedule = RecurringSchedule(string("30 8 * * 1,3,5"), 1894005000);
    rec->canceled_occurrences.insert(0);
    rec->canceled_occurrences.insert(4);
    rec->addAlternate(1894350600, names({"fx-c.example.com"}));
    insert_bound_step(rec->bound_steps, "fx-a.example.com.20.0", 1);
    insert_bound_step(rec->bound_steps, "fx-b.example.com.21.0", 5);
    Reservation* occ = fixtureReservation(h + ".2.r.1", "bob", "dev", 1894177800, 60, Reservation::ACTIVE,
                                          Reservation::RESERVATION_REMOVE_ON_IDLE, {"fx-b.example.com"});
    occ->is_occurrence = true;
    occ->occurrence_id = 1;
    occ->modified_by = "carol";
    rec->setFirstOccurrence(occ);
    occ->rel_ref(nullptr);
    all.push_back(rec);

    all.push_back(fixtureReservation("a-very-long-job-queue-host.example.com.3.r", "averylongownername", "staff",
                                     1875009600, 30, Reservation::SETUP, 0, {"fx-b.example.com"}));
    return all;
}

class QueryReservationsHandler : public QueryHandler {
public:
    QueryReservationsHandler(GnStream& s, Machine* m) : QueryHandler(s, m) {}
    void reply(QueryParms& p) override {
        FixtureServer::appendLine(g_opt.dir, "requests.log",
                                  "command=127 groups=" + join(p.groupList) + " reservations=" +
                                      join(p.reservationList) + " bps=" + join(p.basePartitionList));
        std::vector<Reservation*> all = fixtureReservations(), chosen;
        const SimpleVector<string> none(0, 5);
        for (Reservation* r : all) {
            bool take = false;
            if (p.queryFlags & QueryParms::QUERY_ALL)
                take = true;
            else if (p.queryFlags & QueryParms::QUERY_RESERVATION_LIST)
                take = p.reservationList.find(r->id) != 0;
            else if (p.queryFlags & (QueryParms::QUERY_USER | QueryParms::QUERY_GROUP | QueryParms::QUERY_HOST))
                take = r->selectReservation(p.userList, p.groupList, p.hostList, none) != 0;
            if (take && !g_opt.no_reservations) chosen.push_back(r);
        }
        // The central manager's form: a record with the count, then one with the reservations.
        GnStream& s = *stream;
        s.encode();
        int n = static_cast<int>(chosen.size());
        bool ok = s.route(n) && s.endofrecord(TRUE);
        for (Reservation* r : chosen) ok = ok && r->route(s);
        status = ok && s.endofrecord(TRUE);
        for (Reservation* r : all) r->rel_ref(nullptr);
    }
};

// ---- the torus machine query (150)

struct TorusSpec {
    std::string name;
    bool long_id = false;
    bool gap = false;
    bool empty = false;
    int refuse = 0;
    bool bad = false;
};

TorusSpec torusSpec() {
    TorusSpec t;
    std::vector<std::string> parts = splitOn(g_opt.torus, ',');
    if (!parts.empty()) t.name = parts[0];
    for (size_t i = 1; i < parts.size(); ++i) {
        t.long_id = t.long_id || parts[i] == "longid";
        t.gap = t.gap || parts[i] == "gap";
        t.empty = t.empty || parts[i] == "empty";
        t.bad = t.bad || parts[i] == "bad";
        if (parts[i].rfind("refuse=", 0) == 0) t.refuse = std::atoi(parts[i].c_str() + 7);
    }
    return t;
}

void setSize(Size3D& s, int x, int y, int z) {
    s.x = x;
    s.y = y;
    s.z = z;
}

template <class T, class E>
void append(ContextList<T>& list, E* e) {
    typename UiList<T>::cursor_t c = nullptr;
    list.insert_last(e, c);
}

MhIONode* torusIONode(const char* id, const char* ip, const char* partition, mh_partition_state_t state) {
    auto* io = new MhIONode;
    io->_id = id;
    io->_ip_address = ip;
    io->_partition_id = partition;
    io->_partition_state = state;
    return io;
}

MhNodeCard* torusNodeCard(const char* id, mh_quarter_t q, int sdb, const char* partition, mh_partition_state_t state) {
    auto* nc = new MhNodeCard;
    nc->_id = id;
    nc->_quarter = q;
    nc->_sub_divided_busy = sdb;
    nc->_partition_id = partition;
    nc->_partition_state = state;
    return nc;
}

MhPortConnection* torusConnection(mh_port_t from, mh_port_t to, const char* partition, mh_partition_state_t state) {
    auto* pc = new MhPortConnection;
    pc->_from_port = from;
    pc->_to_port = to;
    pc->_partition_id = partition;
    pc->_partition_state = state;
    return pc;
}

MhSwitch* torusSwitch(const char* id, const char* bp, mh_switch_dimension_t dim, mh_switch_state_t state) {
    auto* sw = new MhSwitch;
    sw->_id = id;
    sw->_bp_id = bp;
    sw->_dimension = dim;
    sw->_state = state;
    return sw;
}

// The fixture's torus machine:
//   R000, R100  in GN-PART-01 (READY); R010 in GN-PART-02 (BUSY)
//   R110        sub-divided busy without a partition: node card N00 sub-divided busy with J00
//               (10.0.1.1, in GN-SMALL-01) and J01 (10.0.1.2, none), N04 in GN-SMALL-02
//               (CONFIGURING), N08 in none
//   R001        drained; R101 in ERROR with a negative compute-node memory; R011, R111 free
//   switches    SX-R000 (X, UP, S0 to S2 in GN-PART-01, S3 to S1 in none), SX-R100 (X, UP, no
//               connection), SY-R010 (Y, DOWN, S4 to S5 in GN-PART-02)
//   wires       listed in the order WZ-R000-R001 (none), WX-R100-R000 (GN-PART-01),
//               WY-R010-R000 (GN-PART-02, DOWN), WX-R010-R110 (none, MISSING), WX-R000-R100
//               (GN-PART-01)
MhMachine* torusMachine(const TorusSpec& spec) {
    auto* m = new MhMachine;
    m->get_ref(kFixtureLabel);
    m->_name = spec.name.c_str();
    setSize(m->_size, 2, 2, 2);
    setSize(m->_bp_size, 4, 4, 8);
    m->_job_count = 3;
    m->_running_job_count = 1;
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x) {
                if (spec.gap && x == 0 && y == 1 && z == 1) continue;
                auto* bp = new MhBP;
                bp->_id = ("R" + std::to_string(x) + std::to_string(y) + std::to_string(z)).c_str();
                if (spec.long_id && x == 1 && y == 1 && z == 1) bp->_id = "R111-LONG-ID";
                setSize(bp->_location, x, y, z);
                bp->_cnode_memory_mb = 512;
                bp->_io_node_count = 32;
                append(m->_bp_list, bp);
                const std::string id = bp->_id.str();
                if (id == "R000" || id == "R100") {
                    bp->_partition_id = "GN-PART-01";
                    bp->_partition_state = MH_PARTITION_READY;
                } else if (id == "R010") {
                    bp->_partition_id = "GN-PART-02";
                    bp->_partition_state = MH_PARTITION_BUSY;
                } else if (id == "R110") {
                    bp->_sub_divided_busy = 1;
                    MhNodeCard* n00 = torusNodeCard("N00", MH_Q1, 1, "", MH_PARTITION_FREE);
                    append(n00->_io_node_list, torusIONode("J00", "10.0.1.1", "GN-SMALL-01", MH_PARTITION_READY));
                    append(n00->_io_node_list, torusIONode("J01", "10.0.1.2", "", MH_PARTITION_FREE));
                    append(bp->_node_card_list, n00);
                    append(bp->_node_card_list,
                           torusNodeCard("N04", MH_Q2, 0, "GN-SMALL-02", MH_PARTITION_CONFIGURING));
                    append(bp->_node_card_list, torusNodeCard("N08", MH_Q3, 0, "", MH_PARTITION_FREE));
                } else if (id == "R001") {
                    bp->_drained = 1;
                } else if (id == "R101") {
                    bp->_state = MH_BP_ERROR;
                    bp->_cnode_memory_mb = -1;
                }
            }
    MhSwitch* sx = torusSwitch("SX-R000", "R000", MH_DIM_X, MH_SWITCH_UP);
    append(sx->_connection_list, torusConnection(MH_PORT_S0, MH_PORT_S2, "GN-PART-01", MH_PARTITION_READY));
    append(sx->_connection_list, torusConnection(MH_PORT_S3, MH_PORT_S1, "", MH_PARTITION_FREE));
    append(m->_switch_list, sx);
    append(m->_switch_list, torusSwitch("SX-R100", "R100", MH_DIM_X, MH_SWITCH_UP));
    MhSwitch* sy = torusSwitch("SY-R010", "R010", MH_DIM_Y, MH_SWITCH_DOWN);
    append(sy->_connection_list, torusConnection(MH_PORT_S4, MH_PORT_S5, "GN-PART-02", MH_PARTITION_BUSY));
    append(m->_switch_list, sy);
    struct WireRow {
        const char* id;
        mh_wire_state_t state;
        const char* from;
        mh_port_t from_port;
        const char* to;
        mh_port_t to_port;
        const char* partition;
        mh_partition_state_t partition_state;
    };
    const WireRow wires[] = {
        {"WZ-R000-R001", MH_WIRE_UP, "SZ-R000", MH_PORT_S1, "SZ-R001", MH_PORT_S0, "", MH_PARTITION_FREE},
        {"WX-R100-R000", MH_WIRE_UP, "SX-R100", MH_PORT_S2, "SX-R000", MH_PORT_S3, "GN-PART-01", MH_PARTITION_READY},
        {"WY-R010-R000", MH_WIRE_DOWN, "SY-R010", MH_PORT_S5, "SY-R000", MH_PORT_S4, "GN-PART-02", MH_PARTITION_BUSY},
        {"WX-R010-R110", MH_WIRE_MISSING, "SX-R010", MH_PORT_S2, "SX-R110", MH_PORT_S3, "", MH_PARTITION_FREE},
        {"WX-R000-R100", MH_WIRE_UP, "SX-R000", MH_PORT_S2, "SX-R100", MH_PORT_S3, "GN-PART-01", MH_PARTITION_READY},
    };
    for (const WireRow& r : wires) {
        auto* w = new MhWire;
        w->_id = r.id;
        w->_state = r.state;
        w->_from_component = r.from;
        w->_from_port = r.from_port;
        w->_to_component = r.to;
        w->_to_port = r.to_port;
        w->_partition_id = r.partition;
        w->_partition_state = r.partition_state;
        append(m->_wire_list, w);
    }
    return m;
}

// The fixture's partitions by id, in this order.
std::vector<MhPartition*> torusPartitions() {
    std::vector<MhPartition*> all;
    auto* big = new MhPartition;
    big->_id = "GN-PART-01";
    big->_state = MH_PARTITION_READY;
    big->_connection = MH_TORUS;
    big->_description = gn_mh_partition;
    big->_owner = "alice";
    big->_users = names({"alice", "bob"});
    big->_size = 256;
    setSize(big->_shape, 2, 1, 1);
    big->_ionode_count = 16;
    big->_node_mode = MH_VIRTUAL_NODE;
    big->_mloader_image = "ml-1";
    big->_blrts_image = "rts-1";
    big->_linux_image = "linux-1";
    big->_ramdisk_image = "rd-1";
    big->_cnload_image = "cn-1";
    big->_ioload_image = "io-1";
    big->_ionode_names = names({"N00-J00", "N04-J00", "N08-J00", "N12-J00"});
    big->_bp_ids = names({"R000", "R100"});
    big->_wire_ids = names({"WX-R000-R100", "WX-R100-R000"});
    MhSwitch* sx = torusSwitch("SX-R000", "R000", MH_DIM_X, MH_SWITCH_UP);
    append(sx->_connection_list, torusConnection(MH_PORT_S0, MH_PORT_S2, "GN-PART-01", MH_PARTITION_READY));
    append(big->_switches, sx);
    all.push_back(big);

    auto* busy = new MhPartition;
    busy->_id = "GN-PART-02";
    busy->_state = MH_PARTITION_BUSY;
    busy->_partition_type = MH_PARTITION_HTC_SMP;
    busy->_description = "another system's";
    busy->_owner = "carol";
    for (int i = 1; i <= 450; ++i) {
        char user[16];
        std::snprintf(user, sizeof user, "user%05d", i);
        busy->_users.insert(string(user));
    }
    busy->_size = 128;
    setSize(busy->_shape, 1, 1, 1);
    busy->_ionode_count = 8;
    busy->_mloader_image = "ml-2";
    busy->_bp_ids = names({"R010"});
    all.push_back(busy);

    auto* small = new MhPartition;
    small->_id = "GN-SMALL-01";
    small->_state = MH_PARTITION_READY;
    small->_description = gn_mh_partition;
    small->_owner = "dave";
    small->_users = names({"dave"});
    small->_small = 1;
    small->_size = 32;
    small->_ionode_count = 1;
    small->_mloader_image = "ml-3";
    small->_cnload_image = "cn-3";
    small->_ioload_image = "io-3";
    small->_ionode_names = names({"N00-J00"});
    small->_bp_ids = names({"R110"});
    small->_node_card_ids = names({"N00"});
    // A switch record the listing of a small partition never shows.
    append(small->_switches, torusSwitch("SX-R110", "R110", MH_DIM_X, MH_SWITCH_UP));
    all.push_back(small);
    return all;
}

class QueryMesharaHandler : public QueryHandler {
public:
    QueryMesharaHandler(GnStream& s, Machine* m) : QueryHandler(s, m) {}
    void reply(QueryParms& p) override {
        FixtureServer::appendLine(g_opt.dir, "requests.log", "command=150 names=" + join(p.basePartitionList));
        GnStream& s = *stream;
        s.encode();
        const TorusSpec spec = torusSpec();
        if (g_opt.refuse < 0 || spec.refuse < 0) {
            int code = g_opt.refuse < 0 ? g_opt.refuse : spec.refuse;
            status = s.route(code) && s.endofrecord(TRUE);
            return;
        }
        const bool all = p.basePartitionList.size() > 0 && p.basePartitionList[0].equalsNoCase("all");
        MhMachine* m = nullptr;
        if (!g_opt.torus.empty() && !spec.empty &&
            (p.queryFlags == QueryParms::QUERY_ALL || p.queryFlags == QueryParms::QUERY_MH_BASE_PARTITION ||
             p.queryFlags == QueryParms::QUERY_MH_PARTITION))
            m = torusMachine(spec);
        if (m && p.queryFlags == QueryParms::QUERY_MH_BASE_PARTITION && !all) m->enableBPRoute(&p.basePartitionList);
        if (m && p.queryFlags == QueryParms::QUERY_MH_PARTITION) {
            std::vector<MhPartition*> partitions = torusPartitions();
            for (MhPartition* part : partitions) {
                if (all || p.basePartitionList.find(part->_id)) append(m->_partition_list, part);
                else delete part;
            }
        }
        int code = m ? 1 : 0;
        bool ok = s.route(code) && s.endofrecord(TRUE);
        if (m && (spec.bad || !g_opt.bad.empty())) {
            int id = SPEC_MH_MACHINE_NAME;
            ok = ok && s.route(id);
        } else if (m) {
            ok = ok && m->routeFastPath(s);
        }
        status = ok && s.endofrecord(TRUE);
        if (m) m->rel_ref(kFixtureLabel);
    }
};

int centralManagerPort() {
    return g_opt.schedd ? TransSettings::current().scheddStreamPort() : TransSettings::current().streamPort();
}

class QueryServer : public FixtureServer {
public:
    QueryServer() : FixtureServer(g_opt.dir, g_opt.schedd ? nullptr : NegotiatorUnixStreamFileName, centralManagerPort) {}

protected:
    void enterCommands(CommandTable& t) override {
        if (!g_opt.active_cm.empty()) GnConfig::this_cluster->active_cm = g_opt.active_cm.c_str();
        if (!g_opt.torus.empty()) GnConfig::this_cluster->torus_active = 1;
        t.set(31, "QueryJobs", CommandSenders::ANY_USER, CommandDriver<QueryJobsHandler>::run);
        t.set(147, "QueryJobSchedd", CommandSenders::ANY_USER, CommandDriver<QueryJobsHandler>::run);
        t.set(32, "QueryMachines", CommandSenders::ANY_USER, CommandDriver<QueryMachinesHandler>::run);
        t.set(18, "QueryClusters", CommandSenders::ANY_USER, CommandDriver<QueryClustersHandler>::run);
        t.set(40, "Hold", CommandSenders::ANY_USER, CommandDriver<HoldHandler>::run);
        t.set(143, "MoveJob", CommandSenders::ANY_USER, CommandDriver<MoveJobHandler>::run);
        t.set(39, "Remove", CommandSenders::ANY_USER, CommandDriver<RecordHandler<GnCancelParms>>::run);
        t.set(38, "Prio", CommandSenders::ANY_USER, CommandDriver<RecordHandler<GnPrioParms>>::run);
        t.set(42, "OrderJob", CommandSenders::ANY_USER, CommandDriver<RecordHandler<GnFavorjobParms>>::run);
        t.set(41, "OrderUser", CommandSenders::ANY_USER, CommandDriver<RecordHandler<GnFavoruserParms>>::run);
        t.set(127, "QueryReservations", CommandSenders::ANY_USER, CommandDriver<QueryReservationsHandler>::run);
        t.set(134, "RunScheduler", CommandSenders::ANY_USER, CommandDriver<RunSchedulerHandler>::run);
        t.set(150, "QueryMeshara", CommandSenders::ANY_USER, CommandDriver<QueryMesharaHandler>::run);
    }
};

}  // namespace

int main(int argc, char** argv) {
    TransSettings::current().listen_address = "127.0.0.1";
    int opt;
    while ((opt = getopt(argc, argv, "d:l:H:R:b:m:A:ENO:Sj:T:")) != -1) {
        switch (opt) {
        case 'd': g_opt.dir = optarg; break;
        case 'l': TransSettings::current().listen_address = optarg; break;
        case 'H': g_opt.host = optarg; break;
        case 'R': g_opt.refuse = std::atoi(optarg); break;
        case 'b': g_opt.bad = optarg; break;
        case 'm': g_opt.machines = optarg; break;
        case 'A': g_opt.active_cm = optarg; break;
        case 'E': g_opt.evaluation = true; break;
        case 'N': g_opt.no_reservations = true; break;
        case 'O': {
            const char* eq = std::strchr(optarg, '=');
            if (eq) g_opt.holders.push_back({std::atoi(optarg), eq + 1});
            break;
        }
        case 'S': g_opt.schedd = true; break;
        case 'j': g_opt.jobs = optarg; break;
        case 'T': g_opt.torus = optarg; break;
        default: break;
        }
    }
    if (g_opt.dir.empty()) {
        std::fprintf(stderr, "usage: %s -d DIR [-l ADDRESS] [-H HOST] [-R CODE] [-b truncate|type|count]\n", argv[0]);
        return 2;
    }
    if (!g_opt.jobs.empty()) readJobFile();
    auto* server = new QueryServer;
    const int rc = server->main(argc, argv);
    delete server;
    return rc == 0 ? 0 : 1;
}
