/*
 * Fetches the torus machine from the central manager and hands it out as a single MhMachine.
 * getObjs and nextObj narrow what the base query returns, while readAnswer decodes the two
 * records: the integer first, then the picture, which is built by a class the context factory
 * finds registered. A failed step ends the decode at once, so a machine reaches keep() with its
 * picture fully read.
 */
#include "api/GnQueryMeshara.h"

#include "api/ApiCodes.h"
#include "api/ApiConnection.h"
#include "api/ApiError.h"
#include "model/Context.h"
#include "stream/GnStream.h"
#include "torus/MhMachine.h"

namespace {
const char* const kLabel = "GnQueryMeshara answer";
}  // namespace

GnQueryMeshara::GnQueryMeshara() : GnQuery(COMMAND, GN_MH_MACHINE) {
    // The picture's elements are made through the context factory; this keeps the torus
    // classes' makers (and their registration) in every program that asks.
    MhMachine::form();
}

MhMachine* GnQueryMeshara::getObjs(int daemon, const char* host, int* count, int* err) {
    return dynamic_cast<MhMachine*>(GnQuery::getObjs(daemon, host, count, err));
}

MhMachine* GnQueryMeshara::nextObj() { return dynamic_cast<MhMachine*>(GnQuery::nextObj()); }

int GnQueryMeshara::readAnswer(ApiConnection& conn) {
    GnStream& s = *conn.stream();
    int code = 0;
    if (!s.route(code)) return conn.badAnswer(nullptr, "it holds no return code");
    if (code < 0)
        return ApiError::fail(nullptr, code,
                              conn.daemonName() + " on " + conn.where() + " refused the query (code " + string(code) +
                                  ")");
    if (code == 0) return GN_API_NONE;
    if (code != 1) return conn.badAnswer(nullptr, "its return code " + string(code) + " is neither 0 nor 1");
    // The picture follows in a record of its own.
    if (!s.skiprecord()) return conn.badAnswer(nullptr, "the record of its machine is missing");
    auto* machine = dynamic_cast<MhMachine*>(Context::allocate_context(GN_MH_MACHINE));
    if (!machine) return conn.badAnswer(nullptr, "no class is registered for its machine");
    // This reference spans the decode and is released on both ways out. On success the release has
    // to follow keep(), so the machine is handed over while still referenced here.
    machine->get_ref(kLabel);
    if (!machine->routeFastPath(s)) {
        machine->rel_ref(kLabel);
        return conn.badAnswer(nullptr,
                              "its machine is truncated, or holds an element of an unknown type or a count or length "
                              "that it cannot hold");
    }
    keep(machine);
    machine->rel_ref(kLabel);
    return GN_API_OK;
}
