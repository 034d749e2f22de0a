#ifndef GANTREL_JOB_GNCLUSTERATTRIBUTE_H
#define GANTREL_JOB_GNCLUSTERATTRIBUTE_H

// GnClusterAttribute: what a step that runs across several clusters carries for one of them:
// the set of that cluster's machines with the step's status on each (object type 76). The set
// travels in its tagged form after its id.
//
// The library registers no maker for type 76: a program that decodes cluster attributes
// registers createNew, whose set resolves every machine among the machines the process already
// holds (locate 1), so that a key that names no known machine fails the decode.

#include "job/GnMachine.h"
#include "job/Status.h"
#include "model/AttributedList.h"
#include "model/Context.h"

enum : GN_Specification { SPEC_CLUSTER_ATTRIBUTE_MACHINES = 76201 };

class GnClusterAttribute : public Context {
public:
    GnClusterAttribute() = default;
    ~GnClusterAttribute() override = default;

    GN_Type sub_type() const override { return GN_CLUSTER_ATTRIBUTE; }
    const char* type_name() const override { return "GnClusterAttribute"; }

    // A new attribute with an empty set that locates its machines.
    static Context* createNew();

    int encode(GnStream& s) override;
    int decode(GN_Specification id, GnStream& s) override;

    // In a list, an attribute pairs with its cluster by position: it has no identity of its own,
    // so an arriving attribute never updates another and is always a new entry.
    Element* key() { return Element::allocate_int(0); }
    int matches(Element*) { return 0; }
    int enableRoute() { return 1; }

    AttributedSet<GnMachine, Status> machines;
};

#endif
