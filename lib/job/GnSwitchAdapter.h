#ifndef GANTREL_JOB_GNSWITCHADAPTER_H
#define GANTREL_JOB_GNSWITCHADAPTER_H

// GnSwitchAdapter (67): an adapter on a switch network. Besides a plain adapter's values it has
// its network id (64-bit), its ready state, its windows (`GnWindowIds`: the window ids and the
// preempted-window records), the window connectivity, and its memory: total, lower and upper
// bound of what one window may take, and the memory each window takes. Windows and memory in use
// are counted per virtual space like the use count (job/GnAdapter.h).
//
// `_use_fabric_global` selects the fabric the next fit attempt tries; the scheduler sets it
// before each attempt.

#include <cstdint>

#include "job/GnAdapter.h"
#include "job/GnWindowIds.h"

class AdapterReq;
class GnAggregateAdapter;

class GnSwitchAdapter : public GnAdapter {
public:
    enum : GN_Specification {
        SPEC_NETWORK_ID = SPEC_ADAPTER_FIRST + 20,
        SPEC_READY,
        SPEC_WINDOWS,
        SPEC_WINDOWS_USED,
        SPEC_WINDOW_CONNECTIVITY,
        SPEC_TOTAL_MEMORY,
        SPEC_MEMORY_LOWER,
        SPEC_MEMORY_UPPER,
        SPEC_MEMORY_PER_WINDOW,
        SPEC_MEMORY_USED,
    };

    GnSwitchAdapter();
    ~GnSwitchAdapter() override;

    GN_Type sub_type() const override { return GN_ADAPTER_67; }
    bool isType(GN_Type code) const override;

    using GnAdapter::fetch;
    Element* fetch(GN_Specification id) override;
    int insert(GN_Specification id, Element* e) override;
    int encode(GnStream& s) override;
    int decode(GN_Specification id, GnStream& s) override;

    uint64_t networkId() const { return _network_id; }
    void networkId(uint64_t id) { _network_id = id; }
    // The network a search for a step's network judges the adapter for; 0 when no search runs.
    // While it is set, the node service test passes the adapter only when it is on that network.
    uint64_t searchedNetwork() const { return _searched_network; }
    void searchedNetwork(uint64_t id) { _searched_network = id; }
    bool isReady() const { return _ready; }
    void setReady(bool r) { _ready = r; }

    GnWindowIds& windowIds() { return _windows; }
    int windowCount() const { return _windows.windowCount(); }
    float windowConnectivity() const { return _window_connectivity; }
    void windowConnectivity(float c) { _window_connectivity = c; }
    // Windows not in use now, never below 0.
    int freeWindows() const;

    uint64_t totalMemory() const { return _total_memory; }
    void totalMemory(uint64_t m) { _total_memory = m; }
    uint64_t memoryLowerBound() const { return _memory_lower; }
    uint64_t memoryUpperBound() const { return _memory_upper; }
    void memoryBounds(uint64_t lower, uint64_t upper) {
        _memory_lower = lower;
        _memory_upper = upper;
    }
    uint64_t memoryPerWindow() const { return _memory_per_window; }
    void memoryPerWindow(uint64_t m) { _memory_per_window = m; }
    // Memory not in use now.
    uint64_t availableMemory() const;
    // Memory a task of n instances takes: one window per instance.
    uint64_t memoryPerTask(int instances) const;

    // Whether the adapter can take the usage with n more windows over the current range: it is
    // ready, n windows are free in every space (with the consider flag also the free preempted
    // windows), their memory is free, and, when `honourExclusive` is set, no exclusive user
    // holds it and an exclusive usage finds it unused.
    virtual bool canService(const GnNetworkUsage& u, int n, bool honourExclusive);

    // The node service test of GnAdapter, with the switch networks and the windows and memory.
    using GnAdapter::canService;
    bool matchesRequirement(const AdapterReq& req) const override;
    int serviceCount(const AdapterReq& req, int when, string& why) override;
    // User-space tasks of the requirement that the windows and memory hold: the free ones for
    // NOW, all of them for IDEAL; 0 with the reason in `why`.
    virtual int windowServiceCount(const AdapterReq& req, int when, string& why);

    // How many of up to maxTasks tasks of the requirement the adapter can serve: all of them for
    // an IP requirement or when use is ignored (`when` 1), else as many as its free windows hold
    // (one window per instance); 0 when it is not ready or there is no requirement.
    virtual int check_affinity_usage(AdapterReq* req, int maxTasks, int when, GnAggregateAdapter* adapter, int mcmId);

    void initializeRequirementsOnResources() override;
    void increaseRequirementsOnResources(const GnNetworkUsage& u, int tasks) override;
    void decreaseRequirementsOnResources(const GnNetworkUsage& u, int tasks) override;
    void increaseVirtualResourcesByRequirements() override;
    void decreaseVirtualResourcesByRequirements() override;
    void increaseRealResourcesByRequirements() override;
    void decreaseRealResourcesByRequirements() override;
    void initializeVirtualResources(int i) override;
    void chargeUsage(const GnNetworkUsage& u, int tasks) override;
    void releaseUsage(const GnNetworkUsage& u, int tasks) override;

    string& to_string(string& out) override;

    ResourceAmount<int> windowsUsed;
    ResourceAmount<unsigned long long> memoryUsed;

    static uint64_t _use_fabric_global;

private:
    int windowsOf(const GnNetworkUsage& u, int tasks) const;
    uint64_t memoryOf(int windows) const;

    uint64_t _network_id = 0;
    uint64_t _searched_network = 0;
    bool _ready = true;
    GnWindowIds _windows;
    float _window_connectivity = 0;
    uint64_t _total_memory = 0;
    uint64_t _memory_lower = 0;
    uint64_t _memory_upper = 0;
    uint64_t _memory_per_window = 0;
};

#endif
