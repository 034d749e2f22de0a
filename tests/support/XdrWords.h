#ifndef GANTREL_TESTS_XDRWORDS_H
#define GANTREL_TESTS_XDRWORDS_H

// Streams as lists of XDR words: what an encoder wrote into one memory record, and a memory
// record to decode made from words. Expected layouts are written with Words.

#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "stream/GnStream.h"

// A list of XDR words built piece by piece.
struct Words {
    std::vector<uint32_t> w;
    Words& i(int64_t v) {
        w.push_back(static_cast<uint32_t>(v));
        return *this;
    }
    // An integer element: type code 29, then the value.
    Words& el(int v) { return i(29).i(v); }
    // An XDR string: length, then the bytes padded to a whole word.
    Words& str(const char* text) {
        size_t n = std::strlen(text);
        i(static_cast<int64_t>(n));
        for (size_t k = 0; k < n; k += 4) {
            unsigned char b[4] = {0, 0, 0, 0};
            for (size_t j = 0; j < 4 && k + j < n; ++j) b[j] = static_cast<unsigned char>(text[k + j]);
            w.push_back((uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3]);
        }
        return *this;
    }
    // A string element: type code 55, then the string.
    Words& strEl(const char* text) { return i(55).str(text); }
    Words& add(const Words& o) {
        w.insert(w.end(), o.w.begin(), o.w.end());
        return *this;
    }
};

// The words of the records in bytes as a memory stream wrote them, without their marks. A
// record longer than the stream's buffer is written as several fragments, each behind its own
// mark: the words of all of them follow one another.
inline std::vector<uint32_t> recordWords(const std::vector<char>& bytes) {
    std::vector<uint32_t> words;
    for (size_t at = 0; at + 4 <= bytes.size();) {
        uint32_t mark;
        std::memcpy(&mark, bytes.data() + at, 4);
        const size_t len = ntohl(mark) & 0x7fffffffu;
        at += 4;
        for (size_t k = 0; k + 4 <= len && at + k + 4 <= bytes.size(); k += 4) {
            uint32_t v;
            std::memcpy(&v, bytes.data() + at + k, 4);
            words.push_back(ntohl(v));
        }
        at += len;
    }
    return words;
}

// The words that fn writes into one record of a memory stream; *rc gets fn's result.
inline std::vector<uint32_t> encodedWords(const std::function<int(GnStream&)>& fn, int* rc = nullptr) {
    GnStream out(nullptr, false);
    int r = fn(out);
    if (rc) *rc = r;
    out.endofrecord(TRUE);
    return recordWords(out.output());
}

// A decoding memory stream over one record holding the words.
inline std::unique_ptr<GnStream> decodingStream(const std::vector<uint32_t>& words) {
    std::vector<char> raw(4 + 4 * words.size());
    uint32_t mark = htonl(0x80000000u | static_cast<uint32_t>(4 * words.size()));
    std::memcpy(raw.data(), &mark, 4);
    for (size_t k = 0; k < words.size(); ++k) {
        uint32_t v = htonl(words[k]);
        std::memcpy(raw.data() + 4 + 4 * k, &v, 4);
    }
    datum d;
    d.data = raw.data();
    d.len = static_cast<int>(raw.size());
    return std::make_unique<GnStream>(&d, true);
}

#endif
