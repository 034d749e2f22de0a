#ifndef GANTREL_PEERS_PEERCONTROLS_H
#define GANTREL_PEERS_PEERCONTROLS_H

// PeerControls: the test controls of a stand-in daemon, the value of its own keyword
// (<D>_TEST_CONTROLS) as blank-separated words. Off by default: an empty value is none.
//
//   version=N           the protocol version the daemon announces (else the current one)
//   retry=MS            the wait before a failed request to the central manager is retried
//   answer[ID]=HOW      how the daemon answers the central manager's order ID:
//                         built      as the daemon builds the answer (what no control gives)
//                         none       not at all (the order is read and takes its effect)
//                         int:N      the integer N in place of the answer
//                         late:MS    as built, MS milliseconds later
//   after[ID]=REQ       once order ID is answered, the daemon sends its request REQ
//   NAME=VALUE          a control of the daemon's own (the names it lists when parsing)
//
// IDs, N, MS and REQ are decimal integers (N may be negative, MS and REQ are not).

#include <map>
#include <vector>

#include "util/string.h"

class PeerControls {
public:
    enum AnswerKind { AS_BUILT = 0, NONE = 1, INTEGER = 2, LATE = 3 };
    struct Answer {
        AnswerKind kind = AS_BUILT;
        int value = 0;  // INTEGER: the integer; LATE: the delay in milliseconds
    };

    // Parses a keyword's value. `own` lists the names of the daemon's own controls (null
    // ends it). Each word that is not a control goes to `bad` (blank-separated) and is not
    // taken; the others are.
    static PeerControls parse(const string& text, const char* const* own, string& bad);

    bool empty() const { return text_.empty(); }
    // The words that were taken, in order.
    const string& text() const { return text_; }
    // 0 when no version is given.
    int version() const { return version_; }
    // -1 when no retry delay is given.
    int retryMs() const { return retry_ms_; }
    Answer answer(int order) const;
    // The request to send after answering the order; 0 for none.
    int after(int order) const;
    // A control of the daemon's own: whether it is given, its text, and its value read as a
    // comma-separated list of integers (words that are no integer are left out).
    bool has(const char* name) const;
    string value(const char* name) const;
    std::vector<int> numbers(const char* name) const;

private:
    string text_;
    int version_ = 0;
    int retry_ms_ = -1;
    std::map<int, Answer> answers_;
    std::map<int, int> after_;
    std::map<std::string, string> own_;
};

#endif
