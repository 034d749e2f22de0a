#ifndef GANTREL_API_CLASSQUERY_H
#define GANTREL_API_CLASSQUERY_H

// The class query of the commands' interface: gn_query(GN_QUERY_CLASSES) (6), command 119 to the
// central manager with QUERY_ALL (every class) or QUERY_CLASS_LIST and the class names. The
// central manager answers four parallel tables (class names, maximum slots, free slots,
// constraint bits) and the ending integer; the query makes one object per class, in the order
// of the answer, whose fields are
//   3700 the class name (text), 3735 free slots, 3736 maximum slots, 3737 the constraint bits
//   (int: 0x1 free slots held down by MAX_STARTERS, 0x2 maximum slots held down by
//   MAX_STARTERS, 0x4 free slots held down by the class's maxjobs).
// An answer without a class is no failure: no object, error 0. Tables that do not agree in
// number, or an answer without its ending integer, cannot be read (GN_API_NO_ANSWER); a negative
// ending integer refuses the query and is the error.
//
// The answer carries no more of a class than that; every other field of the object comes from
// the class stanza of that name (else the "default" class stanza) of the configuration the
// command read, also when the query went to another cluster. A class without either stanza has
// only the four fields above.

#include <vector>

#include "api/GnQuery.h"
#include "model/Context.h"

class GnClass;
class GnCluster;

// One resource requirement or limit of a class: 3000 its name (text), 3002 its amount (64-bit).
class GnClassResource : public Context {
public:
    static constexpr GN_Type TYPE = static_cast<GN_Type>(273);
    enum : GN_Specification { SPEC_NAME = 3000, SPEC_AMOUNT = 3002 };
    GnClassResource(const string& n, long long a) : name(n), amount(a) {}
    GN_Type sub_type() const override { return TYPE; }
    using Context::fetch;
    Element* fetch(GN_Specification id) override;

    string name;
    long long amount;
};

// One class-user sub-stanza of a class: 5000 the user (text), 5001 maxidle, 5002 maxqueued,
// 5003 maxjobs, 5004 max_total_tasks (ints; -1 for no limit).
class GnClassUserInfo : public Context {
public:
    static constexpr GN_Type TYPE = static_cast<GN_Type>(274);
    enum : GN_Specification {
        SPEC_USER = 5000,
        SPEC_MAXIDLE,
        SPEC_MAXQUEUED,
        SPEC_MAXJOBS,
        SPEC_MAX_TOTAL_TASKS,
    };
    GN_Type sub_type() const override { return TYPE; }
    using Context::fetch;
    Element* fetch(GN_Specification id) override;

    string user;
    int maxidle = -1, maxqueued = -1, maxjobs = -1, max_total_tasks = -1;
};

class GnClassInfo : public Context {
public:
    static constexpr GN_Type TYPE = static_cast<GN_Type>(272);
    enum : GN_Specification {
        SPEC_CLASS_NAME = 3700,
        SPEC_PRIORITY = 3701,       // int
        SPEC_EXCLUDE_USERS = 3702,  // text lists, 3702 to 3706
        SPEC_INCLUDE_USERS = 3703,
        SPEC_EXCLUDE_GROUPS = 3704,
        SPEC_INCLUDE_GROUPS = 3705,
        SPEC_ADMIN = 3706,
        SPEC_MAXJOBS = 3711,         // int
        SPEC_FIRST_RESOURCE = 3712,  // resource walks (Element**): first, next
        SPEC_NEXT_RESOURCE = 3713,
        SPEC_COMMENT = 3714,     // text
        SPEC_CKPT_DIR = 3715,    // text
        SPEC_CKPT_LIMIT = 3716,  // 64-bit limit pairs: hard at the field, soft at the next
        SPEC_WALL_CLOCK_LIMIT = 3718,
        SPEC_JOB_CPU_LIMIT = 3720,
        SPEC_CPU_LIMIT = 3722,
        SPEC_DATA_LIMIT = 3724,
        SPEC_CORE_LIMIT = 3726,
        SPEC_FILE_LIMIT = 3728,
        SPEC_STACK_LIMIT = 3730,
        SPEC_RSS_LIMIT = 3732,
        SPEC_NICE = 3734,  // int
        SPEC_FREE_SLOTS = 3735,
        SPEC_MAXIMUM_SLOTS = 3736,
        SPEC_CONSTRAINTS = 3737,
        SPEC_MAX_TOTAL_TASKS = 3739,      // int
        SPEC_PREEMPT_CLASS = 3740,        // text: the class's PREEMPT_CLASS rule
        SPEC_START_CLASS = 3741,          // text: the class's START_CLASS rule
        SPEC_MAX_PROTO_INSTANCES = 3742,  // int
        SPEC_FIRST_CLASS_USER = 3743,     // class-user walk (Element**): first, next
        SPEC_NEXT_CLASS_USER = 3744,
        SPEC_DEF_WALL_CLOCK_LIMIT = 3745,
        SPEC_FIRST_NODE_RESOURCE = 3747,
        SPEC_NEXT_NODE_RESOURCE = 3748,
        SPEC_AS_LIMIT = 3749,
        SPEC_NPROC_LIMIT = 3751,
        SPEC_MEMLOCK_LIMIT = 3753,
        SPEC_LOCKS_LIMIT = 3755,
        SPEC_NOFILE_LIMIT = 3757,
        SPEC_EXCLUDE_MH = 3759,  // text lists
        SPEC_INCLUDE_MH = 3760,
        SPEC_ALLOW_SCALE_ACROSS = 3761,  // int (flag)
        SPEC_FIRST_MAX_RESOURCE = 3762,
        SPEC_NEXT_MAX_RESOURCE = 3763,
        SPEC_FIRST_MAX_NODE_RESOURCE = 3764,
        SPEC_NEXT_MAX_NODE_RESOURCE = 3765,
        SPEC_STRIPE_MIN_NETWORKS = 3766,  // int (flag)
        SPEC_MAX_NODE = 3767,             // int
    };
    GnClassInfo() = default;
    ~GnClassInfo() override;
    GN_Type sub_type() const override { return TYPE; }
    using Context::fetch;
    Element* fetch(GN_Specification id) override;

    // Takes the class's other fields from its stanza (the class stanza of its name, else the
    // "default" one) and the cluster's PREEMPT_CLASS and START_CLASS rules for it; nothing
    // without a stanza.
    void describe(GnClass* stanza, const GnCluster* cluster);
    // The walks over the resources and class-user sub-stanzas: for a first-element field the
    // walk's first object, for a next-element field the one after the last handed out; null at
    // the end or for another field. `is_walk` tells whether the field is one of a walk. The objects
    // stay the class object's.
    Element* walk(GN_Specification id, bool& is_walk);

    string name;
    int free_slots = 0, maximum_slots = 0, constraints = 0;

private:
    struct Walk {
        std::vector<Context*> items;  // one reference each
        size_t next = 0;
    };
    Walk* walkOf(GN_Specification id, bool& first);

    GnClass* stanza_ = nullptr;  // one reference
    string preempt_class_, start_class_;
    Walk resources_, node_resources_, max_resources_, max_node_resources_, class_users_;
};

class GnQueryClasses : public GnQuery {
public:
    static constexpr int COMMAND = 119;
    GnQueryClasses() : GnQuery(COMMAND, GnClassInfo::TYPE) {}

protected:
    int readAnswer(ApiConnection& conn) override;
};

#endif
