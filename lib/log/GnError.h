#ifndef GANTREL_LOG_GNERROR_H
#define GANTREL_LOG_GNERROR_H

// GnError: a failure that travels back to a command. Errors form a chain through `next`; the
// chain is thrown and caught as `GnError*`, and whoever holds the head deletes it, which deletes
// the whole chain.
//
// Each error carries the category mask it was raised under, a severity (0 informational, 1 an
// error) and its message text, formatted when the error is made: either from the message
// catalogue (set, number, default text and positional arguments, the first of which is the
// program name) or given as plain text.

#include <cstdint>

#include "log/dprintf.h"
#include "util/string.h"

class GnError {
public:
    // Catalogue form: the text is made as dprintfToBuf(text, mask, set, number, deftext, args...).
    template <class... Args>
    GnError(uint64_t mask, int severity, int set, int number, const char* deftext, Args... args)
        : _mask(mask), _severity(severity) {
        dprintfToBuf(_text, mask, set, number, deftext, args...);
    }
    // Plain form: the text as given.
    GnError(uint64_t mask, int severity, const string& text) : _mask(mask), _severity(severity), _text(text) {}

    GnError(const GnError&) = delete;
    GnError& operator=(const GnError&) = delete;
    // Deletes the errors chained behind this one.
    virtual ~GnError();

    uint64_t mask() const { return _mask; }
    int severity() const { return _severity; }
    const string& text() const { return _text; }

    // Hangs `chain` behind the last error of this chain and returns this head. A chain that
    // already belongs to this one, this one included, is not hung again, so no loop forms.
    GnError* append(GnError* chain);

    // Writes every message of the chain through dprintfx under the mask.
    void explain(uint64_t mask);
    // only 0: the whole chain under mask `a`. only 1: just the messages of severity `a`, each
    // written so that the default printer shows it (the command picks that printer: standard
    // output for one severity, standard error for the other).
    void explain(int a, int only);
    // The message texts of the chain, one after the other, in `text`, which is returned.
    string& explain(string& text);

    GnError* next = nullptr;

private:
    uint64_t _mask;
    int _severity;
    string _text;
};

#endif
