/*
 * Sends a cluster attribute as its context part, then the set's id and the set; decoding fills the
 * set the attribute already holds, so its locate setting from createNew stays in force.
 */
#include "job/GnClusterAttribute.h"

namespace {
const bool kNamesRegistered =
    (register_specification_name(SPEC_CLUSTER_ATTRIBUTE_MACHINES, "ClusterAttributeMachines"), true);
}  // namespace

Context* GnClusterAttribute::createNew() {
    auto* a = new GnClusterAttribute;
    a->machines.locate = 1;
    return a;
}

int GnClusterAttribute::encode(GnStream& s) {
    int id = SPEC_CLUSTER_ATTRIBUTE_MACHINES;
    return Context::encode(s) && s.route(id) && machines.route(s);
}

int GnClusterAttribute::decode(GN_Specification id, GnStream& s) {
    if (id != SPEC_CLUSTER_ATTRIBUTE_MACHINES) return Context::decode(id, s);
    Element* e = &machines;
    return Element::route_decode(s, e);
}
