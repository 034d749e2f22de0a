#ifndef GANTREL_JOB_GNRESOURCELIST_H
#define GANTREL_JOB_GNRESOURCELIST_H

// GnResourceList: the consumable resources of a machine, or the cluster's floating resources,
// in list order: a context list of resources (model/ContextList.h) that holds one reference on
// each and travels in that list's forms, keyed by the resources' names.

#include "job/GnResource.h"
#include "model/ContextList.h"

class GnResourceList : public ContextList<GnResource> {
public:
    GnResourceList() = default;

    GN_Type sub_type() const override { return GN_RESOURCE_LIST; }

    // The resource of that name (exact), with level `mpl` selected; null when there is none.
    GnResource* getResource(const string& name, int mpl);
    GnResource* getFirstResource(UiLink<GnResource>*& c) const;
    GnResource* getNextResource(UiLink<GnResource>*& c) const;
    int count() const { return _list.count; }
    // Takes one reference on the resource and appends it.
    void addResource(GnResource* r);

    // Every resource ready for a fit check against the real amounts in use.
    void initResolveResources();
    // The same, against the projected amounts of the current range.
    void initFuture();
    // Forgets the usages that hold nothing, after resources were given back.
    void scrubResourceList();
};

#endif
