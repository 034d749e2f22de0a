#ifndef GANTREL_UTIL_BTREEMANAGER_H
#define GANTREL_UTIL_BTREEMANAGER_H

// The locked ordered index: a B-tree of element pointers, one reader/writer lock and one search
// path whose path list the writers share.
//
// The named operations (enqueue, dequeue, find, find_r, scan) take and release the lock
// themselves, without logging it. The do_ operations take no lock: the owner holds the lock,
// logs it under the tree's name and calls them, or walks the tree with path.locate_first and
// path.locate_next. The shared path list (path.list) is for holders of the write lock; a reader
// under the read lock uses a path list of its own.
//
// The tree holds one reference on every element it keeps (taken on insertion, given back on
// removal) and a successful find hands the caller one more. Element types that are not
// reference counted say so with BTreeElementRefs (below). References are taken and given back
// with a null label.
//
// Per-instance rules, given by specialisations that the element's own header provides:
//  - BTreeElementRefs<T>: whether T is counted;
//  - BTreeGetRule<T, K>: do_get's rule, for instances that offer do_get;
//  - BTreeScanLine<T, K>: the line a scan without a visitor writes, for instances that scan.

#include <signal.h>
#include <unistd.h>

#include <type_traits>

#include "log/dprintf.h"
#include "log/gnexcept.h"
#include "thread/Semaphore.h"
#include "util/BTree.h"
#include "util/SimpleVector.h"
#include "util/string.h"

// Counted elements: get_ref(label) and rel_ref(label) change the count; a release to 0 deletes
// the element.
template <class T>
struct BTreeCounted {
    static constexpr bool counted = true;
    static void take(T* e) { e->get_ref(nullptr); }
    static void release(T* e) { e->rel_ref(nullptr); }
};

// Elements that no tree counts: finding or keeping one takes nothing.
template <class T>
struct BTreeUncounted {
    static constexpr bool counted = false;
    static void take(T*) {}
    static void release(T*) {}
};

// Every element type is counted unless its header says otherwise:
//   template <> struct BTreeElementRefs<ClassRec> : BTreeUncounted<ClassRec> {};
template <class T>
struct BTreeElementRefs : BTreeCounted<T> {};

// do_get's two rules.
enum BTreeGetKind {
    BTREE_GET_MUST_EXIST = 1,  // absent: the process stops
    BTREE_GET_MAKE = 2         // absent: made by the rule's make(key) and kept without a reference
};

// An instance that offers do_get specialises this with
//   static constexpr BTreeGetKind kind;
//   static constexpr const char* type_name;      // the element type in the fatal messages
//   static const char* key_text(K* key);         // the key in the fatal messages
//   static T* make(K* key);                      // BTREE_GET_MAKE only; null when out of storage
template <class T, class K>
struct BTreeGetRule;

// An instance that scans specialises this with static void print(T* element), the line a scan
// without a visitor writes for each element.
template <class T, class K>
struct BTreeScanLine;

// The fatal stops of do_get.
[[noreturn]] inline void btree_get_absent(const char* type_name, const char* key) {
    string msg;
    dprintfToBuf(msg, D_ALWAYS, "Invalid use of get function for %s %s", type_name, key ? key : "");
    dprintfx(D_ALWAYS, "%s.\n", msg.c_str());
    kill(getpid(), SIGBUS);
    _gnexcept_File = "lib/util/BTreeManager";
    _gnexcept_Line = 270;
    _gnexcept_Exit = 1;
    gnexcept("%s", msg.c_str());
}

[[noreturn]] inline void btree_get_no_storage(const char* type_name, const char* key) {
    _gnexcept_File = "lib/util/BTreeManager";
    _gnexcept_Line = 270;
    _gnexcept_Exit = 1;
    gnexcept("No storage for creation of %s %s", type_name, key ? key : "");
}

template <class T, class K>
class BTreeManager {
public:
    typedef int (*compare_t)(void*, void*);
    typedef void (*visitor_t)(T*, void*, void*);
    typedef SimpleVector<BT_Path::PList> PathList;
    typedef BTreeElementRefs<T> Refs;

    explicit BTreeManager(compare_t compare)
        : lock(1, 0, Semaphore::DEFAULT), path(&tree), tree(64, -1, 0, 0, 0, 0, 32, 32, compare) {}
    // Drops the tree without giving back the references it holds: owners empty their trees
    // first where they need to.
    ~BTreeManager() = default;
    BTreeManager(const BTreeManager&) = delete;
    BTreeManager& operator=(const BTreeManager&) = delete;

