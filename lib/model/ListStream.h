#ifndef GANTREL_MODEL_LISTSTREAM_H
#define GANTREL_MODEL_LISTSTREAM_H

// Pieces shared by the stream forms of the context list and the attributed list: their own
// field entries, the header flags, keys, end markers, the disposal of decoded objects that no
// list took, and the signature labels that name an instance's element types.

#include <initializer_list>
#include <utility>

#include "model/Context.h"
#include "stream/GnStream.h"
#include "util/PeerVersion.h"
#include "util/string.h"

// A field entry of the list's own: the id as an XDR int, then (only when that succeeded) an
// integer element holding value. Non-zero when both were written.
int routeListIntEntry(GnStream& s, GN_Specification id, int value);

// The entry the list fetches for itself (Context::route_variable), with its routing line on
// success and the numbered failure message otherwise; `fn` names the encoder in both.
int routeListOwnEntry(Context& list, GnStream& s, GN_Specification id, const char* fn);

// A flag as a sender writes it under a stream override: 2 sends the list's own value (raw),
// any other value v sends 1 for v non-zero and 0 for v 0.
inline int listHeaderFlag(int override, int own) { return override == 2 ? own : (override != 0 ? 1 : 0); }

// Routes a new string element holding the end-marker text.
int routeListEndMarker(GnStream& s, const char* text);
// True when a received key is a string element holding the end-marker text.
bool isListEndMarker(Element* key, const char* text);

// Routes the key an object makes of itself, then deallocates the key; 0 when the object gives
// no key or the route fails.
int routeListKey(GnStream& s, Element* key);

// Reads one value element and takes its integer; 0 when nothing was read or it holds no
// integer (the value is deallocated either way).
int readListInt(GnStream& s, int& value);

// Runs body(saved override) with the stream's locate override set to 2, so that lists nested
// inside the elements send their own locate flags; the override is put back afterwards.
template <class F>
int withOwnLocateFlags(GnStream& s, F&& body) {
    const int saved = s._locate_override;
    s._locate_override = 2;
    int rc = body(saved);
    s._locate_override = saved;
    return rc;
}

// Reads one header word of a fast form. A header that cannot be read leaves the stream's
// update mode at 1 (update and append).
inline int readListHeaderWord(GnStream& s, int& v) {
    if (s.route(v)) return 1;
    s._list_update_mode = 1;
    return 0;
}

// Gets rid of a decoded object that no list took. A context is deleted unless its own decode
// handed a reference to another holder; any other element is deallocated.
void disposeUnlinked(Element* e);
// disposeUnlinked for a decoded element that only carried a value (a list's key, a header
// word): a value element's own block is given back to the record's decode budget.
void disposeCarrier(GnStream& s, Element* e);

// The entries of a list, each begun by a key. They run to the end marker; with `counted` (the
// fast form from a sender below version 200) a count comes first and that many entries follow,
// though the marker still ends them early. `entry(key)` reads the rest of one entry and gives
// 0 on failure. Non-zero when all were read.
// With `min_entry_bytes` above 0, a count that the rest of the record cannot hold at that many
// bytes an entry fails the decode before any entry is read.
template <class F>
int decodeListEntries(GnStream& s, const char* marker, bool counted, F&& entry, int64_t min_entry_bytes = 0) {
    int count = 0;
    if (counted) {
        if (!s.route(count)) return 0;
        if (count < 1) return 1;
        if (min_entry_bytes > 0 && count > s.remaining() / min_entry_bytes) return 0;
    }
    for (int read = 0;;) {
        Element* key = nullptr;
        if (!Element::route_decode(s, key)) return 0;
        if (isListEndMarker(key, marker)) {
            disposeCarrier(s, key);
            return 1;
        }
        int rc = entry(*key);
        // A key may be a context: it goes by its reference count like any unlinked object.
        disposeCarrier(s, key);
        if (!rc) return 0;
        if (counted && ++read == count) return 1;
    }
}

// "<signature> [with Object = GnMCluster, Attribute = Status]": the label that reference
// traces and messages carry for a template instance.
string templateLabel(const char* signature, std::initializer_list<std::pair<const char*, const char*>> args);

// The labels of one template instance, made once: table[i] is templateLabel(signatures[i], args).
template <int N>
class LabelTable {
public:
    LabelTable(const char* const (&signatures)[N], std::initializer_list<std::pair<const char*, const char*>> args) {
        for (int i = 0; i < N; ++i) texts_[i] = templateLabel(signatures[i], args);
    }
    const char* operator[](int i) const { return texts_[i].c_str(); }

private:
    string texts_[N];
};

// The name of the type T as the compiler writes it ("GnMCluster", "{anonymous}::Probe").
string templateArgumentName(const char* prettyFunction);
template <class T>
const char* typeNameOf() {
    static const string name = templateArgumentName(__PRETTY_FUNCTION__);
    return name.c_str();
}

#endif
