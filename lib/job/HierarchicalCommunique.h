#ifndef GANTREL_JOB_HIERARCHICALCOMMUNIQUE_H
#define GANTREL_JOB_HIERARCHICALCOMMUNIQUE_H

// The tree over which the hosts of a parallel step pass their messages: the first host is the
// root and every host has at most a fan-out of children.

class HierarchicalCommunique {
public:
    // The fan-out of a step that names none of its own. No keyword sets it.
    static constexpr int global_fanout = 2;
};

#endif
