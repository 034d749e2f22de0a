#include "api/GnQuery.h"

#include "api/ApiCodes.h"
#include "api/ApiConnection.h"
#include "api/ApiError.h"
#include "api/ApiProcess.h"
#include "model/Context.h"
#include "model/Element.h"
#include "stream/GnStream.h"

namespace {

const char* const kLabel = "GnQuery answer";

// An element the answer should not hold, gone: a context made by the decoder holds no
// reference yet, so the first one's release deletes it.
void drop(Element* e) {
    if (e->type() == GN_CONTEXT) {
        Context* c = static_cast<Context*>(e);
        c->get_ref(kLabel);
        c->rel_ref(kLabel);
    } else {
        e->deallocate();
    }
}

}  // namespace

GnQuery::GnQuery(int command, GN_Type kind) : command_(command), kind_(kind) {
    // The record is a member: the holder's reference keeps it alive until the query goes.
    parms_.get_ref(kLabel);
    ApiProcess::create(1);
}

GnQuery::~GnQuery() { freeObjs(); }

int GnQuery::setRequest(int flags, char** list, int data_filter, int command_type) {
    if (flags == 0 || (flags & ~QueryParms::kKnownFlags) != 0) return GN_API_BAD_ARGUMENT;
    parms_.queryFlags |= flags;
    for (int bit = 1; bit != 0 && bit <= flags; bit <<= 1) {
        Vector<string>* names = (flags & bit) ? parms_.listFor(bit) : nullptr;
        for (char** w = list; names && w && *w; ++w) names->insert(string(*w));
    }
    parms_.dataFilter = data_filter;
    parms_.command_type = command_type;
    return GN_API_OK;
}

void GnQuery::addSpecifications(const int* ids, int n) {
    for (int i = 0; ids && i < n; ++i) parms_.specificationList.insert(ids[i]);
}

Element* GnQuery::getObjs(int daemon, const char* host, int* count, int* err) {
    freeObjs();
    ApiError::clearPending();
    const int rc = ask(daemon, host);
    if (count) *count = objectCount();
    if (err) *err = rc;
    return objects_.empty() ? nullptr : objects_[0];
}

int GnQuery::ask(int daemon, const char* host) {
    admin_ = false;
    rebuilding_ = false;
    ApiConnection conn;
    int rc = conn.open(daemon, host, command_, nullptr);
    if (rc == GN_API_OK) rc = conn.send(parms_, nullptr);
    if (rc == GN_API_OK) rc = conn.awaitReply(nullptr);
    if (rc != GN_API_OK) return rc;
    return readAnswer(conn);
}

void GnQuery::discard(Element* e) { drop(e); }

void GnQuery::keep(Context* c) {
    c->get_ref(kLabel);
    objects_.push_back(c);
}

int GnQuery::readAnswer(ApiConnection& conn) {
    GnStream& s = *conn.stream();
    version_ = string();
    if (expect_version_) {
        Element* v = nullptr;
        const bool read = Element::route_decode(s, v);
        const bool text = read && v->type() == GN_STRING;
        if (text) v->to_string(version_);
        if (read) drop(v);
        if (!text) return conn.badAnswer(nullptr, "it does not start with the daemon's version");
    }
    for (;;) {
        Element* e = nullptr;
        if (!Element::route_decode(s, e)) {
            const string after = string(objectCount());
            freeObjs();
            return conn.badAnswer(nullptr, "after " + after +
                                               " object(s) it is truncated, or it holds an object of an unknown type "
                                               "or a count that it cannot hold");
        }
        if (e->type() == GN_INTEGER) {
            int end = 0;
            e->to_int(end);
            e->deallocate();
            if (end < 0) {
                freeObjs();
                return ApiError::fail(
                    nullptr, end,
                    conn.daemonName() + " on " + conn.where() + " refused the query (code " + string(end) + ")");
            }
            admin_ = (end & QueryParms::END_ADMINISTRATOR) != 0;
            rebuilding_ = (end & QueryParms::END_REBUILDING) != 0;
            break;
        }
        if (e->type() != GN_CONTEXT || e->sub_type() != kind_) {
            const string what = e->type_name();
            drop(e);
            freeObjs();
            return conn.badAnswer(nullptr,
                                  "it holds an object of the type " + what + ", which this query does not ask for");
        }
        Context* c = static_cast<Context*>(e);
        c->get_ref(kLabel);
        objects_.push_back(c);
    }
    return objects_.empty() ? GN_API_NONE : GN_API_OK;
}

Element* GnQuery::nextObj() {
    if (cursor_ + 1 >= objects_.size()) {
        cursor_ = objects_.size();
        return nullptr;
    }
    return objects_[++cursor_];
}

void GnQuery::freeObjs() {
    std::vector<Context*> old;
    old.swap(objects_);
    cursor_ = 0;
    for (Context* c : old) c->rel_ref(kLabel);
}
