/*
 * Decodes the central manager's class answer and builds one object per class, completed from the
 * local configuration. readAnswer checks the whole answer before it creates an object, then lets
 * describe take a reference to the class stanza, write out the two rules as text and copy
 * resources and class users into lists. Later, fetch answers single fields from the object or its
 * stanza, while walk hands out the list entries one at a time. The stanza must live as long as the
 * object, because fetch reads most fields from it on demand.
 */
#include "api/ClassQuery.h"

#include "api/ApiCodes.h"
#include "api/ApiConnection.h"
#include "api/ApiError.h"
#include "config/GnClass.h"
#include "config/GnClassUser.h"
#include "config/GnCluster.h"
#include "model/Element.h"
#include "model/TypeCodes.h"
#include "stream/GnStream.h"
#include "util/Vector.h"

namespace {

// The label under which this class takes and releases its references, the same on both sides.
const char* const kLabel = "GnClassInfo";

// The words the PREEMPT_CLASS rule is written with.
const char* const kMethods[] = {"suspend", "vacate", "remove", "system_hold", "user_hold"};
// The order of both tables matters: the rule stores positions in them, so method 1 with extent 1
// reads "(vacate, enough)".
const char* const kExtents[] = {"all", "enough"};

// A position outside the table gives "?" and never reads past its end.
const char* word(const char* const* words, int n, int i) { return i >= 0 && i < n ? words[i] : "?"; }

// The rule as it is written: "small(vacate, enough) allclasses(suspend, all)".
string preemptText(const GnPreemptClass* rule) {
    string text;
    // No rule gives an empty text. The entries' names, methods and extents are parallel lists,
    // read at the same index.
    for (int i = 0; rule && i < rule->count(); ++i) {
        if (i > 0) text += " ";
        text += rule->names[i] + "(" + word(kMethods, 5, rule->methods[i]) + ", " +
                word(kExtents, 2, rule->extents[i]) + ")";
    }
    return text;
}

// The rule as it is written: "(batch < 2) && (allclasses - debug < 5)".
string startText(const GnStartClass* rule) {
    string text;
    for (int i = 0; rule && i < rule->count(); ++i) {
        if (i > 0) text += " && ";
        text += "(" + rule->names[i];
        // Exclusions are written only for allclasses, in whatever case it is spelled. With debug
        // excluded and a limit of 5 the term becomes "(allclasses - debug < 5)".
        if (rule->names[i].equalsNoCase("allclasses"))
            for (int j = 0; j < rule->excluded.size(); ++j) text += " - " + rule->excluded[j];
        text += " < " + string(rule->limits[i]) + ")";
    }
    return text;
}

// The element gets its own new copy of the list, so it does not point into the stanza.
Element* textList(const Vector<string>& v) { return Element::allocate_array(GN_STRING, new Vector<string>(v), 1); }

}  // namespace

Element* GnClassResource::fetch(GN_Specification id) {
    switch (id) {
    case SPEC_NAME: return Element::allocate_string(name);
    case SPEC_AMOUNT: return Element::allocate_int64(amount);
    default: return Context::fetch(id);
    }
}

Element* GnClassUserInfo::fetch(GN_Specification id) {
    switch (id) {
    case SPEC_USER: return Element::allocate_string(user);
    case SPEC_MAXIDLE: return Element::allocate_int(maxidle);
    case SPEC_MAXQUEUED: return Element::allocate_int(maxqueued);
    case SPEC_MAXJOBS: return Element::allocate_int(maxjobs);
    case SPEC_MAX_TOTAL_TASKS: return Element::allocate_int(max_total_tasks);
    default: return Context::fetch(id);
    }
}

// Gives back the one reference held on each list entry and the one on the stanza. Objects handed
// out by walk carry no reference of their own, so a caller must not use them after this unless it
// took one.
GnClassInfo::~GnClassInfo() {
    for (Walk* w : {&resources_, &node_resources_, &max_resources_, &max_node_resources_, &class_users_})
        for (Context* c : w->items) c->rel_ref(kLabel);
    if (stanza_) stanza_->rel_ref(kLabel);
}

