/*
 * Sends one attribute change for one job step to the central manager and turns the answer into a
 * return code and messages. The arguments are checked before a connection is opened, and the first
 * of open, send and wait to fail ends the call with its code. The answer begins with a code: 0
 * ends the call, -1 announces a second record that readRefusal takes apart, and other values are
 * reported as a bad answer.
 */
#include "api/ModifyJob.h"

#include "api/ApiCodes.h"
#include "api/ApiConnection.h"
#include "api/ApiError.h"
#include "api/ApiProcess.h"
#include "api/ProcId.h"
#include "model/Element.h"
#include "stream/GnStream.h"
#include "trans/GnModifyParms.h"
#include "util/Vector.h"

namespace {

constexpr int kModifyJob = 35;

// The refusal's second record: the codes, the step identifiers and the messages (the last
// only from a central manager that writes them).
int readRefusal(GnStream& s, Vector<int>& codes, Vector<string>& ids, Vector<string>& texts) {
    // The lists sit in a record of their own, so what is left of the record with the answer code
    // is passed over first.
    if (!s.skiprecord()) return 0;
    Element* a = Element::allocate_array(GN_INTEGER, &codes, 0);
    int ok = a->route(s);
    a->deallocate();
    if (!ok) return 0;
    a = Element::allocate_array(GN_STRING, &ids, 0);
    ok = a->route(s);
    a->deallocate();
    if (!ok) return 0;
    a = Element::allocate_array(GN_STRING, &texts, 0);
    // Unreadable messages do not spoil the refusal: partial texts are dropped, and the codes and
    // identifiers already read are still reported.
    if (!a->route(s)) texts.clear();
    a->deallocate();
    return 1;
}

}  // namespace

int gn_modify(int version, GnError** holder, GnModifyParam** params, char** jobs) {
    ApiError::clearPending();
    if (version != GN_API_VERSION)
        return ApiError::fail(holder, GN_API_BAD_ARGUMENT,
                              "The interface version " + string(version) + " is not supported (the version is " +
                                  string(GN_API_VERSION) + ")");
    GnModifyParam* p = params ? params[0] : nullptr;
    const char* step = jobs ? jobs[0] : nullptr;
    // keywordName doubles as the range check on the code. It has to pass before valueKind below
    // decides through which pointer type the value is read.
    if (!p || !GnModifyParms::keywordName(p->type) || !p->value)
        return ApiError::fail(holder, GN_API_BAD_ARGUMENT, "A modify request needs a keyword and its value");
    if (!step || !*step) return ApiError::fail(holder, GN_API_BAD_ARGUMENT, "A modify request needs a job step");

    GnModifyParms record(0);
    record.get_ref(nullptr);
    record.modify_type = p->type;
    record.step_list.insert(fullProcId(step));
    switch (GnModifyParms::valueKind(p->type)) {
    case GnModifyValueKind::INT32: record.setValue(*static_cast<int*>(p->value)); break;
    case GnModifyValueKind::INT64: record.setValue64(*static_cast<long long*>(p->value)); break;
    default: record.setText(string(static_cast<const char*>(p->value))); break;
    }

    ApiProcess::create(1);
    ApiConnection conn;
    int rc = conn.open(GN_CM, nullptr, kModifyJob, holder);
    if (rc == GN_API_OK) rc = conn.send(record, holder);
    if (rc == GN_API_OK) rc = conn.awaitReply(holder);
    if (rc != GN_API_OK) return rc;
    GnStream& s = *conn.stream();
    s.decode();
    int code = 0;
    if (!s.route(code)) return conn.badAnswer(holder, "it holds no answer code");
    if (code == 0) return GN_API_OK;
    Vector<int> codes(0, 5);
    Vector<string> ids(0, 5), texts(0, 5);
    if (code != -1 || !readRefusal(s, codes, ids, texts))
        return conn.badAnswer(holder, "it holds no readable refusal");
    for (int i = 0; i < codes.size(); ++i) {
        // The two lists may differ in length. With two codes and one identifier, the second
        // message names the step as the caller typed it.
        const string id = i < ids.size() ? ids[i] : string(step);
        const string line = conn.daemonName() + " refused to modify step " + id + " (code " + string(codes[i]) + ").";
        ApiError::daemonMessages(holder, &line, 1);
    }
    // An empty list has no first element whose address could be passed.
    if (texts.size() > 0) ApiError::daemonMessages(holder, &texts[0], texts.size());
    return GN_MODIFY_REFUSED;
}
