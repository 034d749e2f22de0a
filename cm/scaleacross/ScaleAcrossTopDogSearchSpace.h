#ifndef GANTREL_CM_SCALEACROSSTOPDOGSEARCHSPACE_H
#define GANTREL_CM_SCALEACROSSTOPDOGSEARCHSPACE_H

// The search for the earliest start at which a scale-across step fits on the main cluster and
// can be split over what every local cluster offers then. The candidate starts are the step's
// start-delta table (the local clusters' release instants, seconds after the pass's reference
// instant); an index into it names a candidate. A candidate passes when the main cluster's
// cluster-wide limits let the step run from it (checked on a probe virtual space moved there)
// and the step splits over the clusters' maximal sub-steps for it. The local clusters compute
// those on request, several deltas per cluster in one trip; each answer is projected over every
// candidate at which that cluster's resources are the same, so that it is asked once.
//
// The consume instants cut the table into regions within which a later start only finds more
// released resources; a scan tests the last candidate of three regions per trip, and the n-ary
// search finds the lowest passing candidate of the region chosen. The space keeps the lowest
// passing delta and its split over every call.
//
// One space lives for one search, on the dispatch thread inside the main cluster's pass.

#include <vector>

#include "util/NSearch.h"

class GnMCluster;
class Hard;
class MetaOrderScheduleMaxSubStep;
class MetaResourceAllocation;
class cmStep;
template <class T>
class ContextList;

class ScaleAcrossTopDogSearchSpace : public nSearchSpace {
public:
    // No split found yet.
    static constexpr int kNoDelta = 1000000000;

    ScaleAcrossTopDogSearchSpace(cmStep* step, const std::vector<GnMCluster*>& clusters, int virtual_space,
                                 Hard* scheduler);
    ~ScaleAcrossTopDogSearchSpace() override;
    ScaleAcrossTopDogSearchSpace(const ScaleAcrossTopDogSearchSpace&) = delete;
    ScaleAcrossTopDogSearchSpace& operator=(const ScaleAcrossTopDogSearchSpace&) = delete;

    // The position in `candidates` (ascending indexes of the start-delta table) of the first
    // one at which the step passes, or -1. Those that fail the main check are not asked of the
    // local clusters; a trip goes out only when some cluster has not answered for some
    // candidate. A split at a delta lower than the kept one replaces it.
    int lowestCandidate(const std::vector<int>& candidates) override;
    // Per candidate, in order: its index when the main cluster's limits let the step run from
    // it, else -1. The probe space moves to each candidate's time.
    std::vector<int> checkMainResources(const std::vector<int>& candidates);
    // Whether some cluster record has an empty slot for some candidate.
    bool needToCheckCandidates(const std::vector<int>& candidates);
    // Appends to the order the deltas the cluster is to compute for these verdicts, and fills
    // their slots with placeholders (offers of nothing) until it answers. A verdict of -1, or
    // one the cluster's slot already answers, is replaced by the first of the cluster's own
    // release deltas whose slot is still empty, when there is one.
    void computeProposedStartTimeDeltas(const std::vector<int>& verdicts, MetaOrderScheduleMaxSubStep* order,
                                        GnMCluster* cluster);

    // The regions of the start-delta table D for the consume deltas C and the step's wall-clock
    // time W: the first index of each (the first is 0), and for each but the last the index in C
    // of the consume that ends it. A consume c ends a region after D[i] when a start at D[i]
    // ends by c and one at D[i + 1] after it. Each region is logged.
    static void computeRegions(const std::vector<int>& D, const std::vector<int>& C, long W, std::vector<int>& starts,
                               std::vector<int>& ending_consumes);
    // The index interval the n-ary search is to search: the first region whose last candidate
    // passes (three regions per call of the space), else the last region.
    static void scanRegions(nSearchSpace& space, const std::vector<int>& D, const std::vector<int>& starts, int& begin,
                            int& end);
    // Regions, scan and the n-ary search (n = 4) over the table: the search's result, negative
    // when no candidate passed. An empty table searches nothing.
    static int search(nSearchSpace& space, const std::vector<int>& D, const std::vector<int>& C, long W);

    cmStep* _step;
    std::vector<GnMCluster*> _active_clusters;
    int _lowest_start_time_delta = kNoDelta;
    ContextList<MetaResourceAllocation>* _best_allocations = nullptr;  // owned
    int _virtual_space;
    Hard* _scheduler;
    long _wall_clock;  // the step's expected remaining wall-clock seconds

private:
    // The deltas of index k proposed to the cluster: a placeholder fills the slots its answer
    // will fill.
    void markProposed(GnMCluster* cluster, int k);
    // Sends each cluster its order for the verdicts (none when it has nothing to compute).
    void trip(const std::vector<int>& verdicts);
    // Takes in every answer until all came or the step's timer ran out, and projects each offer.
    void collectAnswers();
};

#endif