// Needs name to be set beforehand, since the cluster's rules are looked up by it, even when the
// stanza is the default one. The lists are appended to, which suits the single call per object
// that readAnswer makes.
void GnClassInfo::describe(GnClass* stanza, const GnCluster* cluster) {
    if (!stanza) return;
    // The new reference is taken before the old one is dropped, so passing the stanza already held
    // cannot release it in between.
    stanza->get_ref(kLabel);
    if (stanza_) stanza_->rel_ref(kLabel);
    stanza_ = stanza;
    if (cluster) {
        preempt_class_ = preemptText(cluster->getPreemptclass(name));
        start_class_ = startText(cluster->getCMStartclass(name));
    }
    // Each amount becomes an object of its own with one reference, which the destructor gives
    // back.
    auto fill = [](Walk& w, const ConfigAmounts& a) {
        for (int i = 0; i < a.count(); ++i) {
            auto* r = new GnClassResource(a.names[i], a.amounts[i]);
            r->get_ref(kLabel);
            w.items.push_back(r);
        }
    };
    fill(resources_, stanza->resources);
    fill(node_resources_, stanza->node_resources);
    fill(max_resources_, stanza->max_resources);
    fill(max_node_resources_, stanza->max_node_resources);
    const Vector<string>& users = stanza->classUserNames();
    for (int i = 0; i < users.size(); ++i) {
        GnClassUser* sub = dynamic_cast<GnClassUser*>(stanza->find_substanza(users[i], GN_STANZA_CLASS_USER));
        // A user name without a class-user sub-stanza gets no entry, so the walk can be shorter
        // than the list of names.
        if (!sub) continue;
        auto* u = new GnClassUserInfo;
        u->get_ref(kLabel);
        u->user = users[i];
        u->maxidle = sub->max_steps_idle;
        u->maxqueued = sub->max_steps_queued;
        u->maxjobs = sub->max_steps_running;
        u->max_total_tasks = sub->max_total_tasks;
        // The limits have been copied out by now, so the sub-stanza's reference need not be kept.
        sub->rel_ref(__PRETTY_FUNCTION__);
        class_users_.items.push_back(u);
    }
}

// Maps the first and next field of a pair to the same list, and tells through first whether the
// walk has to start over. A new walk needs its fields both in the switch and in the test for
// first.
GnClassInfo::Walk* GnClassInfo::walkOf(GN_Specification id, bool& first) {
    first = id == SPEC_FIRST_RESOURCE || id == SPEC_FIRST_NODE_RESOURCE || id == SPEC_FIRST_MAX_RESOURCE ||
            id == SPEC_FIRST_MAX_NODE_RESOURCE || id == SPEC_FIRST_CLASS_USER;
    switch (id) {
    case SPEC_FIRST_RESOURCE:
    case SPEC_NEXT_RESOURCE: return &resources_;
    case SPEC_FIRST_NODE_RESOURCE:
    case SPEC_NEXT_NODE_RESOURCE: return &node_resources_;
    case SPEC_FIRST_MAX_RESOURCE:
    case SPEC_NEXT_MAX_RESOURCE: return &max_resources_;
    case SPEC_FIRST_MAX_NODE_RESOURCE:
    case SPEC_NEXT_MAX_NODE_RESOURCE: return &max_node_resources_;
    case SPEC_FIRST_CLASS_USER:
    case SPEC_NEXT_CLASS_USER: return &class_users_;
    default: return nullptr;
    }
}

// Each list has its own position, so walks over different lists can be mixed, but two walks over
// the same list disturb each other. With two resources, 3712 gives the first, 3713 the second and
// another 3713 null. The position stays at the end until the first field is asked for again. Null
// with is_walk true means the end of the list, with is_walk false a field of another kind.
Element* GnClassInfo::walk(GN_Specification id, bool& is_walk) {
    bool first = false;
    Walk* w = walkOf(id, first);
    is_walk = w != nullptr;
    if (!w) return nullptr;
    if (first) w->next = 0;
    return w->next < w->items.size() ? w->items[w->next++] : nullptr;
}

