#ifndef GANTREL_TESTS_ROUNDTRIP_H
#define GANTREL_TESTS_ROUNDTRIP_H

// Sends elements through one memory record: `encodeRecord` writes an element and ends the
// record; `decodeRecord` reads one element back (made from the record's header when `into` is
// null, else decoded into `into`). `roundTrip` does both. `encodeValue` writes any value that
// routes itself; `decodingStream` reads a record back.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "model/Context.h"
#include "stream/GnStream.h"

template <class T>
std::vector<char> encodeValue(T& v) {
    GnStream out(nullptr, false);
    EXPECT_TRUE(v.route(out));
    out.endofrecord(TRUE);
    return out.output();
}

inline std::vector<char> encodeRecord(Element& e) { return encodeValue(e); }

// The stream keeps its own copy of the bytes.
inline std::unique_ptr<GnStream> decodingStream(std::vector<char> bytes) {
    datum d;
    d.data = bytes.data();
    d.len = static_cast<int>(bytes.size());
    return std::make_unique<GnStream>(&d, true);
}

// Null when the record does not decode.
inline Element* decodeRecord(std::vector<char> bytes, Element* into = nullptr) {
    datum d;
    d.data = bytes.data();
    d.len = static_cast<int>(bytes.size());
    GnStream in(&d, true);
    Element* e = into;
    if (!Element::route_decode(in, e)) return nullptr;
    return e;
}

inline Element* roundTrip(Element& e, Element* into = nullptr) { return decodeRecord(encodeRecord(e), into); }

// Gives up a decoded context that nobody took a reference on.
inline void dropContext(Context* c) {
    if (!c) return;
    c->get_ref(nullptr);
    c->rel_ref(nullptr);
}

#endif
