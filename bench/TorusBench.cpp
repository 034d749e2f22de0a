// What the torus machine adds to every backfill pass, in process with the simulated control system
// (the built simulator opened with dlopen as the bridge) on a 4x4x8 machine of 512-compute-node
// base partitions (split X wiring, 2,048 node cards, 65,536 compute nodes):
//
//   BM_TorusFirstBuild   the first build of the scheduling machine with its tables (a fresh
//                        machine each iteration, read through the bridge in mode 1);
//   BM_TorusRefresh      Hard::initializeMesharaResources, as every backfill pass begins, with 32
//                        partitions of 1,024 compute nodes booted (half the machine) and 64 torus
//                        steps in "global_steppath": 32 running on those partitions, 32 idle;
//   BM_TorusPlaceBySize  one placement of an idle step that asks for 1,024 compute nodes on that
//                        half-used machine, as the pass makes it: Hard::schedule_meshara;
//   BM_TorusPlaceByShape the same for an idle step that asks for the shape 2x2x2.
//
// Reuse of partitions is on. The central manager's state is the SchedCycle fixture in its
// backfill mode (the backfill scheduler, the steps queued as the intake queues them), with torus
// support in its configuration; the torus manager, scheduling machine and partition manager are
// made as the parameter set-up makes them. The 32 partitions go the road the scheduler's own
// go: each is found by the placement for its step, defined in the control system and booted
// through the partition's control calls, and its step runs on it (queued running on one of the
// 32 machines of the state, as a running step is queued on the machine of its node), attached
// to it by the next refresh: the partitions are busy, not reusable.
// A placement holds what the pass holds around it ("serverpath", "Update Queues", the preemption
// coordinator's lock, the step's promotable read lock promoted for writing) and the placement
// takes the two torus locks itself. What it leaves (the partition found, held by the attempt
// alone, and the step's list of partitions to free) is undone before the next one, and every
// placement must find the partition the first one found with the manager's table unchanged.
//
// After the runs the program prints the three figures with the peer's beside them: the peer's
// main_cycle_us_mean and bf_first_cycle_us of its sched=backfill 1,024-node lines, read from
// peer-baseline.txt in the shared benchmark inputs (GANTREL_BENCH_INPUTS at run time, else the
// directory compiled in). The peer has no torus machine: the goals are ours, the refresh under a
// quarter of a whole peer cycle.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/SchedCycle.h"
#include "cm/backfill/Hard.h"
#include "cm/core/cm.h"
#include "cm/model/cmMhPartition.h"
#include "cm/model/cmMhPartitionManager.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmStep.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/sched/Accumulator.h"
#include "cm/sched/Scheduler.h"
#include "cm/torus/cmMhMachine.h"
#include "cm/torus/cmMhManager.h"
#include "config/GnClass.h"
#include "config/GnConfig.h"
#include "job/Node.h"
#include "job/StepVars.h"
#include "trans/Machine.h"

