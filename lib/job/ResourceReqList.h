#ifndef GANTREL_JOB_RESOURCEREQLIST_H
#define GANTREL_JOB_RESOURCEREQLIST_H

// ResourceReqList: the consumable-resource requirements of a task or a node, in list order: a
// context list of requirements (model/ContextList.h) that holds one reference on each and
// travels in that list's forms, keyed by the requirements' names.
//
// `traverse` hands the requirements, in order, to a ResourceReqFunctor, whose one operation
// tells whether to go on; it returns true when every requirement was visited.

#include "job/GnResourceReq.h"
#include "model/ContextList.h"

class ResourceReqFunctor {
public:
    virtual ~ResourceReqFunctor() {}
    virtual bool operator()(GnResourceReq* req) = 0;
};

class ResourceReqList : public ContextList<GnResourceReq> {
public:
    ResourceReqList() = default;

    GN_Type sub_type() const override { return GN_RESOURCE_REQ_LIST; }

    // The requirement of that name (compared without case), with level `mpl` selected; null
    // when there is none.
    GnResourceReq* getResourceReq(const string& name, int mpl);
    // The amount of the requirement of that name becomes `amount`; a new requirement (one
    // level) is appended when there is none. Returns the requirement.
    GnResourceReq* add(const string& name, uint64_t amount);
    // Takes one reference on the requirement and appends it.
    void append(GnResourceReq* r);
    // The list becomes a copy of `from`: each of its requirements as a new one-level one, in
    // its order (a name given twice is there twice).
    void replaceWith(const ResourceReqList& from);
    GnResourceReq* getFirst(UiLink<GnResourceReq>*& c) const;
    GnResourceReq* getNext(UiLink<GnResourceReq>*& c) const;
    int count() const { return _list.count; }

    bool traverse(ResourceReqFunctor& f);
};

#endif
