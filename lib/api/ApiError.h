#ifndef GANTREL_API_APIERROR_H
#define GANTREL_API_APIERROR_H

// The error holder of the commands' interface. A failure of a query or a request is a GnError
// chain (log/GnError.h) of messages that say what went wrong. A request call puts its failure
// into the holder its caller gives it; a query, which takes none, leaves its failure pending in
// the library until the next call of the interface replaces it.
//
// Lock rule: the pending error is guarded by a lock of its own, held only to swap it.

#include "util/string.h"

class GnError;

// Prints and releases an error: the chain the holder holds, or, when it holds none (or no
// holder is given), the library's pending error of the last query or request. The holder is
// emptied. print non-zero writes every message through dprintfx (always category) on the
// default printer; 0 only releases. Returns the number of messages the error held.
int gn_error(GnError** holder, int print);

class ApiError {
public:
    // A failure of a call: one message "<program>: <text>" (a full stop and a new line are
    // added), into the holder when one is given, else pending. Returns code.
    static int fail(GnError** holder, int code, const string& text);
    // A failure whose message the caller made (a numbered message of the catalogue), taken
    // over into the holder or pending. Returns code.
    static int fail(GnError** holder, int code, GnError* message);
    // Messages a daemon sent back with its answer, one error each, chained behind one another
    // into the holder or pending; nothing for an empty list.
    static void daemonMessages(GnError** holder, const string* texts, int count);
    // Forgets the pending error (each call of the interface starts so).
    static void clearPending();
    // Takes the pending error over (null when there is none).
    static GnError* takePending();
};

#endif