namespace {

const char kFn[] = "TorusBench";
constexpr int kPartitions = 32;  // booted, each of two base partitions
constexpr int kSteps = 64;       // torus steps: kPartitions running, the rest idle

// The measured means, for the summary after the runs (microseconds).
double g_build_us = 0, g_refresh_us = 0, g_size_us = 0, g_shape_us = 0;

double meanUs(const std::vector<double>& v) {
    double sum = 0;
    for (double x : v) sum += x;
    return v.empty() ? 0 : sum / static_cast<double>(v.size());
}

// The machine, the central manager with its torus objects, and the steps, set up once.
class TorusState {
public:
    TorusState() {
        char dir[] = "/tmp/gantrel-torus-XXXXXX";
        if (!mkdtemp(dir)) throw std::runtime_error("no temporary directory");
        dir_ = dir;
        desc_ = dir_ + "/machine.desc";
        std::ofstream(desc_) << "SIZE = 4 x 4 x 8\nX_WIRING = split\nMACHINE_NAME = MH-bench\n";
        std::vector<SchedCycle::WorkStep> work;
        for (int i = 1; i <= kSteps; i++) work.push_back({i, kSteps - i, 1, 60});
        cycle_ = std::make_unique<SchedCycle>(kPartitions, work, SchedCycle::Sched::Backfill,
                                              "TORUS_SUPPORT = TRUE\nTORUS_BRIDGE_LIBRARY = " GANTREL_TORUS_SIM
                                              "\nTORUS_BRIDGE_CONFIG = " +
                                                  desc_ + "\nTORUS_PARTITION_REUSE = TRUE\n");
        cm& c = process();
        hard_ = static_cast<Hard*>(c.scheduler);
        c.mh_manager = new cmMhManager;
        c.mh_machine = new cmMhMachine;
        c.mh_partition_manager = new cmMhPartitionManager(c.mh_machine);
        if (c.mh_manager->initializeMh(c.mh_machine) != MhManager::SUCCESS)
            throw std::runtime_error("the simulator did not load as the bridge: " GANTREL_TORUS_SIM);

        // The class stanza, which the steps carry as a decoded step carries it: the fit checks
        // ask it whether a base partition may be used.
        GnClass* batch = dynamic_cast<GnClass*>(GnConfig::find_stanza(string("batch"), GN_STANZA_CLASS));
        if (!batch) throw std::runtime_error("no class stanza batch");
        const std::vector<cmStep*>& steps = cycle_->steps();
        for (int i = 0; i < kSteps; i++)
            change(steps[i], [&](cmStep* s) {
                s->job_type = Step::TORUS_JOB;
                s->jobClass(batch);
                if (i < kPartitions || i % 2 == 0)
                    s->stepVars()->mh_size = 1024;
                else
                    setShape(s->stepVars()->mh_shape, 2, 2, 2);
            });
        batch->rel_ref(kFn);
        for (int i = 0; i < kPartitions; i++) boot(steps[i], i);
        refresh();
    }
    ~TorusState() {
        cycle_.reset();
        std::remove((desc_ + ".state").c_str());
        std::remove(desc_.c_str());
        rmdir(dir_.c_str());
    }

    cm& process() { return cycle_->process(); }
    const std::string& description() const { return desc_; }

    // The refresh as the pass makes it, under "Update Queues".
    void refresh() {
        cm& c = process();
        gn_lock_write(c.update_queues_lock, kFn, "Update Queues");
        hard_->initializeMesharaResources(nullptr);
        gn_lock_release(c.update_queues_lock, kFn, "Update Queues");
    }
    // One placement of the step on a new attempt as the pass makes it for a torus step whose
    // machines fit (Hard::schedule_by_nodes): the partition found (one reference, the caller's)
    // or null. `us` gets the time of the placement under the step's lock.
    cmMhPartition* place(cmStep* s, double* us = nullptr) {
        cm& c = process();
        JobStartPreemptCollection* coordinator = JobStartPreemptCollection::theInstance();
        c.serverpath.lock.p();
        lockUpdateQueues(kFn);
        gn_lock_write(coordinator->lock, kFn, "JobStartPreemptCollection");
        // The pass empties the reasons before it examines a step.
        SchedulingReasons::reasons.clear();
        Accumulator* acc = new Accumulator(1);
        acc->get_ref(kFn);
        s->promotableReadLock(kFn, __LINE__);
        const double t0 = SchedCycle::wallUs();
        s->promoteLock(kFn, __LINE__);
        const int rc = hard_->schedule_meshara(s, acc, 0);
        s->demoteLock(kFn, __LINE__);
        if (us) *us = SchedCycle::wallUs() - t0;
        s->unLock(kFn, __LINE__);
        gn_lock_release(coordinator->lock, kFn, "JobStartPreemptCollection");
        releaseUpdateQueues(kFn);
        c.serverpath.lock.v();
        cmMhPartition* p = rc == 0 ? acc->takePartition() : nullptr;
        acc->rel_ref(kFn);
        return p;
    }
    // The first idle step that asks for a size, and the first that asks for a shape.
    cmStep* idleBySize() { return cycle_->steps()[kPartitions]; }
    cmStep* idleByShape() { return cycle_->steps()[kPartitions + 1]; }
    cmMhMachine& machine() { return *process().mh_machine; }

private:
    static void setShape(Size3D& s, int x, int y, int z) {
        s.x = x;
        s.y = y;
        s.z = z;
    }
    // Dequeue, f, enqueue, under "Update Queues" and the step's lock, as every change of a step.
    void change(cmStep* s, const std::function<void(cmStep*)>& f) {
        cm& c = process();
        gn_lock_write(c.update_queues_lock, kFn, "Update Queues");
        s->writeLock(kFn, __LINE__);
        c.dequeue_step(s);
        f(s);
        c.enqueue_step(s);
        s->unLock(kFn, __LINE__);
        gn_lock_release(c.update_queues_lock, kFn, "Update Queues");
    }
    // The step's partition found on the machine as the last refresh counted it, defined, booted,
    // and the step running on it.
    void boot(cmStep* s, int n) {
        refresh();
        cmMhPartition* p = place(s);
        if (!p) {
            std::string why;
            for (int i = 0; i < SchedulingReasons::reasons.size(); i++) why += SchedulingReasons::reasons[i].c_str();
            throw std::runtime_error("no partition of 1024 compute nodes for step " + std::to_string(n) + ": " + why);
        }
        char id[32];
        std::snprintf(id, sizeof id, "GN-BENCH-%02d", n);
        p->_id = id;
        cm& c = process();
        gn_lock_write(c.mh_machine->lock, kFn, "mh_machine.lock");
        gn_lock_write(c.mh_partition_manager->partitionLock, kFn, "mh_part_manager.lock");
        MhManager::return_codes rc = p->addPartition(s);
        if (rc == MhManager::SUCCESS) rc = p->createPartition();
        gn_lock_release(c.mh_partition_manager->partitionLock, kFn, "mh_part_manager.lock");
        gn_lock_release(c.mh_machine->lock, kFn, "mh_machine.lock");
        const std::string defined = p->_id.c_str();
        p->rel_ref(kFn);
        if (rc != MhManager::SUCCESS) throw std::runtime_error("partition " + defined + " did not boot");
        // A running step is queued on the machine of its node: machine n takes step n.
        char node[16];
        std::snprintf(node, sizeof node, "node%04d", n + 1);
        GnMachine* machine = dynamic_cast<GnMachine*>(Machine::find_machine(node, 0));
        if (!machine) throw std::runtime_error(std::string("no machine ") + node);
        change(s, [&](cmStep* st) {
            UiLink<Node>* first = nullptr;
            Node::machine_cursor_t at = nullptr;
            st->nodes().next(first)->addMachine(machine, at)->count(1);
            st->changeState(Step::RUNNING);
            static_cast<Step*>(st)->mh_partition = defined.c_str();
            st->mh_resources_held = true;
        });
    }

