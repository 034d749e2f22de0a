#include "trans/SubmitJobRequest.h"

#include "model/Element.h"
#include "stream/GnStream.h"

int SubmitJobRequest::writeJob(GnStream& s, Element& job) {
    s.encode();
    return job.route(s) && s.endofrecord(TRUE);
}

int SubmitJobRequest::readJob(GnStream& s, Element*& job, string& error) {
    s.decode();
    GN_Type type = GN_NULL_TYPE, sub = GN_NULL_TYPE;
    if (!route_element_header(s, type, sub)) {
        error = "the request holds no job";
        return 0;
    }
    if (type != GN_CONTEXT || sub != GN_JOB) {
        error = string("the request holds a ") + type_to_string(sub) + " element, not a job";
        return 0;
    }
    s.setPendingHeader(type, sub);
    Element* e = nullptr;
    if (!Element::route_decode(s, e)) {
        error = string("the job does not decode: it is truncated, malformed or longer than ") +
                string(static_cast<long long>(s.maxRecord())) + " bytes";
        return 0;
    }
    job = e;
    return 1;
}

int SubmitJobRequest::drainRecord(GnStream& s, long long limit) {
    // Reads past the record's size limit on purpose: what is read is dropped, not kept.
    char buf[4096];
    long long total = 0;
    while (xdr_opaque(s.xdrs, buf, sizeof buf)) {
        total += static_cast<long long>(sizeof buf);
        if (total > limit) return 0;
    }
    return 1;
}

int SubmitJobRequest::writeReply(GnStream& s, int code, int number, const string& host, const string& message) {
    s.encode();
    int c = code, n = number;
    string text = code == OK ? host : message;
    if (!s.route(c)) return 0;
    if (code == OK && !s.route(n)) return 0;
    return s.route(text) && s.endofrecord(TRUE);
}

int SubmitJobRequest::readReply(GnStream& s, int& code, int& number, string& host, string& message) {
    s.decode();
    if (s.socket() && !s.skiprecord()) return 0;
    int c = 0;
    if (!s.route(c)) return 0;
    if (c == OK) {
        int n = 0;
        string h;
        if (!s.route(n) || !s.route(h)) return 0;
        number = n;
        host = h;
    } else {
        string m;
        if (!s.route(m)) return 0;
        message = m;
    }
    code = c;
    return 1;
}
