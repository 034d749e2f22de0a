#ifndef GANTREL_JOB_GNRESOURCELIST_H
#define GANTREL_JOB_GNRESOURCELIST_H

// GnResourceList: the consumable resources of a machine, or the cluster's floating resources,
// in list order. The list owns its resources (one reference each).
//
// A context of sub-type GN_RESOURCE_LIST; the resources travel as a record list.

#include "job/GnResource.h"
#include "util/UiList.h"

class GnResourceList : public Context {
public:
    enum : GN_Specification { SPEC_RESOURCES = SPEC_RESOURCE_FIRST + 20 };

    GnResourceList() = default;
    ~GnResourceList() override;

    GN_Type sub_type() const override { return GN_RESOURCE_LIST; }
    int encode(GnStream& s) override;
    int decode(GN_Specification id, GnStream& s) override;

    // The resource of that name (exact), with level `mpl` selected; null when there is none.
    GnResource* getResource(const string& name, int mpl);
    GnResource* getFirstResource(UiLink<GnResource>*& c) const;
    GnResource* getNextResource(UiLink<GnResource>*& c) const;
    int count() const { return _resources.count; }
    // Takes one reference on the resource and appends it.
    void addResource(GnResource* r);

    // Every resource ready for a fit check against the real amounts in use.
    void initResolveResources();
    // The same, against the projected amounts of the current range.
    void initFuture();
    // Forgets the usages that hold nothing, after resources were given back.
    void scrubResourceList();

private:
    void clearResources();
    UiList<GnResource> _resources;
};

#endif
