#include "api/QueryCalls.h"

#include <cstdlib>
#include <cstring>

#include "api/ApiCodes.h"
#include "api/ClassQuery.h"
#include "api/FairShareCalls.h"
#include "api/GnQuery.h"
#include "api/ReservationQuery.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnMClusterRecord.h"
#include "job/GnResource.h"
#include "model/Context.h"
#include "model/ElementArray.h"
#include "util/Vector.h"

GnQuery* gn_query(int type) {
    switch (type) {
    case GN_QUERY_CLUSTER: return new GnQuery(18, GN_CLUSTER_RECORD);
    case GN_QUERY_CLASSES: return new GnQueryClasses;
    case GN_QUERY_FAIR_SHARE: return new GnQueryFairShare;
    case GN_QUERY_RESERVATIONS: return new GnQueryReservations;
    case GN_QUERY_MCLUSTER:
        // The records are made through the context factory; this keeps their maker linked in.
        GnMClusterRecord::fields();
        {
            auto* q = new GnQuery(MClusterQuery::COMMAND, MClusterQuery::GN_MCLUSTER_RECORD);
            q->expectVersion();
            return q;
        }
    default: return nullptr;
    }
}

int gn_set_request(GnQuery* h, int flags, char** list, int data_filter) {
    return h ? h->setRequest(flags, list, data_filter) : GN_API_BAD_ARGUMENT;
}

Element* gn_get_objs(GnQuery* h, int daemon, const char* host, int* count, int* err) {
    if (h) return h->getObjs(daemon, host, count, err);
    if (count) *count = 0;
    if (err) *err = GN_API_BAD_ARGUMENT;
    return nullptr;
}

Element* gn_next_obj(GnQuery* h) { return h ? h->nextObj() : nullptr; }

void gn_free_objs(GnQuery* h) {
    if (h) h->freeObjs();
}

void gn_deallocate(GnQuery* h) { delete h; }

namespace {

char* copyText(const string& s) {
    char* p = static_cast<char*>(std::malloc(s.size() + 1));
    if (p) std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

// The texts as a new NULL-terminated array of new C texts; null when memory runs out.
char** copyList(const Vector<string>& v) {
    char** list = static_cast<char**>(std::calloc(static_cast<size_t>(v.size()) + 1, sizeof(char*)));
    for (int i = 0; list && i < v.size(); ++i) {
        if (!(list[i] = copyText(v[i]))) {
            for (int j = 0; j < i; ++j) std::free(list[j]);
            std::free(list);
            list = nullptr;
        }
    }
    return list;
}

// Copies the value into out by the element's kind; 0 when delivered.
int deliver(Element* e, void* out) {
    switch (e->type()) {
    case GN_STRING: {
        string s;
        char* p = copyText(e->to_string(s));
        if (!p) return 1;
        *static_cast<char**>(out) = p;
        return 0;
    }
    case GN_INTEGER:
    case GN_BOOLEAN: {
        int v = 0;
        if (!e->to_int(v)) return 1;
        *static_cast<int*>(out) = v;
        return 0;
    }
    case GN_INT64: {
        long long v = 0;
        if (!e->to_int64(v)) return 1;
        *static_cast<long long*>(out) = v;
        return 0;
    }
    case GN_FLOAT: {
        double v = 0;
        if (!e->to_float(v)) return 1;
        *static_cast<double*>(out) = v;
        return 0;
    }
    case GN_ARRAY: {
        auto* a = dynamic_cast<ElementArray*>(e);
        if (a && a->sub_type() == GN_INTEGER && a->vector()) {
            // Integers as a new array of ints (null for none).
            const auto& v = *static_cast<Vector<int>*>(a->vector());
            int* ints = nullptr;
            if (v.size() > 0) {
                ints = static_cast<int*>(std::malloc(sizeof(int) * static_cast<size_t>(v.size())));
                if (!ints) return 1;
                for (int i = 0; i < v.size(); ++i) ints[i] = v[i];
            }
            *static_cast<int**>(out) = ints;
            return 0;
        }
        auto* v = a && a->sub_type() == GN_STRING ? static_cast<Vector<string>*>(a->vector()) : nullptr;
        char** list = v ? copyList(*v) : nullptr;
        if (!list) return 1;
        *static_cast<char***>(out) = list;
        return 0;
    }
    default: return 1;
    }
}

}  // namespace

int gn_get_data(Element* obj, int field, void* out) {
    if (!obj || !out || obj->type() != GN_CONTEXT) return 1;
    // The walk over the cluster record's floating resources hands out the resources themselves
    // (Element**), which stay the record's.
    if (auto* cluster = dynamic_cast<GnCluster*>(obj)) {
        if (field == GnCluster::QUERY_FIRST_FLOATING_RESOURCE || field == GnCluster::QUERY_NEXT_FLOATING_RESOURCE) {
            GnResource* r = field == GnCluster::QUERY_FIRST_FLOATING_RESOURCE ? cluster->firstFloatingResource()
                                                                             : cluster->nextFloatingResource();
            *static_cast<Element**>(out) = r;
            return r ? 0 : 1;
        }
    }
    // So do the class objects' walks over their resources and class-user sub-stanzas.
    if (auto* cls = dynamic_cast<GnClassInfo*>(obj)) {
        bool is_walk = false;
        Element* item = cls->walk(field, is_walk);
        if (is_walk) {
            *static_cast<Element**>(out) = item;
            return item ? 0 : 1;
        }
    }
    Element* e = static_cast<Context*>(obj)->fetch(field);
    if (!e) return 1;
    // A field that is itself an object is not a value of this interface.
    if (e->type() == GN_CONTEXT) return 1;
    const int rc = deliver(e, out);
    e->deallocate();
    return rc;
}
