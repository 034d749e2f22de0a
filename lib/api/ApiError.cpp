/*
 * Gathers failures as GnError chains, in the caller's holder or, when none was passed, in one
 * pending chain shared by the whole process. The fail calls and daemonMessages append through
 * keep, which hands the error over to the chain; gn_error empties a chain, counts it, prints it on
 * request and deletes it.
 */
#include "api/ApiError.h"

#include <mutex>

#include "log/GnError.h"
#include "log/dprintf.h"

namespace {

std::mutex g_pending_lock;
GnError* g_pending = nullptr;

// Hangs e behind the holder's chain, or behind the pending one.
void keep(GnError** holder, GnError* e) {
    if (holder) {
        *holder = *holder ? (*holder)->append(e) : e;
        return;
    }
    std::lock_guard<std::mutex> hold(g_pending_lock);
    g_pending = g_pending ? g_pending->append(e) : e;
}

}  // namespace

int ApiError::fail(GnError** holder, int code, const string& text) {
    string line = string(dprintf_command()) + ": " + text;
    // "Bad name" becomes "prog: Bad name.", while a text that ends in a full stop gets no second
    // one.
    if (!line.empty() && line[line.length() - 1] != '.') line += ".";
    keep(holder, new GnError(D_ALWAYS, 1, line + "\n"));
    return code;
}

int ApiError::fail(GnError** holder, int code, GnError* message) {
    if (message) keep(holder, message);
    return code;
}

void ApiError::daemonMessages(GnError** holder, const string* texts, int count) {
    for (int i = 0; i < count; ++i) {
        string line = texts[i];
        if (line.empty()) continue;
        if (line[line.length() - 1] != '\n') line += "\n";
        keep(holder, new GnError(D_ALWAYS, 1, line));
    }
}

void ApiError::clearPending() { delete takePending(); }

GnError* ApiError::takePending() {
    std::lock_guard<std::mutex> hold(g_pending_lock);
    GnError* e = g_pending;
    g_pending = nullptr;
    return e;
}

int gn_error(GnError** holder, int print) {
    // A filled holder leaves the pending chain untouched.
    GnError* e = holder && *holder ? *holder : ApiError::takePending();
    if (holder) *holder = nullptr;
    int count = 0;
    for (GnError* m = e; m; m = m->next) ++count;
    if (e && print) e->explain(D_ALWAYS);
    delete e;
    return count;
}