Element* GnClassInfo::fetch(GN_Specification id) {
    switch (id) {
    case SPEC_CLASS_NAME: return Element::allocate_string(name);
    case SPEC_FREE_SLOTS: return Element::allocate_int(free_slots);
    case SPEC_MAXIMUM_SLOTS: return Element::allocate_int(maximum_slots);
    case SPEC_CONSTRAINTS: return Element::allocate_int(constraints);
    // These four come from the answer itself and so work without a stanza; all others wait for the
    // check below.
    default: break;
    }
    const GnClass* c = stanza_;
    // Every field from here on is read through the stanza, so an object without one leaves them to
    // the base class.
    if (!c) return Context::fetch(id);
    // The limit pairs: the hard limit at the pair's field, the soft one at the next.
    const struct {
        GN_Specification id;
        const ConfigPair* pair;
    } pairs[] = {
        {SPEC_CKPT_LIMIT, &c->ckpt_time_limit},
        {SPEC_WALL_CLOCK_LIMIT, &c->wall_clock_limit},
        {SPEC_DEF_WALL_CLOCK_LIMIT, &c->default_wall_clock_limit},
        {SPEC_JOB_CPU_LIMIT, &c->job_cpu_limit},
        {SPEC_CPU_LIMIT, &c->cpu_limit},
        {SPEC_DATA_LIMIT, &c->data_limit},
        {SPEC_CORE_LIMIT, &c->core_limit},
        {SPEC_FILE_LIMIT, &c->file_limit},
        {SPEC_STACK_LIMIT, &c->stack_limit},
        {SPEC_RSS_LIMIT, &c->rss_limit},
        {SPEC_AS_LIMIT, &c->as_limit},
        {SPEC_NPROC_LIMIT, &c->nproc_limit},
        {SPEC_MEMLOCK_LIMIT, &c->memlock_limit},
        {SPEC_LOCKS_LIMIT, &c->locks_limit},
        {SPEC_NOFILE_LIMIT, &c->nofile_limit},
    };
    // Each pair takes two field numbers: 3718 gives the hard wall clock limit and 3719, found as
    // id + 1, the soft one. The table is searched before the switch below, so a new pair needs its
    // following number free as well.
    for (const auto& p : pairs) {
        if (id == p.id) return Element::allocate_int64(p.pair->first);
        if (id == p.id + 1) return Element::allocate_int64(p.pair->second);
    }
    switch (id) {
    case SPEC_PRIORITY: return Element::allocate_int(c->priority);
    case SPEC_EXCLUDE_USERS: return textList(c->exclude_users);
    case SPEC_INCLUDE_USERS: return textList(c->include_users);
    case SPEC_EXCLUDE_GROUPS: return textList(c->exclude_groups);
    case SPEC_INCLUDE_GROUPS: return textList(c->include_groups);
    case SPEC_ADMIN: return textList(c->admin);
    case SPEC_EXCLUDE_MH: return textList(c->exclude_bg);
    case SPEC_INCLUDE_MH: return textList(c->include_bg);
    case SPEC_MAXJOBS: return Element::allocate_int(c->max_steps_running);
    case SPEC_COMMENT: return Element::allocate_string(c->comment);
    case SPEC_CKPT_DIR: return Element::allocate_string(c->ckpt_dir);
    case SPEC_NICE: return Element::allocate_int(c->nice);
    case SPEC_MAX_TOTAL_TASKS: return Element::allocate_int(c->max_total_tasks);
    case SPEC_PREEMPT_CLASS: return Element::allocate_string(preempt_class_);
    case SPEC_START_CLASS: return Element::allocate_string(start_class_);
    case SPEC_MAX_PROTO_INSTANCES: return Element::allocate_int(c->max_protocol_instances);
    case SPEC_ALLOW_SCALE_ACROSS: return Element::allocate_int(c->allow_scale_across_jobs);
    case SPEC_STRIPE_MIN_NETWORKS: return Element::allocate_int(c->striping_with_minimum_networks);
    case SPEC_MAX_NODE: return Element::allocate_int(c->max_node);
    default: return Context::fetch(id);
    }
}

// Nothing is kept unless the four tables, their sizes and the ending integer all pass, so a failed
// query adds no objects from this answer.
int GnQueryClasses::readAnswer(ApiConnection& conn) {
    GnStream& s = *conn.stream();
    Vector<string> names(0, 5);
    Vector<int> maximum(0, 5), free(0, 5), constraints(0, 5);
    // The tables must be read in the order they were sent. Maximum and free slots are both lists
    // of integers, so swapping them would decode without an error and mix up the two counts.
    if (!s.route(names) || !s.route(maximum) || !s.route(free) || !s.route(constraints))
        return conn.badAnswer(nullptr, "its class tables are truncated");
    const int n = names.size();
    // The loop below uses one index for all four tables, which is only valid when their sizes are
    // equal.
    if (maximum.size() != n || free.size() != n || constraints.size() != n)
        return conn.badAnswer(nullptr, "its class tables do not agree in number");
    Element* end = nullptr;
    if (!Element::route_decode(s, end)) return conn.badAnswer(nullptr, "it holds no ending integer");
    int code = 0;
    // The number is taken out before the element is disposed of, and the verdict is kept for the
    // test after that.
    const bool integer = end->type() == GN_INTEGER && end->to_int(code);
    // A decoded Context is disposed of by taking and dropping a reference, any other element by
    // deallocate(). This runs before the checks on the result, so the error returns need no
    // cleanup.
    if (end->type() == GN_CONTEXT) {
        Context* c = static_cast<Context*>(end);
        c->get_ref(nullptr);
        c->rel_ref(nullptr);
    } else {
        end->deallocate();
    }
    if (!integer) return conn.badAnswer(nullptr, "it holds no ending integer");
    if (code < 0)
        return ApiError::fail(nullptr, code,
                              conn.daemonName() + " on " + conn.where() + " refused the query (code " + string(code) +
                                  ")");
    for (int i = 0; i < n; ++i) {
        auto* info = new GnClassInfo;
        // Our own reference covers the object while it is filled and handed to keep(); it is
        // dropped at the end of the round.
        info->get_ref(__PRETTY_FUNCTION__);
        info->name = names[i];
        info->maximum_slots = maximum[i];
        info->free_slots = free[i];
        info->constraints = constraints[i];
        GnConfig* stanza = GnConfig::get_stanza(info->name, GN_STANZA_CLASS);
        // A missing stanza, or one of another type, becomes null here, and describe then leaves
        // just the four fields of the answer. Otherwise describe takes its own reference, so the
        // one from get_stanza can be released right after.
        info->describe(dynamic_cast<GnClass*>(stanza), GnConfig::this_cluster);
        if (stanza) stanza->rel_ref(__PRETTY_FUNCTION__);
        keep(info);
        info->rel_ref(__PRETTY_FUNCTION__);
    }
    return GN_API_OK;
}
