// The backfill scheduler's fit of one step at the present (V0), over the state of
// bench/SchedCycle.h: N machines in {256, 1024, 4096}, the 10,000 steps of the shared 1,024-node
// workload queued, first with half the machines busy (every other machine's initiator in use and
// the free counts halved, as the pass set-up would count them), then with every machine running a
// step (the default cycles have started all that fit). The backfill scheduler takes the default
// one's place after the state is built. Each iteration fits the next idle step in queue order; its
// candidate map is built before the timing, as the pass builds it before the fit. The mean time
// per fit is the figure (bench/README.md).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench/SchedCycle.h"
#include "cm/backfill/Hard.h"
#include "cm/model/ClassRec.h"
#include "cm/model/RunClassRec.h"
#include "cm/model/TopDog.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmStep.h"
#include "cm/preempt/ClusterAvailabilitySpace.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/sched/Accumulator.h"
#include "job/Node.h"
#include "job/VirtualSpaces.h"

namespace {


const std::vector<SchedCycle::WorkStep>& workload() {
    static std::vector<SchedCycle::WorkStep> steps;
    if (steps.empty()) {
        const char* env = std::getenv("GANTREL_BENCH_INPUTS");
        const std::string dir = env && *env ? env : GANTREL_BENCH_INPUTS;
        std::string error;
        if (!SchedCycle::readWorkload(dir + "/w1024x10000.txt", steps, error)) throw std::runtime_error(error);
    }
    return steps;
}

void BM_BackfillFit(benchmark::State& state) {
    static const char* const fn = "BM_BackfillFit";
    const int nodes = static_cast<int>(state.range(0));
    const bool busy = state.range(1) != 0;
    SchedCycle s(nodes, workload());
    if (busy)
        for (SchedCycle::Cycle c = s.cycle(); c.started > 0; c = s.cycle()) {
        }
    cmShared* process = cmShared::thecm;
    Scheduler* kept = process->scheduler;
    Hard* hard = new Hard;
    // The bit maps span the machines the configuration counted.
    hard->NumberOfBits = std::max(kept->NumberOfBits, (nodes / 32 + 1) * 32);
    process->scheduler = hard;

    // What the pass set-up counts: the free machines and the class's machines and initiators.
    const int free = busy ? 0 : nodes / 2;
    VirtualSpaces& vs = virtual_spaces();
    vs.reset(static_cast<int32_t>(s.now()));
    hard->free_machines.setReal(free, 0);

    std::vector<cmStep*> idle;
    for (cmStep* st : s.steps())
        if (st->state_code == Step::IDLE) idle.push_back(st);
    {
        // The run policy of the machines' stanza, as the execution daemon's first report sets it.
        BTreeManager<cmMachine, cmMachine>::PathList own(0, 5);
        for (cmMachine* m = static_cast<cmMachine*>(process->serverpath.path.locate_first(own)); m;
             m = static_cast<cmMachine*>(process->serverpath.path.locate_next(own)))
            if (!m->runpolicy()) m->init(string("default"));
    }
    if (!idle.empty() && idle[0]->class_rec) {
        idle[0]->class_rec->avail_machines.setReal(free, 0);
        idle[0]->class_rec->avail_initiators.setReal(free, 0);
    }
    if (idle.empty()) {
        state.SkipWithError("no idle step");
    } else {
        gn_lock_write(process->serverpath.lock, fn, "serverpath");
        if (!busy) {
            // Half busy: every other machine's initiator free, the others' in use.
            BTreeManager<cmMachine, cmMachine>::PathList own(0, 5);
            int n = 0;
            for (cmMachine* m = static_cast<cmMachine*>(process->serverpath.path.locate_first(own)); m;
                 m = static_cast<cmMachine*>(process->serverpath.path.locate_next(own)), n++) {
                RunClassRec* rc = m->get_runclass(idle[0]->class_rec);
                rc->avail = n % 2 == 0 ? rc->max : 0;
            }
        }
        for (cmStep* st : idle) {
            st->writeLock(fn, __LINE__);
            hard->do_create_vector_map(st);
            st->unLock(fn, __LINE__);
        }
        gn_lock_release(process->serverpath.lock, fn, "serverpath");
    }

    size_t next = 0;
    int fits = 0;
    double us = 0;
    for (auto _ : state) {
        if (idle.empty()) break;
        cmStep* st = idle[next++ % idle.size()];
        SchedulingReasons::reasons.clear();
        st->promotableReadLock(fn, __LINE__);
        const auto t0 = std::chrono::steady_clock::now();
        Accumulator* acc = hard->schedule_step(st, 0);
        const auto t1 = std::chrono::steady_clock::now();
        st->unLock(fn, __LINE__);
        if (acc) {
            fits++;
            acc->rel_ref("bench");
        }
        const double d = std::chrono::duration<double>(t1 - t0).count();
        us += d * 1e6;
        state.SetIterationTime(d);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["us_per_fit"] = n > 0 ? us / n : 0;
    state.counters["fits"] = fits;
    state.counters["idle"] = static_cast<double>(idle.size());
    process->scheduler = kept;
    delete hard;
}

void cells(benchmark::internal::Benchmark* b) {
    for (int busy : {0, 1})
        for (int nodes : {256, 1024, 4096}) b->Args({nodes, busy});
    b->ArgNames({"nodes", "busy"});
}

// The top-dog search of the widest idle step (the most nodes) on the same state with every
// machine running a step: each iteration searches its earliest future start over the running
// steps' ends, then gives the top dog back, so that every search meets the same timeline. The
// availability space is collected once, before the timing, as the pass's first search collects
// it. The mean time per search is the figure (bench/README.md).
void BM_TopDogStart(benchmark::State& state) {
    static const char* const fn = "BM_TopDogStart";
    const int nodes = static_cast<int>(state.range(0));
    SchedCycle s(nodes, workload());
    for (SchedCycle::Cycle c = s.cycle(); c.started > 0; c = s.cycle()) {
    }
    cmShared* process = cmShared::thecm;
    Scheduler* kept = process->scheduler;
    Hard* hard = new Hard;
    hard->NumberOfBits = std::max(kept->NumberOfBits, (nodes / 32 + 1) * 32);
    process->scheduler = hard;
    VirtualSpaces& vs = virtual_spaces();
    vs.reset(static_cast<int32_t>(s.now()));
    hard->free_machines.setReal(0, 0);

    cmStep* wide = nullptr;
    int widest = 0;
    for (cmStep* st : s.steps()) {
        if (st->state_code != Step::IDLE) continue;
        int count = 0;
        UiLink<Node>* c = nullptr;
        for (Node* n = st->nodes().next(c); n; n = st->nodes().next(c)) count += n->min_instances;
        if (count > widest) {
            widest = count;
            wide = st;
        }
    }
    gn_lock_write(process->serverpath.lock, fn, "serverpath");
    {
        BTreeManager<cmMachine, cmMachine>::PathList own(0, 5);
        for (cmMachine* m = static_cast<cmMachine*>(process->serverpath.path.locate_first(own)); m;
             m = static_cast<cmMachine*>(process->serverpath.path.locate_next(own)))
            if (!m->runpolicy()) m->init(string("default"));
    }
    hard->computeLongestWallClockLimit();
    if (wide) {
        if (wide->class_rec) {
            wide->class_rec->avail_machines.setReal(nodes, 0);
            wide->class_rec->avail_initiators.setReal(nodes, 0);
        }
        hard->free_machines.setReal(nodes, 0);
    }
    JobStartPreemptCollection* coordinator = JobStartPreemptCollection::theInstance();
    gn_lock_write(coordinator->lock, fn, "JobStartPreemptCollection");
    ClusterAvailabilityVSpace* space = process->getClusterAvailabilityVSpace();
    if (wide) {
        // Every machine's initiators are in use now, which keeps them out of a candidate map; the
        // map of a step that waits for them is built as if they were free, then they are in use
        // again.
        std::vector<std::pair<RunClassRec*, int>> inUse;
        BTreeManager<cmMachine, cmMachine>::PathList own(0, 5);
        for (cmMachine* m = static_cast<cmMachine*>(process->serverpath.path.locate_first(own)); m;
             m = static_cast<cmMachine*>(process->serverpath.path.locate_next(own)))
            if (RunClassRec* rc = m->get_runclass(wide->class_rec)) {
                inUse.emplace_back(rc, rc->avail);
                rc->avail = rc->max;
            }
        wide->writeLock(fn, __LINE__);
        hard->do_create_vector_map(wide);
        wide->unLock(fn, __LINE__);
        for (auto& [rc, avail] : inUse) rc->avail = avail;
    }
    if (!wide || !space || space->containerCount == 0) state.SkipWithError("no wide idle step or no running step");

    int found = 0;
    double us = 0;
    long future = 0;
    for (auto _ : state) {
        if (!wide) break;
        SchedulingReasons::reasons.clear();
        wide->promotableReadLock(fn, __LINE__);
        const auto t0 = std::chrono::steady_clock::now();
        TopDog* t = hard->compute_top_dog_start_time(wide);
        const auto t1 = std::chrono::steady_clock::now();
        wide->unLock(fn, __LINE__);
        if (t) {
            found++;
            future = static_cast<long>(t->getStartTime() - s.now());
            wide->writeLock(fn, __LINE__);
            hard->removeTopDogConsumer(t);
            wide->unLock(fn, __LINE__);
            delete t;
        }
        const double d = std::chrono::duration<double>(t1 - t0).count();
        us += d * 1e6;
        state.SetIterationTime(d);
    }
    gn_lock_release(coordinator->lock, fn, "JobStartPreemptCollection");
    gn_lock_release(process->serverpath.lock, fn, "serverpath");
    const double n = static_cast<double>(state.iterations());
    state.counters["us_per_search"] = n > 0 ? us / n : 0;
    state.counters["found"] = found;
    state.counters["nodes_wanted"] = widest;
    state.counters["containers"] = space ? space->containerCount : 0;
    state.counters["start_in_s"] = static_cast<double>(future);
    state.counters["candidates"] = wide && wide->step_vector.size() > 0 && wide->step_vector[0] ? wide->step_vector[0]->ones() : 0;
    process->discardClusterAvailabilityVSpace();
    process->scheduler = kept;
    delete hard;
}

}  // namespace

BENCHMARK(BM_BackfillFit)->Apply(cells)->UseManualTime()->Iterations(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TopDogStart)
    ->ArgName("nodes")
    ->Arg(1024)
    ->Arg(4096)
    ->UseManualTime()
    ->Iterations(50)
    ->Unit(benchmark::kMicrosecond);