    std::string dir_, desc_;
    std::unique_ptr<SchedCycle> cycle_;
    Hard* hard_ = nullptr;
};

TorusState& state() {
    static TorusState s;
    return s;
}

// (a) The first build of the scheduling machine with its tables.
void BM_TorusFirstBuild(benchmark::State& st) {
    TorusState& t = state();
    std::vector<double> us;
    for (auto _ : st) {
        auto m = std::make_unique<cmMhMachine>();
        const double t0 = SchedCycle::wallUs();
        const int rc = t.process().mh_manager->loadResources(m.get(), 1);
        us.push_back(SchedCycle::wallUs() - t0);
        if (rc != 0) {
            st.SkipWithError("the machine did not load");
            return;
        }
        st.counters["base_partitions"] = static_cast<double>(m->BPs.size());
        st.PauseTiming();
        m.reset();
        st.ResumeTiming();
    }
    g_build_us = meanUs(us);
}
BENCHMARK(BM_TorusFirstBuild)->Unit(benchmark::kMillisecond)->Iterations(5);

// (b) The torus refresh of a backfill pass.
void BM_TorusRefresh(benchmark::State& st) {
    TorusState& t = state();
    std::vector<double> us;
    for (auto _ : st) {
        const double t0 = SchedCycle::wallUs();
        t.refresh();
        us.push_back(SchedCycle::wallUs() - t0);
    }
    st.counters["partitions"] = static_cast<double>(t.process().mh_partition_manager->partitions.size());
    g_refresh_us = meanUs(us);
}
BENCHMARK(BM_TorusRefresh)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// What a placement found: its shape and base partitions, e.g. "2x1x1 R200,R300".
std::string whereIs(const cmMhPartition& p) {
    std::string where =
        std::to_string(p._shape.x) + "x" + std::to_string(p._shape.y) + "x" + std::to_string(p._shape.z);
    for (int i = 0; i < p._bp_ids.size(); i++) where += std::string(i ? "," : " ") + p._bp_ids[i].c_str();
    return where;
}

// (c) One placement on the half-used machine, by size and by shape. Each iteration is the
// same placement: the partition found is given up with the attempt, the step's list of
// partitions to free is put back, and a placement that finds another partition, or none, or
// leaves an entry in the manager's table, ends the run with an error.
void place(benchmark::State& st, bool bySize, double& out) {
    TorusState& t = state();
    t.refresh();
    cmStep* s = bySize ? t.idleBySize() : t.idleByShape();
    const cmMhPartitionManager& table = *t.process().mh_partition_manager;
    const size_t entries = table.partitions.size();
    const Vector<string> toFree = s->partitions_to_free;
    std::vector<double> us;
    std::string first;
    for (auto _ : st) {
        double took = 0;
        cmMhPartition* p = t.place(s, &took);
        us.push_back(took);
        st.SetIterationTime(took / 1e6);
        const std::string where = p ? whereIs(*p) : std::string();
        if (p) p->rel_ref(kFn);
        s->partitions_to_free = toFree;
        if (first.empty()) first = where;
        if (where.empty() || where != first || table.partitions.size() != entries) {
            st.SkipWithError(("placement " + std::to_string(us.size()) + " found \"" + where + "\" after \"" +
                              first + "\", " + std::to_string(table.partitions.size()) + " table entries")
                                 .c_str());
            return;
        }
    }
    // Where it went: the 32 partitions hold x 0 and 1 of every line, so the free half.
    st.SetLabel(first);
    st.counters["placed"] = static_cast<double>(us.size());
    out = meanUs(us);
}
void BM_TorusPlaceBySize(benchmark::State& st) { place(st, true, g_size_us); }
void BM_TorusPlaceByShape(benchmark::State& st) { place(st, false, g_shape_us); }
BENCHMARK(BM_TorusPlaceBySize)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseManualTime();
BENCHMARK(BM_TorusPlaceByShape)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseManualTime();

// The median of the values of `key` over the peer's sched=backfill 1,024-node lines; 0 when none.
double peerMedian(const std::string& file, const std::string& key) {
    std::ifstream in(file);
    std::vector<double> values;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        if (line.find(" nodes=1024 ") == std::string::npos || line.find(" sched=backfill ") == std::string::npos)
            continue;
        const size_t at = line.find(" " + key + "=");
        if (at == std::string::npos) continue;
        values.push_back(std::atof(line.c_str() + at + key.size() + 2));
    }
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void summary() {
    const char* env = std::getenv("GANTREL_BENCH_INPUTS");
    const std::string file = std::string(env && *env ? env : GANTREL_BENCH_INPUTS) + "/peer-baseline.txt";
    const double cycle = peerMedian(file, "main_cycle_us_mean"), first = peerMedian(file, "bf_first_cycle_us");
    if (cycle == 0 || first == 0)
        std::printf("\nno sched=backfill 1024-node lines of the peer in %s (set GANTREL_BENCH_INPUTS)\n", file.c_str());
    auto ms = [](double us) { return us / 1000.0; };
    // A figure whose benchmark did not run (a filter left it out) is 0: not judged.
    auto verdict = [](double v, double goal) { return v <= 0 ? "not run" : v <= goal ? "met" : "MISSED"; };
    std::printf("\nTorus 4x4x8 (split X, 2048 node cards), reuse on; the peer (%s, sched=backfill, 1024 nodes, "
                "medians)\n",
                file.c_str());
    std::printf("  (a) first build           %9.3f ms   goal < 1000 ms: %s   peer bf_first_cycle_us  %9.1f ms\n",
                ms(g_build_us), verdict(ms(g_build_us), 1000), ms(first));
    std::printf("  (b) refresh, 32 parts     %9.3f ms   goal <= 10 ms:  %s   peer main_cycle_us_mean %9.1f ms "
                "(a quarter: %.1f ms)\n",
                ms(g_refresh_us), verdict(ms(g_refresh_us), 10), ms(cycle), ms(cycle) / 4);
    std::printf("  (c) placement by size 1024 %8.3f ms   goal <= 2 ms:   %s\n", ms(g_size_us),
                verdict(ms(g_size_us), 2));
    std::printf("  (c) placement by shape 2x2x2 %6.3f ms   goal <= 2 ms:   %s\n", ms(g_shape_us),
                verdict(ms(g_shape_us), 2));
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    summary();
    benchmark::Shutdown();
    return 0;
}

