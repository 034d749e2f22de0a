/*
 * Carries the checkpoint request and its answer over a stream, refusing texts above the limit on
 * the request's step id and on the answer's text.
 */
#include "trans/CkptRequest.h"

#include "stream/GnStream.h"

namespace {

// A text of at most CkptRequest::kMaxText bytes.
int routeText(GnStream& s, string& text) {
    if (!s.route(text)) return 0;
    return text.length() <= CkptRequest::kMaxText ? 1 : 0;
}

}  // namespace

int CkptRequest::route(GnStream& s) {
    // The integers pass through locals, so a failed decode leaves those members unchanged; step_id
    // is routed in place and may already have changed.
    int v = version, k = kind, w = wait, f = fifth;
    if (!s.route(v) || !routeText(s, step_id) || !s.route(k) || !s.route(w) || !s.route(f)) return 0;
    version = v;
    kind = k;
    wait = w;
    fifth = f;
    return 1;
}

int CkptRequest::writeAnswer(GnStream& s, int code, int completion_code, const string& text) {
    string t = text;
    s.encode();
    return s.route(code) && s.route(completion_code) && s.route(t) && s.endofrecord(TRUE);
}

int CkptRequest::readAnswer(GnStream& s, int& code, int& completion_code, string& text) {
    int c = 0, cc = 0;
    string t;
    // The direction is not set here: the caller must have the stream decoding already. The outputs
    // are assigned only after all three values arrive.
    if (!s.route(c) || !s.route(cc) || !routeText(s, t)) return 0;
    code = c;
    completion_code = cc;
    text = t;
    return 1;
}
