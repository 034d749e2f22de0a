#ifndef GANTREL_JOB_GNADAPTER_H
#define GANTREL_JOB_GNADAPTER_H

// Adapters of a machine. The classes and the type codes they answer:
//
//   GnAdapter                  66   a plain (non-switch) adapter: ethernet, multilink, ...
//   GnSwitchAdapter            67   a switch adapter: network id, windows, adapter memory
//   GnAggregateAdapter         95   a switch adapter made of component switch adapters (67);
//     (also GnAdapterManager   93)  it manages them (job/GnAdapterManager.h)
//
// `isType(code)` answers for the adapter's class and its bases in this hierarchy, so an
// aggregate answers 95, 67 and 93 and a plain switch adapter 67 only. Code 66 names the plain
// kind, which the switch classes are not. Besides, an adapter may carry a kind code of its own
// (99 striped, or the switch kinds 70, 144 and 145), which it also answers. A machine's adapter
// list holds, for one device, either the aggregate or the bare switch adapter, never both.
//
// Every adapter counts its use per virtual space like every other resource amount: the tasks
// using it, its exclusive use and, on switch adapters, the windows and the adapter memory in use
// (all in the used sense). A step's network usage is staged as a requirement, then applied to
// the projected amounts of the current range or to the real amounts; the direct `chargeUsage`
// and `releaseUsage` change the real amounts at a step's start and end.
//
// The service test `canService` asks an adapter how many task instances of a node's step it can
// serve for the step's adapter requirements. An adapter takes a requirement that names it: by
// its adapter name (exact) or its network type (any case); a switch adapter also takes the
// switch networks "sn_single" and "sn_all" (any case). A requirement that an earlier adapter of
// the same pass already took (its satisfied mark) is left to that adapter. For each requirement
// it takes and can serve, the requirement is marked satisfied and the adapter allocation counts
// one; the answer is the smallest count over those requirements, 0 when it served none. For a
// requirement it takes but cannot serve it appends a GnError (scheduling category, severity 1)
// saying why to the caller's chain. The counts, by service time:
//   - an adapter that is not current serves nothing; nor does one that another step holds
//     exclusively, nor, for a not-shared requirement, one that is in use at all;
//   - IP requirements, and every requirement on a plain adapter, take no windows: any number;
//   - user space on a switch adapter: as many tasks as its windows and adapter memory hold, at
//     one window per instance; NOW (and FUTURE, SOMETIME, PREEMPT) counts what is free now,
//     IDEAL ignores every use and counts what the adapter has.
//
// Stream form: a context whose sub-type is the adapter's class code, one entry per field; the
// port states travel as an array of ints. The adapter classes are registered with the context
// factory, so a decoded adapter list holds the adapters' own classes.

#include <cstdint>

#include "job/ModelCodes.h"
#include "job/ResourceAmount.h"
#include "model/Context.h"
#include "util/Hashtable.h"
#include "util/Vector.h"

class AdapterReq;
class GnAdapter_Allocation;
class GnError;
class GnNetworkUsage;
class Node;

class GnAdapter : public Context {
public:
    // The service-time selector of the fit checks: 0 against current use, 1 ignoring use.
    enum _can_service_when { NOW = 0, IDEAL = 1, FUTURE = 2, SOMETIME = 3, PREEMPT = 4 };

    enum : GN_Specification {
        SPEC_NAME = SPEC_ADAPTER_FIRST,
        SPEC_NETWORK_TYPE,
        SPEC_MULTILINK_LIST,
        SPEC_IS_CURRENT,
        SPEC_KIND,
        SPEC_PORT_STATES,
        SPEC_USE_COUNT,
        SPEC_EXCLUSIVE_USE,
    };

    GnAdapter();
    ~GnAdapter() override;

    GN_Type sub_type() const override { return GN_ADAPTER_66; }
    virtual bool isType(GN_Type code) const;

    using Context::fetch;
    Element* fetch(GN_Specification id) override;
    int insert(GN_Specification id, Element* e) override;
    int encode(GnStream& s) override;

    const string& adapterName() const { return _name; }
    void adapterName(const string& n) { _name = n; }
    // "ethernet", "multilink", "switch", ...
    const string& networkType() const { return _network_type; }
    void networkType(const string& t) { _network_type = t; }
    // 1 ethernet, 2 multilink, 0 any other type: the codes of network usages.
    int networkTypeCode() const;
    const string& multilinkList() const { return _multilink_list; }
    void multilinkList(const string& l) { _multilink_list = l; }
    int isCurrent() const { return _is_current; }
    void isCurrent(int c) { _is_current = c; }
    GN_Type kind() const { return _kind; }
    void kind(GN_Type k) { _kind = k; }

    // Ports: the state of each (1 connected).
    Vector<int>& portStates() { return _port_states; }
    int numberOfPorts() const { return _port_states.size(); }
    bool isPortConnected(int port) const;

    // Staging and applying a network usage for a number of tasks (see above). The shared
    // accounting names: a decrease of resources means that they become used.
    virtual void initializeRequirementsOnResources();
    virtual void increaseRequirementsOnResources(const GnNetworkUsage& u, int tasks);
    virtual void decreaseRequirementsOnResources(const GnNetworkUsage& u, int tasks);
    virtual void increaseVirtualResourcesByRequirements();
    virtual void decreaseVirtualResourcesByRequirements();
    virtual void increaseRealResourcesByRequirements();
    virtual void decreaseRealResourcesByRequirements();
    // Space i takes the values of space i - 1, or the real ones when i is 0.
    virtual void initializeVirtualResources(int i);
    // A step's usage taken from or given back to the real amounts.
    virtual void chargeUsage(const GnNetworkUsage& u, int tasks);
    virtual void releaseUsage(const GnNetworkUsage& u, int tasks);

    // The service test (see above): task instances of node's step served, 0 when none; the
    // allocation's satisfied count is that of this call; reasons are appended to err.
    virtual int canService(Node* node, GnAdapter_Allocation& alloc, int when, GnError*& err);
    // Whether the requirement names this adapter.
    virtual bool matchesRequirement(const AdapterReq& req) const;
    // Tasks of the requirement the adapter can serve for `when`; 0 with the reason in `why`.
    virtual int serviceCount(const AdapterReq& req, int when, string& why);

    // "<name>(<network type>) use=<n> exclusive=<n> current=<n>", and for switch adapters their
    // network and window values.
    string& to_string(string& out) override;

    ResourceAmount<int> useCount;
    ResourceAmount<int> exclusiveUse;

    // Registers the adapter classes with the context factory (done once at start-up).
    static void registerAllocators();

protected:
    // The use one usage of `tasks` tasks makes of the adapter.
    static int usesOf(const GnNetworkUsage& u, int tasks);

private:
    string _name;
    string _network_type;
    string _multilink_list;
    int _is_current = 1;
    GN_Type _kind = 0;
    Vector<int> _port_states;
};

// Adapters hash by name (h = h * 5 + byte) and compare by identity.
template <>
struct hashfunction<GnAdapter*> {
    uint32_t operator()(GnAdapter* a) const { return a ? hashfunction<string>()(a->adapterName()) : 0u; }
};

#endif