    int count() const { return tree.count(); }

    // 1 when inserted (the tree takes a reference), 0 when an element of an equal key is
    // present. A null key searches with the element itself (trees keyed by the element).
    int do_enqueue(PathList& pl, T* element, K* key) {
        void* search = key;
        if constexpr (std::is_same_v<T, K>) {
            if (!search) search = element;
        } else {
            GN_ASSERT(key != nullptr);
        }
        if (path.locate_value(pl, search)) return 0;
        if (!path.insert_element(pl, element)) return 0;
        Refs::take(element);
        return 1;
    }
    int do_enqueue(T* element, K* key) { return do_enqueue(path.list, element, key); }

    // 1 when removed (the tree's reference is given back, which may delete the element), 0
    // when absent.
    int do_dequeue(PathList& pl, K* key) {
        if (!path.locate_value(pl, key)) return 0;
        T* element = static_cast<T*>(path.delete_element(pl));
        if (!element) return 0;
        Refs::release(element);
        return 1;
    }
    int do_dequeue(K* key) { return do_dequeue(path.list, key); }

    // The element with one more reference for the caller, or null.
    T* do_find(PathList& pl, K* key) {
        T* element = static_cast<T*>(path.locate_value(pl, key));
        if (element) Refs::take(element);
        return element;
    }
    T* do_find(K* key) { return do_find(path.list, key); }

    // Visits every element in key order; without a visitor writes the instance's line for each.
    // A visitor that moves the same path list leaves it at the element it was given.
    void do_scan(PathList& pl, visitor_t visitor, void* a, void* b) {
        for (T* e = static_cast<T*>(path.locate_first(pl)); e; e = static_cast<T*>(path.locate_next(pl))) {
            if (visitor) visitor(e, a, b);
            else BTreeScanLine<T, K>::print(e);
        }
    }
    void do_scan(visitor_t visitor, void* a, void* b) { do_scan(path.list, visitor, a, b); }

    // The element of the key by the instance's rule: present, or the process stops; or present
    // or made now.
    T* do_get(PathList& pl, K* key) {
        typedef BTreeGetRule<T, K> Rule;
        T* element = static_cast<T*>(path.locate_value(pl, key));
        if constexpr (Rule::kind == BTREE_GET_MUST_EXIST) {
            if (!element) btree_get_absent(Rule::type_name, Rule::key_text(key));
            Refs::take(element);
            return element;
        } else {
            static_assert(Rule::kind == BTREE_GET_MAKE, "unknown do_get rule");
            static_assert(!Refs::counted, "a made element is kept without a reference");
            if (element) return element;
            element = Rule::make(key);
            if (!element) btree_get_no_storage(Rule::type_name, Rule::key_text(key));
            // Making it may have moved this path list or added other elements (lookups of other
            // keys on the same tree): search again so that it goes in at its own place.
            T* present = static_cast<T*>(path.locate_value(pl, key));
            GN_ASSERT(present == nullptr);
            if (!path.insert_element(pl, element)) btree_get_no_storage(Rule::type_name, Rule::key_text(key));
            return element;
        }
    }
    T* do_get(K* key) { return do_get(path.list, key); }

    int enqueue(T* element, K* key) {
        Hold h(lock, true);
        return do_enqueue(path.list, element, key);
    }
    int dequeue(K* key) {
        Hold h(lock, true);
        return do_dequeue(path.list, key);
    }
    // The shared path list is written by the search, so this takes the write lock.
    T* find(K* key) {
        Hold h(lock, true);
        return do_find(path.list, key);
    }
    T* find(PathList& pl, K* key) {
        Hold h(lock, false);
        return do_find(pl, key);
    }
    // For many threads at once: a path list of its own under the read lock.
    T* find_r(K* key) {
        PathList own(0, 5);
        T* element;
        {
            Hold h(lock, false);
            element = do_find(own, key);
        }
        own.clear();
        return element;
    }
    void scan(visitor_t visitor, void* a, void* b) {
        Hold h(lock, true);
        do_scan(path.list, visitor, a, b);
    }
    void scan(PathList& pl, visitor_t visitor, void* a, void* b) {
        Hold h(lock, false);
        do_scan(pl, visitor, a, b);
    }

    // Destroyed in the reverse order: the tree, then the path (its lock object, then its
    // list), then the lock.
    Semaphore lock;
    BTreePath<T, K> path;
    BTree tree;

private:
    // The manager's own operations hold the lock unlogged.
    typedef SemaphoreHold Hold;
};

#endif
