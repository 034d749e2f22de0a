/*
 * Lets a group of switch adapters act as one by putting each question to the components and adding
 * up their answers. An entry in the component list holds one reference, taken in addComponent and
 * given back in clearComponents, which both the destructor and decode use to empty the list.
 */
#include "job/GnAggregateAdapter.h"

#include <climits>

#include "job/AdapterReq.h"

#include "job/RecordList.h"
#include "stream/GnStream.h"

GnAggregateAdapter::~GnAggregateAdapter() { clearComponents(); }

void GnAggregateAdapter::clearComponents() {
    while (GnSwitchAdapter* a = _components.delete_first()) a->rel_ref("GnAggregateAdapter components");
}

bool GnAggregateAdapter::isType(GN_Type code) const {
    return code == GN_ADAPTER_95 || code == GN_ADAPTER_93 || GnSwitchAdapter::isType(code);
}

void GnAggregateAdapter::addComponent(GnSwitchAdapter* a) {
    if (!a) return;
    a->get_ref("GnAggregateAdapter components");
    _components.insert_last(a);
}

int GnAggregateAdapter::traverse(AdapterFunctor& f) {
    UiLink<GnSwitchAdapter>* c = nullptr;
    while (GnSwitchAdapter* a = _components.next(c))
        if (!f(a)) return 0;
    return 1;
}

int GnAggregateAdapter::check_affinity_usage(AdapterReq* req, int maxTasks, int when, GnAggregateAdapter*, int mcmId) {
    long long sum = 0;
    UiLink<GnSwitchAdapter>* c = nullptr;
    while (GnSwitchAdapter* a = _components.next(c)) {
        // Components get this aggregate as their adapter argument, in place of the one passed in.
        // The sum is capped: with maxTasks 4, answers of 3 and 2 reach 5, so 4 is returned and
        // later components are not asked.
        sum += a->check_affinity_usage(req, maxTasks, when, this, mcmId);
        if (sum >= maxTasks) return maxTasks;
    }
    return static_cast<int>(sum);
}

int GnAggregateAdapter::windowServiceCount(const AdapterReq& req, int when, string& why) {
    if (_components.count == 0) return GnSwitchAdapter::windowServiceCount(req, when, why);
    long long sum = 0;
    UiLink<GnSwitchAdapter>* c = nullptr;
    while (GnSwitchAdapter* a = _components.next(c)) {
        string componentWhy;
        sum += a->serviceCount(req, when, componentWhy);
        if (sum >= INT_MAX) return INT_MAX;
    }
    // The components' own reasons are dropped; why is written only when none of them has room.
    if (sum == 0) why = "none of its components has room for a task";
    return static_cast<int>(sum);
}

int GnAggregateAdapter::encode(GnStream& s) {
    if (!GnSwitchAdapter::encode(s)) return 0;
    int id = SPEC_COMPONENTS;
    int n = _components.count;
    if (!s.route(id) || !route_record_count(s, n)) return 0;
    UiLink<GnSwitchAdapter>* c = nullptr;
    while (GnSwitchAdapter* a = _components.next(c))
        if (!a->route(s)) return 0;
    return 1;
}

int GnAggregateAdapter::decode(GN_Specification id, GnStream& s) {
    if (id != SPEC_COMPONENTS) return GnSwitchAdapter::decode(id, s);
    int n = 0;
    // The count is read before the old components go, so a failure here keeps them.
    if (!route_record_count(s, n)) return 0;
    clearComponents();
    for (int i = 0; i < n; ++i) {
        GnSwitchAdapter* a = decode_factory_record<GnSwitchAdapter>(s, GN_ADAPTER_67);
        if (!a) return 0;
        addComponent(a);
    }
    return 1;
}
