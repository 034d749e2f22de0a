#ifndef GANTREL_TESTS_ANALYSISSTEP_H
#define GANTREL_TESTS_ANALYSISSTEP_H

// The step record of the step-analysis tests, as the checks read it, and the host list a test
// puts in place of the gathered one while it lives.

#include <initializer_list>
#include <vector>

#include "commands/gnq/QueueRecords.h"
#include "commands/gnq/analysis/AnalysisTables.h"
#include "job/Node.h"
#include "job/Step.h"
#include "job/Task.h"
#include "util/BitVector.h"

// A step record as the checks read it; the texts are the test's, so only the block and the
// message lists are freed.
struct StepRecord {
    _gnq_step s{};
    _gnq_job job{};
    _gnq_limits limits{};
    std::vector<_gnq_node*> nodes;
    std::vector<Node*> library_nodes;
    Step* library = nullptr;

    StepRecord(const char* cls, int job_type = 0) {
        s.class_name = const_cast<char*>(cls);
        s.job_type = job_type;
        s.id_host = const_cast<char*>("ck-host");
        s.job_number = 7;
        s.step_number = 0;
        s.group_name = const_cast<char*>("grp");
        job.owner = const_cast<char*>("carol");
        s.job = &job;
        s.limits = &limits;
    }
    // A node type: min and max instances, initiators per instance, requirements text.
    _gnq_node* node(int min, int max, int per_instance, const char* req = nullptr) {
        auto* n = new _gnq_node{};
        n->min_instances = min;
        n->max_instances = max;
        n->requirements = const_cast<char*>(req);
        Node* ln = new Node;
        ln->get_ref(nullptr);
        auto* t = new Task;
        t->instances_per_node = per_instance;
        ln->addTask(t);
        n->node = ln;
        nodes.push_back(n);
        library_nodes.push_back(ln);
        s.nodes = nodes.data();
        s.node_count = static_cast<int>(nodes.size());
        return n;
    }
    Step* step() {
        if (!library) {
            library = new Step;
            library->get_ref(nullptr);
            s.step = library;
        }
        return library;
    }
    ~StepRecord() {
        for (Vector<char*>** list : {s.msg_all, s.msg_zero, s.msg_summary, s.msg_basic, s.msg_nb_extra, s.msg_blocks,
                                     s.msg_some, s.msg_none})
            FreeVecVecCharPtr(list, s.msg_fabrics);
        for (_gnq_node* n : nodes) {
            FreeVecVecCharPtr(n->msg_node, n->msg_fabrics);
            FreeVecVecCharPtr(n->assigned, n->msg_fabrics);
            delete static_cast<BitVector*>(n->candidates);
            delete n;
        }
        for (Node* n : library_nodes) n->rel_ref(nullptr);
        if (library) library->rel_ref(nullptr);
    }
    GNQ_STEP* operator&() { return &s; }
};

// The analysis list of the test while it lives; the gathered list comes back after.
struct HostListOf {
    SimpleVector<GNQ_MACH_INFO*>* saved;
    SimpleVector<GNQ_MACH_INFO*> list{0, 5};
    explicit HostListOf(const std::vector<GNQ_MACH_INFO*>& records) : saved(hostlist_machines) {
        for (GNQ_MACH_INFO* r : records) list.insert(r);
        hostlist_machines = &list;
    }
    ~HostListOf() { hostlist_machines = saved; }
};

#endif
