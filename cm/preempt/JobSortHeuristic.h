#ifndef GANTREL_CM_JOBSORTHEURISTIC_H
#define GANTREL_CM_JOBSORTHEURISTIC_H

// The order in which the preemption search offers a preempting step's candidates: one sorter per
// global constraint that blocks the step (its user's or group's running steps, its job-queue
// machine's scheduled steps, its user's or group's tasks, each floating resource short of what it
// needs), then the extent sorter and the node sorter that always apply (the extent sorter alone
// for a coscheduled step). The merge fills the order place by place: a sorter chosen at random
// gives its best candidate not yet placed, until every sorter is used up; `sort` writes the
// result back into the caller's list.
//
// The random choices come from the heuristic's own generator, seeded at each sort from the time
// (or from the seed a test sets), so that no other code's rand() sequence moves.
//
// One heuristic serves one preemption attempt: build, at most one sort, delete. It takes no lock:
// the backfill pass holds those under which the records it reads stay put.

#include <random>
#include <vector>

class ResourceUpdatingContainer;
class StepPosition;
class StepSorter;
class cmStep;

class JobSortHeuristic {
public:
    // Builds the candidates and the sorters when the list holds at least two containers; the
    // list and the step stay the caller's.
    JobSortHeuristic(cmStep* step, std::vector<ResourceUpdatingContainer*>* containers);
    ~JobSortHeuristic();
    JobSortHeuristic(const JobSortHeuristic&) = delete;
    JobSortHeuristic& operator=(const JobSortHeuristic&) = delete;

    // Sorts every sorter, merges and rewrites the list in the merged order.
    void sort();

    // The next sort seeds the generator with `seed` in place of the time.
    void setSeed(unsigned seed) {
        fixedSeed = true;
        seed_ = seed;
    }
    // The random numbers the last sort drew.
    int draws() const { return draws_; }

    cmStep* step;
    std::vector<StepPosition*> positions;
    std::vector<StepSorter*> sorters;
    std::vector<ResourceUpdatingContainer*>* containers;

private:
    bool enough() const { return containers && containers->size() >= 2; }
    void addSorters();
    void addFloatingSorters(int tasks);

    std::minstd_rand generator;
    bool fixedSeed = false;
    unsigned seed_ = 0;
    int draws_ = 0;
};

#endif
