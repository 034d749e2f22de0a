/*
 * Writes and reads the small pieces that make up a list's stream form: id and value entries, keys,
 * and the string element that ends the entries. The writers route a temporary element and
 * deallocate it whether or not the route succeeded, so a failure reaches the caller only as 0. On
 * the reading side, decoded elements end in disposeCarrier, which settles the decode budget and
 * then passes them to disposeUnlinked.
 */
#include "model/ListStream.h"

#include <cstring>

#include "log/dprintf.h"
#include "stream/GnStream.h"
#include "util/cstr.h"

int routeListIntEntry(GnStream& s, GN_Specification id, int value) {
    int idv = id;
    if (!s.route(idv)) return 0;
    Element* e = Element::allocate_int(value);
    int rc = e->route(s);
    e->deallocate();
    return rc;
}

int routeListOwnEntry(Context& list, GnStream& s, GN_Specification id, const char* fn) {
    int rc = list.route_variable(s, id);
    if (rc)
        dprintfx(D_ROUTE, "%s: Routed %s (%ld) in %s\n", dprintf_command(), specification_name(id),
                 static_cast<long>(id), fn);
    else
        dprintfx(0x83, 31, 2, "%1$s: Failed to route %2$s (%3$ld) in %4$s\n", dprintf_command(),
                 specification_name(id), static_cast<long>(id), fn);
    return rc;
}

int routeListEndMarker(GnStream& s, const char* text) {
    Element* e = Element::allocate_string(text);
    int rc = e->route(s);
    e->deallocate();
    return rc;
}

bool isListEndMarker(Element* key, const char* text) {
    if (!key || key->type() != GN_STRING) return false;
    string v;
    return strcmpx(key->to_string(v).c_str(), text) == 0;
}

int routeListKey(GnStream& s, Element* key) {
    if (!key) return 0;
    int rc = key->route(s);
    key->deallocate();
    return rc;
}

int readListInt(GnStream& s, int& value) {
    Element* e = nullptr;
    if (!Element::route_decode(s, e)) return 0;
    int v = 0;
    int rc = e->to_int(v);
    // The integer is already copied out, since e may not be used after this. The caller's value
    // changes only on success.
    disposeCarrier(s, e);
    if (rc) value = v;
    return rc;
}

void disposeUnlinked(Element* e) {
    if (!e) return;
    if (e->type() == GN_CONTEXT) {
        // A context's deallocate keeps it: its life ends with its last reference.
        Context* c = static_cast<Context*>(e);
        // With no other holder the count goes 0, 1, 0 and the release deletes the context; with
        // one holder it goes 1, 2, 1 and the context survives.
        c->get_ref(nullptr);
        c->rel_ref(nullptr);
    } else {
        e->deallocate();
    }
}

void disposeCarrier(GnStream& s, Element* e) {
    // The refund comes first because decoded_cost reads the element.
    if (e && e->type() != GN_CONTEXT) s.refund(decoded_cost(*e));
    disposeUnlinked(e);
}

string templateLabel(const char* signature, std::initializer_list<std::pair<const char*, const char*>> args) {
    string out(signature);
    out += " [with ";
    bool first = true;
    for (const auto& a : args) {
        if (!first) out += ", ";
        first = false;
        out += a.first;
        out += " = ";
        out += a.second;
    }
    out += "]";
    return out;
}

string templateArgumentName(const char* pretty) {
    const char* p = std::strstr(pretty, "[with T = ");
    if (!p) return string("?");
    p += std::strlen("[with T = ");
    // The name runs to the first ';' or ']' outside template brackets.
    int depth = 0;
    // For "[with T = Vec<int [4]>]" the first ']' is met at depth 1 and skipped, the '>' brings
    // depth back to 0, and the last ']' ends the name: "Vec<int [4]>".
    const char* q = p;
    for (; *q; ++q) {
        if (*q == '<') ++depth;
        else if (*q == '>') --depth;
        else if (depth == 0 && (*q == ';' || *q == ']')) break;
    }
    return string(p, static_cast<size_t>(q - p));
}
