#include "log/GnError.h"

GnError::~GnError() {
    // Iteratively, so that a long chain does not recurse once per link.
    GnError* e = next;
    next = nullptr;
    while (e) {
        GnError* after = e->next;
        e->next = nullptr;
        delete e;
        e = after;
    }
}

GnError* GnError::append(GnError* chain) {
    if (!chain) return this;
    GnError* last = this;
    for (;;) {
        if (last == chain) return this;
        if (!last->next) break;
        last = last->next;
    }
    last->next = chain;
    return this;
}

void GnError::explain(uint64_t mask) {
    // The text is formatted already; the numbered-form bit plays no part in writing it.
    uint64_t m = mask & ~D_CATALOG;
    for (GnError* e = this; e; e = e->next) dprintfx(m, "%s", e->_text.c_str());
}

void GnError::explain(int a, int only) {
    if (only != 1) {
        explain(static_cast<uint64_t>(static_cast<uint32_t>(a)));
        return;
    }
    for (GnError* e = this; e; e = e->next)
        if (e->_severity == a) dprintfx(D_ALWAYS, "%s", e->_text.c_str());
}

string& GnError::explain(string& text) {
    text.clear();
    for (GnError* e = this; e; e = e->next) text += e->_text;
    return text;
}
