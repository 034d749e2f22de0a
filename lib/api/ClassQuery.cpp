#include "api/ClassQuery.h"

#include "api/ApiCodes.h"
#include "api/ApiConnection.h"
#include "api/ApiError.h"
#include "model/Element.h"
#include "model/TypeCodes.h"
#include "stream/GnStream.h"
#include "util/Vector.h"

Element* GnClassInfo::fetch(GN_Specification id) {
    switch (id) {
    case SPEC_CLASS_NAME: return Element::allocate_string(name);
    case SPEC_FREE_SLOTS: return Element::allocate_int(free_slots);
    case SPEC_MAXIMUM_SLOTS: return Element::allocate_int(maximum_slots);
    case SPEC_CONSTRAINTS: return Element::allocate_int(constraints);
    default: return Context::fetch(id);
    }
}

int GnQueryClasses::readAnswer(ApiConnection& conn) {
    GnStream& s = *conn.stream();
    Vector<string> names(0, 5);
    Vector<int> maximum(0, 5), free(0, 5), constraints(0, 5);
    if (!s.route(names) || !s.route(maximum) || !s.route(free) || !s.route(constraints))
        return conn.badAnswer(nullptr, "its class tables are truncated");
    const int n = names.size();
    if (maximum.size() != n || free.size() != n || constraints.size() != n)
        return conn.badAnswer(nullptr, "its class tables do not agree in number");
    Element* end = nullptr;
    if (!Element::route_decode(s, end)) return conn.badAnswer(nullptr, "it holds no ending integer");
    int code = 0;
    const bool integer = end->type() == GN_INTEGER && end->to_int(code);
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
        info->get_ref(__PRETTY_FUNCTION__);
        info->name = names[i];
        info->maximum_slots = maximum[i];
        info->free_slots = free[i];
        info->constraints = constraints[i];
        keep(info);
        info->rel_ref(__PRETTY_FUNCTION__);
    }
    return GN_API_OK;
}
