#ifndef GANTREL_UTIL_HASHTABLE_H
#define GANTREL_UTIL_HASHTABLE_H

// The chained hash table: a vector of buckets, each bucket a list of node pointers made when the
// bucket is first used, a key's bucket its hash modulo the bucket count. The bucket count steps
// through a fixed table of primes; the table grows to the next prime when an insertion would
// bring the element count to three quarters of the bucket count. Values come out bucket by
// bucket and, inside a bucket, in insertion order.
//
// The table owns its nodes (a copy of each key, the value, the key's hash) and never what a
// pointer value points to. It takes no lock: its owner serialises every use.

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "util/string.h"

// The hash of a key, unsigned 32-bit. Key types beyond these specialise it beside their class.
template <class K>
struct hashfunction;

template <>
struct hashfunction<string> {
    // h = h * 5 + byte over the text's bytes taken as unsigned; the empty text hashes to 0.
    uint32_t operator()(const string& s) const {
        uint32_t h = 0;
        for (size_t i = 0; i < s.size(); i++) h = h * 5u + static_cast<unsigned char>(s.str()[i]);
        return h;
    }
};

template <>
struct hashfunction<int> {
    uint32_t operator()(int v) const { return static_cast<uint32_t>(v); }
};

// The bucket counts every table takes, ascending. Counts above 1073741823 are refused.
struct HashPrimes {
    static constexpr int number = 27;
    static constexpr uint32_t primes[number] = {
        17u,        47u,        113u,        383u,        743u,        1583u,      3191u,
        6113u,      12281u,     24499u,      49019u,      98507u,      190063u,    394981u,
        787333u,    1574393u,   3148697u,    6291431u,    12382907u,   26165849u,  50131667u,
        101131577u, 203007929u, 406572913u,  811482053u,  1624299623u, 3246913403u};
    static constexpr uint32_t largest_usable = 1073741823u;

    // The first prime at or above `wanted`; throws std::bad_alloc when there is none or it is
    // above the usable limit.
    static uint32_t atOrAbove(uint64_t wanted) {
        for (uint32_t p : primes) {
            if (p < wanted) continue;
            if (p > largest_usable) break;
            return p;
        }
        throw std::bad_alloc();
    }
};

template <class K, class V>
class HashNode {
public:
    HashNode(const K& k, const V& v, uint32_t h) : key(k), value(v), hash(h) {}
    K key;
    V value;
    uint32_t hash;  // computed once at insertion, reused at growth
};

template <class K, class V>
class HashBucket : public std::list<HashNode<K, V>*> {};

template <class K, class V, class H = hashfunction<K>, class E = std::equal_to<K>>
class Hashtable {
public:
    typedef HashNode<K, V> node_type;
    typedef HashBucket<K, V> bucket_type;

    // Walks the values bucket by bucket. It stays valid while the table is not changed.
    class iterator {
    public:
        V& operator*() const { return (*pos)->value; }
        V* operator->() const { return &(*pos)->value; }
        const K& key() const { return (*pos)->key; }
        iterator& operator++() {
            ++pos;
            if (pos == table->buckets[bucket]->end()) table->firstFrom(bucket + 1, *this);
            return *this;
        }
        bool atEnd() const { return bucket == table->bucketCount(); }
        bool operator==(const iterator& o) const {
            if (atEnd() || o.atEnd()) return atEnd() == o.atEnd();
            return bucket == o.bucket && *pos == *o.pos;
        }
        bool operator!=(const iterator& o) const { return !(*this == o); }

    private:
        friend class Hashtable;
        typename bucket_type::iterator pos;  // a node of a bucket list, or the end list's end
        uint32_t bucket = 0;
        const Hashtable* table = nullptr;
    };

    explicit Hashtable(uint32_t sizeHint = 19)
        : buckets(HashPrimes::atOrAbove(sizeHint), nullptr), count(0), max_load_factor(0.75f) {
        threshold = thresholdFor(bucketCount());
        buckets.back() = new bucket_type;
        end_list = buckets.back();
    }
    Hashtable(const Hashtable&) = delete;
    Hashtable& operator=(const Hashtable&) = delete;

    ~Hashtable() {
        clear();
        for (bucket_type*& b : buckets) {
            delete b;
            b = nullptr;
        }
    }

    // Inserts, or replaces the value of a present key (the stored key and hash stay). Growth is
    // decided first, so a replacement can grow the table too.
    void insert(const K& key, const V& value) {
        resize(count + 1);
        uint32_t h = H()(key);
        bucket_type*& slot = buckets[h % bucketCount()];
        if (slot == nullptr) slot = new bucket_type;
        for (node_type* n : *slot) {
            if (E()(n->key, key)) {
                n->value = value;
                return;
            }
        }
        std::unique_ptr<node_type> node(new node_type(key, value, h));
        slot->push_back(node.get());
        node.release();
        count++;
    }

