#ifndef GANTREL_JOB_GNAGGREGATEADAPTER_H
#define GANTREL_JOB_GNAGGREGATEADAPTER_H

// GnAggregateAdapter (95): a switch adapter made of component switch adapters (67), which it
// owns (one reference each) and manages (type code 93). It answers the type test for 95, 67 and
// 93. Its affinity check sums its components' answers, and so does its service test for the
// windows of user-space requirements when it has components; the exclusive and not-shared rules
// apply to the aggregate's own use.
//
// Stream form: a switch adapter's entries, then the components as a record list (each made by
// the context factory; a component must be a plain switch adapter).

#include "job/GnAdapterManager.h"
#include "job/GnSwitchAdapter.h"
#include "util/UiList.h"

class GnAggregateAdapter : public GnSwitchAdapter, public GnAdapterManager {
public:
    enum : GN_Specification { SPEC_COMPONENTS = SPEC_ADAPTER_FIRST + 40 };

    GnAggregateAdapter() = default;
    ~GnAggregateAdapter() override;

    GN_Type sub_type() const override { return GN_ADAPTER_95; }
    bool isType(GN_Type code) const override;

    int encode(GnStream& s) override;
    int decode(GN_Specification id, GnStream& s) override;

    int traverse(AdapterFunctor& f) override;

    // Takes one reference on the component.
    void addComponent(GnSwitchAdapter* a);
    UiList<GnSwitchAdapter>& components() { return _components; }

    int check_affinity_usage(AdapterReq* req, int maxTasks, int when, GnAggregateAdapter* adapter,
                             int mcmId) override;

    int windowServiceCount(const AdapterReq& req, int when, string& why) override;

private:
    void clearComponents();
    UiList<GnSwitchAdapter> _components;
};

#endif
