/*
 * Packs a growable bit set into 32-bit words and keeps its size in bits beside them. Operations
 * that can leave ones past the size, such as shrinking, filling or complementing, end in trimTail,
 * because ones, isEmpty, findLastOne and equality read whole words without masking. The free
 * operators copy their left operand and apply the member form to the copy.
 */
#include "util/BitVector.h"

#include <bit>

namespace {
// Widened to 64 bits because adding 31 to a size near the int maximum would overflow; 33 bits give
// 64 / 32 = 2 words.
size_t wordsFor(int bits) { return static_cast<size_t>((static_cast<int64_t>(bits) + 31) / 32); }
}  // namespace

BitVector::BitVector(int size, int value) : size_(size > 0 ? size : 0), words_(wordsFor(size_), 0) {
    if (value) reset(value);
}

void BitVector::trimTail() {
    // For size 35 the mask is (1 << 3) - 1 = 7, which keeps bits 32-34. A multiple of 32 fills its
    // last word, so nothing is trimmed.
    if (size_ % 32 && !words_.empty()) words_.back() &= (1u << (size_ % 32)) - 1u;
}

void BitVector::setSizeAndWords(int size, const std::vector<uint32_t>& words) {
    size_ = size;
    words_.assign(words.begin(), words.end());
    words_.resize(wordsFor(size_), 0);
    trimTail();
}

void BitVector::resize(int n) {
    if (n < 0) n = 0;
    size_ = n;
    words_.resize(wordsFor(n), 0);
    trimTail();
}

void BitVector::set(int i) {
    if (i < 0) return;
    if (i >= size_) resize(i + 1);
    words_[static_cast<size_t>(i) / 32] |= 1u << (i % 32);
}

void BitVector::clear(int i) {
    if (i < 0 || i >= size_) return;
    words_[static_cast<size_t>(i) / 32] &= ~(1u << (i % 32));
}

bool BitVector::test(int i) const {
    if (i < 0 || i >= size_) return false;
    return (words_[static_cast<size_t>(i) / 32] >> (i % 32)) & 1u;
}

void BitVector::reset(int value) {
    for (uint32_t& w : words_) w = value ? ~0u : 0u;
    trimTail();
}

int BitVector::ones() const {
    int n = 0;
    for (uint32_t w : words_) n += std::popcount(w);
    return n;
}

bool BitVector::isEmpty() const {
    for (uint32_t w : words_)
        if (w) return false;
    return true;
}

int BitVector::findLastOne() const {
    // The test comes before the decrement, so the unsigned index stops at 0 without wrapping. If
    // word 1 is 5, it has 29 leading zeros and the answer is 32 + 31 - 29 = 34.
    for (size_t k = words_.size(); k-- > 0;)
        if (words_[k]) return static_cast<int>(k * 32 + 31 - static_cast<size_t>(std::countl_zero(words_[k])));
    return -1;
}

BitVector& BitVector::operator|=(const BitVector& o) {
    // Growing first gives each word of the other operand a counterpart here.
    if (o.size_ > size_) resize(o.size_);
    for (size_t k = 0; k < o.words_.size(); k++) words_[k] |= o.words_[k];
    return *this;
}

BitVector& BitVector::operator&=(const BitVector& o) {
    if (o.size_ > size_) resize(o.size_);
    for (size_t k = 0; k < words_.size(); k++) words_[k] &= k < o.words_.size() ? o.words_[k] : 0u;
    return *this;
}

void BitVector::complement() {
    for (uint32_t& w : words_) w = ~w;
    trimTail();
}

string BitVector::output_vector() const {
    std::string s(static_cast<size_t>(size_), '0');
    for (int i = 0; i < size_; i++)
        if (test(i)) s[static_cast<size_t>(i)] = '1';
    return string(std::move(s));
}

BitVector::operator string() const {
    string out;
    int i = 0;
    while (i < size_) {
        if (!test(i)) {
            i++;
            continue;
        }
        int run = i;
        while (run + 1 < size_ && test(run + 1)) run++;
        if (!out.empty()) out += ",";
        out += string(i);
        if (run > i) {
            out += "-";
            out += string(run);
        }
        i = run + 1;
    }
    return out;
}

BitVector operator|(const BitVector& a, const BitVector& b) {
    BitVector r(a);
    r |= b;
    return r;
}

BitVector operator&(const BitVector& a, const BitVector& b) {
    BitVector r(a);
    r &= b;
    return r;
}

BitVector operator~(const BitVector& a) {
    BitVector r(a);
    r.complement();
    return r;
}
