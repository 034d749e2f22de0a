/*
 * Works out how many tasks of a job step fit on the modules of one machine, and passes resource
 * accounting on to those modules. The search in check_usage builds tables of task and adapter
 * counts per module, then tries single modules and groups while loosening preferred affinities
 * stage by stage. A trial first estimates a count; collectMcmUsages then takes from the tables and
 * corrects it, so later trials see what is left. Tables and search state last for one call, while
 * the caller's usage list and output counts carry the result.
 */
#include "cm/model/cmMcmManager.h"

#include <algorithm>
#include <climits>

#include "cm/model/cmCpuManager.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmPCoreManager.h"
#include "job/AdapterReq.h"
#include "job/CpuManager.h"
#include "job/CpuUsage.h"
#include "job/GnMachine.h"
#include "job/StepScheduleResult.h"
#include "log/dprintf.h"
#include "util/SequenceUtils.h"

McmManager* cmMcmManager::allocMcmMgr() { return new cmMcmManager(); }

// Modules made here are of the type that the cast in eachMcm accepts, so they take part in the
// accounting calls.
GnMcm* cmMcm::allocMcm() { return new cmMcm(); }

namespace {

// Calls `op` on every module of the manager that is the central manager's own, in id order.
template <class Op>
void eachMcm(const McmManager& mgr, Op op) {
    UiLink<GnMcm>* c = nullptr;
    // The cursor is local to this walk. A module of another type fails the cast and is skipped
    // without ending the loop.
    for (GnMcm* m = mgr.getFirstMCM(c); m; m = mgr.getNextMCM(c))
        if (cmMcm* mcm = dynamic_cast<cmMcm*>(m)) op(*mcm);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The manager

void cmMcmManager::initializeRequirementsOnResources() {
    eachMcm(*this, [](cmMcm& m) { m.initializeRequirementsOnResources(); });
}

// The usage is offered to all modules, and each decides through concernedBy whether it counts. A
// usage whose CPUs lie in two modules therefore changes both counters.
void cmMcmManager::increaseRequirementsOnResources(CpuUsage* usage) {
    eachMcm(*this, [usage](cmMcm& m) { m.increaseRequirementsOnResources(usage); });
}

void cmMcmManager::decreaseRequirementsOnResources(CpuUsage* usage) {
    eachMcm(*this, [usage](cmMcm& m) { m.decreaseRequirementsOnResources(usage); });
}

void cmMcmManager::decreaseVirtualResourcesByRequirements() {
    eachMcm(*this, [](cmMcm& m) { m.decreaseVirtualResourcesByRequirements(); });
}

void cmMcmManager::increaseVirtualResourcesByRequirements() {
    eachMcm(*this, [](cmMcm& m) { m.increaseVirtualResourcesByRequirements(); });
}

void cmMcmManager::decreaseRealResourcesByRequirements() {
    eachMcm(*this, [](cmMcm& m) { m.decreaseRealResourcesByRequirements(); });
}

void cmMcmManager::increaseRealResourcesByRequirements() {
    eachMcm(*this, [](cmMcm& m) { m.increaseRealResourcesByRequirements(); });
}

void cmMcmManager::decreaseRealResources(CpuUsage* usage) {
    eachMcm(*this, [usage](cmMcm& m) { m.decreaseRealResources(usage); });
}

void cmMcmManager::increaseRealResources(CpuUsage* usage) {
    eachMcm(*this, [usage](cmMcm& m) { m.increaseRealResources(usage); });
}

// The copy for p is made once and passed to the modules by reference, so all of them reset their
// virtual counts from the same data.
void cmMcmManager::initializeVirtualResources(int p) {
    const VirtualSpaces::SpaceCopy copy = virtual_spaces().copyInto(p);
    eachMcm(*this, [&copy](cmMcm& m) { m.initializeVirtualResources(copy); });
}

// Builds the union of the CPUs of the listed modules. Ids without a module are skipped, and an
// empty list gives an array with no bit set.
void cmMcmManager::mcmsCpuArray(std::vector<int>::const_iterator first, std::vector<int>::const_iterator last,
                                BitArray& cpus) const {
    const CpuManager* cpu = machine() ? machine()->cpuManager() : nullptr;
    cpus.resize(cpu ? cpu->cpuCount() : 0);
    // The caller's array may hold bits from earlier use, and the loop below can add bits but not
    // clear them.
    cpus.reset(0);
    for (auto id = first; id != last; ++id)
        if (const GnMcm* m = getMCM(*id)) cpus |= m->cpus();
}

// Replaces the caller's list with the adapters of the listed modules in id-list order. The
// pointers are copied, so the adapters stay with their modules, and an id given twice adds its
// adapters twice.
void cmMcmManager::mcmsAdpList(std::vector<int>::const_iterator first, std::vector<int>::const_iterator last,
                               std::list<GnAggregateAdapter*>& adapters) const {
    adapters.clear();
    for (auto id = first; id != last; ++id)
        if (const GnMcm* m = getMCM(*id)) adapters.insert(adapters.end(), m->adapters().begin(), m->adapters().end());
}

// ---------------------------------------------------------------------------------------------
// The module combination search

namespace {

bool smtOn(SmtStateType s) { return s == SMT_ENABLED || s == SMT_ENABLED_BY_DEFAULT; }

bool adaptersIgnored(AffinityOption_t adapter) { return adapter == MCM_SNI_NONE || adapter == MCM_NOT_GIVEN; }

// Whether the stage may combine several modules: memory or adapter affinity only preferred.
bool combines(const McmReq& working) {
    return working.memoryAffinity == MCM_MEM_PREF || working.adapterAffinity == MCM_SNI_PREF;
}

// Adds up the entries of a combination, using module ids directly as indexes. The sum is kept in a
// wider type and capped, because two entries near INT_MAX would overflow an int.
int sumOver(const std::vector<int>& table, const std::vector<int>& combination) {
    long long sum = 0;
    for (int id : combination) sum += table[static_cast<size_t>(id)];
    return static_cast<int>(std::min<long long>(sum, INT_MAX));
}

// Drops the list's reference on its usages and empties it, so a second call on the same list does
// nothing.
void releaseAll(Vector<CpuUsage*>& list) {
    for (int i = 0; i < list.size(); i++) list[i]->rel_ref(nullptr);
    list.resize(0);
}

// An empty table gives false, so a machine without modules counts as having nothing left.
bool anyAbove0(const std::vector<int>& table) {
    return std::any_of(table.begin(), table.end(), [](int n) { return n > 0; });
}

}  // namespace

// Asks how many tasks, up to maxTasks, fit on the CPUs in the mask, and lets the manager it asks
// fill `out`. Without a machine or the needed manager the answer is 0.
int cmMcmManager::cpuCheck(const SearchState& st, const BitArray& mask, const int& maxTasks, Vector<CpuUsage*>& out,
                           const int& when) const {
    const GnMachine* mach = machine();
    if (!mach) return 0;
    const cmCpuManager* cpu = dynamic_cast<const cmCpuManager*>(mach->cpuManager());
    const PCoreReq& pcore = *st.pcore;
    const int one = 1;
    // Whole cores matter when core affinity is asked for and either SMT is on or a CPU count per
    // core is given. Otherwise plain CPUs are counted, with affinityCount CPUs per task if there
    // is an affinity kind, and the request's own CPU count if not.
    if (pcore.affinityKind != 0 && (smtOn(mach->get_smt_state()) || pcore.cpusPerCore != 0)) {
        const cmPCoreManager* cores = dynamic_cast<const cmPCoreManager*>(mach->pcoreManager());
        int met = 0;
        return cores ? cores->check_usage(pcore, one, maxTasks, out, &mask, when, met) : 0;
    }
    if (!cpu) return 0;
    const int per_task = pcore.affinityKind == 0 ? st.working.cpuReq() : pcore.affinityCount;
    return cpu->check_usage(per_task, one, maxTasks, out, &mask, when);
}

// Appends one entry per module to the three tables. Entries are added in list order but later read
// by module id, so ids must run from 0 in the order of the list.
void cmMcmManager::createSingleMcmUsages(SearchTables& tables, const McmReq& req, const SearchState& st,
                                         const int& maxTasks, const int& when) const {
    const cmMachine* mach = dynamic_cast<const cmMachine*>(machine());
    UiLink<GnMcm>* c = nullptr;
    for (GnMcm* m = getFirstMCM(c); m; m = getNextMCM(c)) {
        const std::vector<int> id{m->mcmId()};
        BitArray mask;
        mcmsCpuArray(id.begin(), id.end(), mask);
        tables.usages.emplace_back(0, 5);
        tables.tasks.push_back(cpuCheck(st, mask, maxTasks, tables.usages.back(), when));
        // Stays 0 when adapters are ignored. The later steps test for that case before they read
        // the adapter table, so this 0 does not limit the tasks.
        int slots = 0;
        if (!adaptersIgnored(req.adapterAffinity) && mach) {
            const std::list<GnAggregateAdapter*> adapters = m->adapters();
            slots = mach->checkAffinityAdapterUsage(req.adpReq(), maxTasks, adapters, m->mcmId(), when);
        }
        tables.adapters.push_back(slots);
    }
}

// Estimates what a combination can place from the modules' own tables. With tasks 2 and 0 and
// adapter slots 0 and 2, either module alone gives 0, but the pair gives min(2, 2) = 2.
int cmMcmManager::checkSingleMcmUsages(const SearchTables& tables, const std::vector<int>& combination,
                                       const McmReq& working) const {
    if (combination.empty()) return 0;
    const int tasks = sumOver(tables.tasks, combination);
    if (adaptersIgnored(working.adapterAffinity)) return tasks;
    return std::min(tasks, sumOver(tables.adapters, combination));
}

// Looks for usages that may cross module borders, on the combined CPUs of the group minus those
// already handed out. A strict memory or adapter affinity in the current stage rules this out and
// gives 0.
int cmMcmManager::check_createMultiMcmsUsages(Vector<CpuUsage*>& spanning, const SearchState& st,
                                              const std::vector<int>& combination, const int& maxTasks,
                                              const int& when) const {
    const McmReq& w = st.working;
    if (w.memoryAffinity == MCM_MEM_REQ || w.adapterAffinity == MCM_SNI_REQ || !combines(w)) return 0;
    BitArray mask;
    mcmsCpuArray(combination.begin(), combination.end(), mask);
    BitArray free_of_used = st.used;
    // The set must reach as far as the mask before it is inverted, so that each CPU in the mask
    // has a matching bit in the inverted set.
    free_of_used.resize(std::max(free_of_used.size(), mask.size()));
    free_of_used.complement();
    mask &= free_of_used;
    releaseAll(spanning);
    const int found = cpuCheck(st, mask, maxTasks, spanning, when);
    SimpleVector<int> ids(0, 5);
    // The module ids are recorded on the usage here, because a spanning usage does not belong to
    // one known module as those in the tables do.
    for (int i = 0; i < spanning.size(); i++) {
        getMcmIds(spanning[i], ids);
        spanning[i]->addMcmIds(ids);
    }
    return found;
}

// Turns an estimate into real picks. It takes usages from the modules first, then spanning ones,
// lowers the tables to match, and writes the number really placed back to `found`. The spanning
// list is empty afterwards, and picks that are not handed to the caller lose their reference.
void cmMcmManager::collectMcmUsages(SimpleVector<RSetUsage*>& usages, SearchTables& tables,
                                    Vector<CpuUsage*>& spanning, SearchState& st, const std::vector<int>& combination,
                                    int& found, const int& when) const {
    const AffinityOption_t adapter = st.working.adapterAffinity;
    const bool slots_count = !adaptersIgnored(adapter);
    int limit = sumOver(tables.tasks, combination);
    // Under a strict adapter affinity a task without a slot is of no use, so adapters also cap the
    // number of usages taken from the modules.
    if (adapter == MCM_SNI_REQ) limit = std::min(limit, sumOver(tables.adapters, combination));
    limit = std::min(limit, found);

    std::vector<CpuUsage*> picked;
    int taken = 0;
    int slots = 0;
    for (int id : combination) {
        const size_t k = static_cast<size_t>(id);
        while (taken < limit) {
            // With `when` 0 real usages move from the table to the pick list, reference included.
            // With other values just the counts go down, and the usages stay in the table until
            // deleteSingleMcmUsages releases them.
            if (when == 0) {
                Vector<CpuUsage*>& own = tables.usages[k];
                if (own.size() == 0) break;
                CpuUsage* u = own[0];
                own.remove(0);
                picked.push_back(u);
                // Marked at once, so that the overlap test further down sees the CPUs taken in
                // this same call.
                if (st.consumable) st.used |= u->cpuBArray();
                SimpleVector<int> ids(0, 1);
                ids.insert(id);
                u->addMcmIds(ids);
            } else if (tables.tasks[k] <= 0) {
                break;
            }
            tables.tasks[k]--;
            taken++;
        }
        if (slots_count)
            while (slots < limit && tables.adapters[k] > 0) {
                tables.adapters[k]--;
                slots++;
            }
    }
    // Spanning usages that meet CPUs handed out already are given back.
    for (int i = 0; i < spanning.size(); i++) {
        CpuUsage* u = spanning[i];
        BitArray common = u->cpuBArray();
        common &= st.used;
        if (taken < found && (!st.consumable || common.isEmpty())) {
            picked.push_back(u);
            taken++;
        } else {
            u->rel_ref(nullptr);
        }
    }
    spanning.resize(0);
    if (slots_count) {
        // The first pass stopped at `limit`, which leaves out spanning tasks. This pass draws
        // slots for them too, up to the estimate.
        for (int id : combination) {
            const size_t k = static_cast<size_t>(id);
            while (slots < found && tables.adapters[k] > 0) {
                tables.adapters[k]--;
                slots++;
            }
        }
        // A strict adapter affinity needs a slot per task: 3 usages taken with 2 slots gives 2.
        // Under a preference, missing slots do not lower the count.
        found = adapter == MCM_SNI_REQ ? std::min(taken, slots) : taken;
    } else {
        found = taken;
    }
    size_t handed = 0;
    if (when == 0)
        for (; handed < picked.size() && static_cast<int>(handed) < found; handed++) {
            CpuUsage* u = picked[handed];
            usages.insert(new RSetUsage(u));  // the RSet usage's reference replaces the pick list's
            u->rel_ref(nullptr);
            if (st.consumable) st.used |= u->cpuBArray();
        }
    // Releases the picks beyond `found`. With `when` other than 0 nothing was handed over, so this
    // drops all of them.
    for (; handed < picked.size(); handed++) picked[handed]->rel_ref(nullptr);
}

// Steps to the next candidate in the order of the list. It returns 0 and leaves the combination
// alone at the last candidate, for an unknown id, or when the combination is not a single module.
int cmMcmManager::getNextSingleMcmCombination(const std::vector<int>& candidates, std::vector<int>& combination) const {
    if (combination.size() != 1) return 0;
    auto at = std::find(candidates.begin(), candidates.end(), combination[0]);
    if (at == candidates.end() || at + 1 == candidates.end()) return 0;
    combination[0] = *(at + 1);
    return 1;
}

// Moves to the next group of the same size, or to the first group one larger when that size is
// used up. After the last pair of candidates 0 to 3 comes {0, 1, 2}. Both vectors are sorted in
// place, which loses the preferred order of the candidates; check_usage restores it from `kept`.
int cmMcmManager::getNextMultiMcmCombination(std::vector<int>& candidates, std::vector<int>& combination) const {
    const int k = static_cast<int>(combination.size());
    std::sort(candidates.begin(), candidates.end());
    std::sort(combination.begin(), combination.end());
    if (next_combination(candidates.begin(), candidates.end(), combination.begin(), combination.end(), k)) return 1;
    if (k >= static_cast<int>(candidates.size())) return 0;
    combination.assign(candidates.begin(), candidates.begin() + k + 1);
    return 1;
}

// Releases the usages nobody took. The task and adapter counts stay, because
// determineLackingResource still reads them after this call.
void cmMcmManager::deleteSingleMcmUsages(SearchTables& tables) const {
    for (Vector<CpuUsage*>& own : tables.usages) releaseAll(own);
    tables.usages.clear();
}

// Judges by what the search left in the tables: a resource is named as lacking if its affinity is
// required and no module has any left. check_usage compares the returned text, so the plain
// wording must stay the same in both places.
string cmMcmManager::determineLackingResource(const McmReq& req, const SearchTables& tables) const {
    const bool cpus_short = req.memoryAffinity == MCM_MEM_REQ && !anyAbove0(tables.tasks);
    if (req.adapterAffinity != MCM_SNI_REQ || anyAbove0(tables.adapters))
        return string(cpus_short ? "memory/adapter affinity(cpu)" : "memory/adapter affinity");
    return string(cpus_short ? "memory/adapter affinity(cpu & adapter)" : "memory/adapter affinity(adp)");
}

// Returns 0 when the machine can be used, with the count in tasksPlaced. Otherwise it returns -1,
// 1 if another fabric may be tried, or -2 if no module could take a task. Failure sets tasksPlaced
// to 0 and restores the caller's list to its former length.
int cmMcmManager::check_usage(const RSetReq& rset, McmReq& req, const int& minTasks, const int& maxTasks,
                              SimpleVector<RSetUsage*>& usages, cmMcm*, const int& when, int& tasksPlaced,
                              int& pref_level) const {
    dprintfx(D_TRACE, "cmMcmManager::check_usage: Entered\n");
    auto leave = [](int point, int result) {
        dprintfx(D_TRACE, "cmMcmManager::check_usage: Exiting(%d)\n", point);
        return result;
    };
    const cmMachine* mach = dynamic_cast<const cmMachine*>(machine());
    const char* mname = mach ? mach->name().c_str() : "";
    const SmtStateType smt = mach ? mach->get_smt_state() : SMT_NOT_SUPPORTED;
    const PCoreManager* cores = mach ? mach->pcoreManager() : nullptr;
    const int threads = cores ? cores->threadsPerCore() : 0;
    const PCoreReq& pcore = rset.pcoreReq();

    SearchState st;
    st.pcore = &pcore;
    st.working = req;
    // The machine pointer is tested here, so code that runs under `consumable` may use it without
    // a further check.
    st.consumable = rset.cpuReq(threads) != 0 && mach && mach->isConsumableCpusEnabled();

    // Ignoring use, only the machine's capacity is asked: modules do not matter.
    if (when == 1 && req.memoryAffinity != MCM_MEM_REQ && req.adapterAffinity != MCM_SNI_REQ) {
        // If CPUs are not consumable, nothing limits the count and all of maxTasks is reported.
        int placed = maxTasks;
        if (st.consumable) {
            const cmCpuManager* cpu = dynamic_cast<const cmCpuManager*>(mach->cpuManager());
            const cmPCoreManager* core_mgr = dynamic_cast<const cmPCoreManager*>(cores);
            Vector<CpuUsage*> made(0, 5);
            const int one = 1;
            if (pcore.affinityKind == 0)
                placed = cpu ? cpu->check_usage(req.cpuReq(), one, maxTasks, made, nullptr, when) : 0;
            else if (smt == SMT_NOT_SUPPORTED && pcore.cpusPerCore == 0)
                placed = cpu ? cpu->check_usage(pcore.affinityCount, one, maxTasks, made, nullptr, when) : 0;
            else
                placed = core_mgr ? core_mgr->check_usage(pcore, one, maxTasks, made, nullptr, when, pref_level) : 0;
            // The usages were needed just for the count; the caller's list is not touched on this
            // path.
            releaseAll(made);
        }
        tasksPlaced = placed;
        return leave(175, placed > 0 ? 0 : -1);
    }

    // Remembers where the caller's own entries end, so that a failure removes just what this call
    // added.
    const int given = usages.size();
    SearchTables tables;
    createSingleMcmUsages(tables, req, st, maxTasks, when);
    // Must be summed before the search, which counts the table down. It later tells a machine
    // short of CPUs from one where affinity stood in the way.
    long long capacity = 0;
    for (int n : tables.tasks) capacity += n;

    // The kept order of the candidates, restored at every stage change.
    std::vector<GnMcm*> ordered;
    UiLink<GnMcm>* cur = nullptr;
    for (GnMcm* m = getFirstMCM(cur); m; m = getNextMCM(cur)) ordered.push_back(m);
    std::sort(ordered.begin(), ordered.end(), [](const GnMcm* a, const GnMcm* b) { return *a < *b; });
    std::vector<int> kept;
    for (const GnMcm* m : ordered) kept.push_back(m->mcmId());
    std::vector<int> candidates = kept;
    std::vector<int> combination;

    McmReq& w = st.working;
    // The first stage holds every affinity the request names strictly.
    if (!adaptersIgnored(req.adapterAffinity)) w.adapterAffinity = MCM_SNI_REQ;
    // Memory affinity is left as requested when both affinities are none or both are not given.
    // Any other mix starts with strict memory affinity, even if memory itself was not asked for.
    const bool no_memory = (req.memoryAffinity == MCM_MEM_NONE && req.adapterAffinity == MCM_SNI_NONE) ||
                           (req.memoryAffinity == MCM_NOT_GIVEN && req.adapterAffinity == MCM_NOT_GIVEN);
    if (!no_memory) w.memoryAffinity = MCM_MEM_REQ;

    const int modules = static_cast<int>(kept.size());
    const bool spread = req.taskDistribution == MCM_DISTRIBUTE;
    int placed = 0;
    int preferred = 0;
    // Counts fruitless trials minus fruitful ones within a pass. It equals the number of modules
    // when a full pass placed nothing, which ends the spreading.
    int balance = 0;
    bool all_placed = false;
    Vector<CpuUsage*> spanning(0, 5);
    // A manager without modules places nothing.
    if (modules > 0) combination.push_back(candidates[0]);
    while (!combination.empty()) {
        int found = checkSingleMcmUsages(tables, combination, w);
        // Spanning usages are sought just when the modules' own ones cannot finish the job. The
        // sum may count the same CPUs twice; collectMcmUsages corrects it.
        if (combines(w) && found + placed < maxTasks && combination.size() > 1)
            found += check_createMultiMcmsUsages(spanning, st, combination, maxTasks, when);
        if (found > 0) {
            // Spreading places one task per visit, so the tasks go round the modules in turn.
            if (spread && combination.size() == 1) found = 1;
            found = std::min(found, maxTasks - placed);
            collectMcmUsages(usages, tables, spanning, st, combination, found, when);
        }
        releaseAll(spanning);
        // A trial whose tasks could not be taken counts as one that found nothing, so that
        // passes over the modules end.
        if (found <= 0) {
            balance++;
        } else {
            // Counts the tasks placed in a relaxed stage. With 3 tasks placed strictly and 2 after
            // relaxing, pref_level becomes -2 on success.
            if (combines(w) || (req.adapterAffinity == MCM_SNI_PREF && w.adapterAffinity == MCM_SNI_NONE))
                preferred += found;
            placed += found;
            balance--;
        }
        if (placed >= maxTasks) {
            all_placed = true;
            break;
        }

        if (combination.size() == 1 && getNextSingleMcmCombination(candidates, combination)) continue;
        // Starts another round while the last one placed something. With 4 modules of which one
        // took a task, balance is 3 - 1 = 2, below 4, so the round repeats.
        if (spread && combination.size() == 1 && balance < modules) {
            combination.assign(1, candidates[0]);
            balance = 0;
            continue;
        }
        if (combines(w) && candidates.size() >= 2) {
            // Groups are not tried in full, which keeps the search short. With 5 modules the order
            // is the pairs, then {0, 1, 2}, then all five at once.
            if (combination.size() <= 2) {
                if (getNextMultiMcmCombination(candidates, combination)) continue;
            } else if (combination.size() < candidates.size()) {
                combination = candidates;
                continue;
            }
        }
        // The next stage relaxes one preference; a required affinity is never relaxed.
        if (req.adapterAffinity == MCM_SNI_PREF && w.adapterAffinity == MCM_SNI_REQ)
            w.adapterAffinity = MCM_SNI_PREF;
        else if (req.memoryAffinity == MCM_MEM_PREF && w.memoryAffinity == MCM_MEM_REQ)
            w.memoryAffinity = MCM_MEM_PREF;
        else if (req.adapterAffinity == MCM_SNI_PREF && w.adapterAffinity == MCM_SNI_PREF)
            w.adapterAffinity = MCM_SNI_NONE;
        else
            break;
        candidates = kept;
        combination.assign(1, candidates[0]);
        balance = 0;
    }

    deleteSingleMcmUsages(tables);
    pref_level = -preferred;
    if (all_placed || placed >= minTasks) {
        dprintfx(D_SCHED, "AFNT:#McmManager# finished checking mcm resources on %s, total_insts_met %d \n", mname,
                 placed);
        tasksPlaced = placed;
        return leave(421, 0);
    }

    const string lacking = determineLackingResource(req, tables);
    // On this path pref_level is no longer a negative task count. It holds the size of the last
    // combination tried if neither resource ran out, else 0.
    pref_level = lacking == string("memory/adapter affinity") ? static_cast<int>(combination.size()) : 0;
    // An unmet preference is accepted as long as the other affinity is not required. The call then
    // returns 0 although fewer than minTasks were placed, and the usages stay in the caller's
    // list.
    const bool preference = (req.memoryAffinity == MCM_MEM_PREF && req.adapterAffinity != MCM_SNI_REQ) ||
                            (req.adapterAffinity == MCM_SNI_PREF && req.memoryAffinity != MCM_MEM_REQ);
    // The messages give the tasks really placed.
    if (preference && pcore.affinityKind == 0) {
        StepScheduleResult::storeMachineResult(
            814,
            "The \" %s \"  preference of this job step cannot be satisfied on this machine. The resource preference "
            "can be satisfied for only %d of the %d tasks requested. This job step can run on this machine because "
            "the request is a preference. The SMT status for this machine is \" %s \". \n",
            lacking.c_str(), placed, minTasks, enum_to_string(smt));
        dprintfx(D_SCHED, "AFNT:#McmManager# finished checking mcm resources on %s, total_insts_met %d \n", mname,
                 placed);
        tasksPlaced = placed;
        return leave(421, 0);
    }

    // What this call placed is given back; what the caller's list held before stays.
    for (int i = given; i < usages.size(); i++) delete usages[i];
    usages.resize(given);
    StepScheduleResult::storeMachineResult(
        815,
        "The \" %s \"  requirement of this job step cannot be satisfied by this machine. The resource requirement can "
        "be satisfied for only %d of the %d tasks requested. The SMT status for this machine is \" %s \". \n",
        lacking.c_str(), placed, minTasks, enum_to_string(smt));
    int result = -1;
    // Enough CPUs means that affinity or adapters caused the failure. With minTasks 4, a capacity
    // of 6 gives -1, or 1 for an "sn_single" request; a capacity of 3 gives -1, and 0 gives -2.
    if (capacity >= minTasks) {
        const AdapterReq* adapter = req.adpReq();
        if (adapter && adapter->name == string("sn_single")) {
            dprintfx(D_SCHED, "AFNT:#McmManager# FAIL on machine %s! CPU resource is sufficient, try next fabric.\n",
                     mname);
            result = 1;
        } else {
            dprintfx(D_SCHED, "AFNT:#McmManager# FAIL on machine %s! CPU resource is sufficient. (%s)\n", mname,
                     adapter ? adapter->name.c_str() : "<NULL>");
        }
    } else if (capacity > 0) {
        dprintfx(D_SCHED,
                 "AFNT:#McmManager# FAIL on machine %s! CPU resource is not sufficient, %d (can provid) < %d (minimal "
                 "required).\n",
                 mname, placed, minTasks);
    } else {
        dprintfx(D_SCHED, "AFNT:#McmManager# FAIL on machine %s! NO free CPU resource.\n", mname);
        result = -2;
    }
    tasksPlaced = 0;
    return leave(414, result);
}

// ---------------------------------------------------------------------------------------------
// The module

bool cmMcm::concernedBy(const CpuUsage* usage) const {
    if (!usage) return false;
    BitArray common = usage->cpuBArray();
    common &= cpus();
    return !common.isEmpty();
}

void cmMcm::initializeRequirementsOnResources() { tasksRunning.resetRequirement(); }

void cmMcm::increaseRequirementsOnResources(CpuUsage* usage) {
    if (concernedBy(usage)) tasksRunning.increaseRequirement(1);
}

void cmMcm::decreaseRequirementsOnResources(CpuUsage* usage) {
    if (concernedBy(usage)) tasksRunning.decreaseRequirement(1);
}

void cmMcm::decreaseVirtualResourcesByRequirements() { tasksRunning.decreaseVirtualResourcesByRequirements(); }

void cmMcm::increaseVirtualResourcesByRequirements() { tasksRunning.increaseVirtualResourcesByRequirements(); }

void cmMcm::decreaseRealResourcesByRequirements() { tasksRunning.decreaseRealResourcesByRequirements(); }

void cmMcm::increaseRealResourcesByRequirements() { tasksRunning.increaseRealResourcesByRequirements(); }

// The counter holds running tasks, not free resources, so taking resources away raises it and
// giving them back lowers it.
void cmMcm::decreaseRealResources(CpuUsage* usage) {
    if (concernedBy(usage)) tasksRunning.increaseReal(1);
}

void cmMcm::increaseRealResources(CpuUsage* usage) {
    if (concernedBy(usage)) tasksRunning.decreaseReal(1);
}

void cmMcm::initializeVirtualResources(const VirtualSpaces::SpaceCopy& copy) { tasksRunning.resetVirtual(copy); }

// Shows the real count of running tasks, not the virtual one.
cmMcm::operator string() const { return cmCpuManager::useText(machine(), cpus(), tasksRunning.getReal()); }