    // Grows to the next prime when n reaches the threshold. Nodes move with their stored hash;
    // keys and values are not touched. A growth that fails leaves the table as it was.
    void resize(uint32_t n) {
        if (threshold > n) return;
        uint32_t newCount = HashPrimes::atOrAbove(static_cast<uint64_t>(bucketCount()) + 1);
        std::vector<bucket_type*> grown(newCount, nullptr);
        try {
            for (bucket_type* b : buckets) {
                if (b == nullptr) continue;
                for (node_type* node : *b) {
                    bucket_type*& to = grown[node->hash % newCount];
                    if (to == nullptr) to = new bucket_type;
                }
            }
            if (grown.back() == nullptr) grown.back() = new bucket_type;
        } catch (...) {
            for (bucket_type* b : grown) delete b;
            throw;
        }
        // Every list exists now; splicing moves the nodes without allocating.
        for (bucket_type* b : buckets) {
            if (b == nullptr) continue;
            while (!b->empty()) {
                bucket_type* to = grown[b->front()->hash % newCount];
                to->splice(to->end(), *b, b->begin());
            }
            delete b;
        }
        buckets.swap(grown);
        threshold = thresholdFor(newCount);
        end_list = buckets.back();
    }

    // The stored value of the first equal key, or null.
    V* find(const K& key) {
        node_type* n = findNode(key);
        return n ? &n->value : nullptr;
    }
    const V* find(const K& key) const {
        node_type* n = findNode(key);
        return n ? &n->value : nullptr;
    }

    // Deletes the node of the first equal key; nothing when absent. Never shrinks.
    void remove(const K& key) {
        bucket_type* b = buckets[H()(key) % bucketCount()];
        if (b == nullptr) return;
        for (auto it = b->begin(); it != b->end(); ++it) {
            if (E()((*it)->key, key)) {
                delete *it;
                b->erase(it);
                count--;
                return;
            }
        }
    }

    // Deletes every node (values that are pointers are not deleted); the bucket lists stay.
    void clear() {
        for (bucket_type* b : buckets) {
            if (b == nullptr) continue;
            for (node_type* n : *b) delete n;
            b->clear();
        }
        count = 0;
    }

    // Exchanges the whole state with another table: buckets, count, load factor and threshold.
    void swap(Hashtable& o) noexcept {
        buckets.swap(o.buckets);
        std::swap(count, o.count);
        std::swap(max_load_factor, o.max_load_factor);
        std::swap(threshold, o.threshold);
        std::swap(end_list, o.end_list);
    }

    iterator begin() const {
        iterator it;
        it.table = this;
        firstFrom(0, it);
        return it;
    }
    iterator end() const {
        iterator it;
        it.table = this;
        it.bucket = bucketCount();
        it.pos = end_list->end();
        return it;
    }

    uint32_t size() const { return count; }
    uint32_t bucketCount() const { return static_cast<uint32_t>(buckets.size()); }
    uint32_t growthThreshold() const { return threshold; }
    // The bucket a key lives in.
    uint32_t bucketOf(const K& key) const { return H()(key) % bucketCount(); }

private:
    std::vector<bucket_type*> buckets;  // null until a list is needed there; the last always exists
    uint32_t count;
    float max_load_factor;
    uint32_t threshold;  // trunc(bucket count x load factor)
    bucket_type* end_list;

    uint32_t thresholdFor(uint32_t bucketsNow) const {
        long double t = static_cast<long double>(static_cast<uint64_t>(bucketsNow)) * max_load_factor;
        return static_cast<uint32_t>(static_cast<uint64_t>(t));
    }

    node_type* findNode(const K& key) const {
        bucket_type* b = buckets[H()(key) % bucketCount()];
        if (b == nullptr) return nullptr;
        for (node_type* n : *b)
            if (E()(n->key, key)) return n;
        return nullptr;
    }

    // Places the iterator on the first node of the first non-empty bucket at or after `from`,
    // or at the end.
    void firstFrom(uint32_t from, iterator& it) const {
        for (uint32_t i = from; i < bucketCount(); i++) {
            if (buckets[i] != nullptr && !buckets[i]->empty()) {
                it.bucket = i;
                it.pos = buckets[i]->begin();
                return;
            }
        }
        it.bucket = bucketCount();
        it.pos = end_list->end();
    }
};

#endif
