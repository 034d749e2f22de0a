#ifndef GANTREL_UTIL_BTREE_H
#define GANTREL_UTIL_BTREE_H

// The ordered index of element pointers and its search paths.
//
// `BTree` keeps void* elements in ascending order of a compare function called as
// compare(stored element, search key): negative when the stored element sorts before the key,
// 0 when it matches, positive when it sorts after. The tree never looks inside, copies or
// deletes its elements.
//
// It is a B-tree: a node holds at most `max_fill` elements, every node but the root holds at
// least `min_leaf` (a leaf) or `min_inner` (an inner node) elements, and all leaves lie at the
// same depth, so a search reads one node per level. Every inner node also keeps the number of
// elements under each of its children, which gives each element a rank: its index in key
// order.
//
// A search path (`BT_Path`) records one descent through the tree in a path list that the
// caller owns, a SimpleVector<BT_Path::PList>. The first record of a list says where the list
// stands; the others are the nodes of the descent, root first. Where a list stands:
//  - after locate_value finds an element, or locate_first / locate_next return one: at that
//    element;
//  - after locate_value finds nothing: at the gap where the key belongs; insert_element puts
//    the new element there, and locate_next gives the first element after the key;
//  - after insert_element: at the new element;
//  - after delete_element: at the gap that the element left, so that locate_next gives the
//    element that followed it (a walk may remove elements as it goes);
//  - after locate_next has passed the last element: at the end; it keeps giving null.
// A search and the insertion or removal that follows it must use the same list. Each list
// holds a position of its own, and searches and walks read the tree without writing to it, so
// readers with lists of their own may work on one tree at the same time. A list also records
// the tree's change count: when the tree was changed through some other list since, the list
// takes its position up again by rank, never through nodes that may be gone.
//
// Neither the tree nor its paths take locks: the owner serialises writers against everyone.

#include <cstdint>

#include "thread/Semaphore.h"
#include "util/SimpleVector.h"

struct BTreeNode;

class BTree {
public:
    typedef int (*compare_t)(void*, void*);

    // The values, in the order of the tree's fields: the most elements of a node, the depth
    // (-1: no nodes), the element count, the leaf and inner node counts, the change count, the
    // fewest elements of a leaf and of an inner node other than the root. The second to the
    // fifth describe the empty tree that is being made; the fewest elements of a node are 1 to
    // half the most. Manager trees are made with 64, -1, 0, 0, 0, 0, 32, 32, plain trees with
    // 32, -1, 0, 0, 0, 0, 16, 16.
    BTree(int max_fill, int depth, int count, int leaves, int inner_nodes, int changes, int min_leaf, int min_inner,
          compare_t compare);
    // The same with no nodes and no changes: (max_fill, depth, count, min_leaf, min_inner).
    BTree(int max_fill, int depth, int count, int min_leaf, int min_inner, compare_t compare);
    // Frees the nodes; the elements are the owner's.
    ~BTree();
    BTree(const BTree&) = delete;
    BTree& operator=(const BTree&) = delete;

    int count() const { return count_; }
    int depth() const { return depth_; }
    int leaves() const { return leaves_; }
    int inner_nodes() const { return inner_; }
    int max_fill() const { return max_fill_; }
    uint64_t changes() const { return changes_; }
    compare_t compare() const { return compare_; }

    // Checks the shape: fill of every node, leaves at one depth, the subtree counts, the element
    // and node counts. 1 when all hold, else 0. Order is the compare function's business and
    // cannot be checked without keys.
    int verify() const;

private:
    friend class BT_Path;

    BTreeNode* newNode(bool leaf);
    void freeNode(BTreeNode* x);
    void freeTree(BTreeNode* x);
    int verifyNode(const BTreeNode* x, int level, bool root, long long& total, int& leaves, int& inner) const;

    int32_t max_fill_;
    int32_t depth_;
    int32_t count_;
    int32_t leaves_;
    int32_t inner_;
    uint64_t changes_;
    int32_t min_leaf_;
    int32_t min_inner_;
    compare_t compare_;
    BTreeNode* root_ = nullptr;
};

class BT_Path {
public:
    // One record of a path list. The list's first record says where it stands: node is the
    // tree, slot one of the states below, rank the rank of the element or gap, stamp the tree's
    // change count when the node records were made (kNoRecords: they must be made again). The
    // other records are (node, slot in that node), from the root down.
    struct PList {
        void* node;
        int32_t slot;
        int32_t rank;
        uint64_t stamp;
    };
    enum { AT_NOTHING = 0, AT_ELEMENT = 1, AT_GAP = 2 };
    static constexpr uint64_t kNoRecords = ~static_cast<uint64_t>(0);

    explicit BT_Path(BTree* tree) : position(-1), tree_(tree) {}

    // Finds the element that compares 0 with key (with the tree's compare function when
    // compare is null); the list stands at it, or at the gap where the key belongs. Null when
    // there is none.
    void* locate_value(SimpleVector<PList>& path, void* key, BTree::compare_t compare = nullptr);
    // The first element in key order, or null for an empty tree.
    void* locate_first(SimpleVector<PList>& path);
    // The element after the list's position, or null at the end and for a list that stands
    // nowhere on this tree.
    void* locate_next(SimpleVector<PList>& path);
    // The element of the given rank (its index in key order); the list stands at it. Null, with
    // the list standing nowhere, when no element has that rank.
    void* locate_rank(SimpleVector<PList>& path, int32_t rank);
    // The rank of the element or gap the list stands at; -1 for a list that stands nowhere on
    // this tree.
    int32_t rank(SimpleVector<PList>& path);
    // Inserts element at the list's position (at an element: just before it); the list then
    // stands at the new element. 1 when inserted, 0 when the list stands nowhere on this tree or
    // the tree holds as many elements as a count can say.
    int insert_element(SimpleVector<PList>& path, void* element);
    // Removes the element that the list stands at and returns it; the list then stands at the
    // gap it left. Null, with nothing removed, when the list does not stand at an element.
    void* delete_element(SimpleVector<PList>& path);

    int count() const { return tree_->count(); }
    BTree* tree() const { return tree_; }

    // What locate_first reads below the tree object: the root node, the root's element array
    // (a leaf's) or child array, and the element or child at its front; null where there is
    // none. For a walker that loads them ahead of its visit; the caller keeps the tree's writers
    // out meanwhile, as for a search.
    void firstPlaces(const void* places[3]) const;

protected:
    // Kept at its first value: the position of a walk lives in each path list, so that readers
    // who share this object never write to it.
    int32_t position;
    BTree* tree_;

private:
    // Makes the node records of a list whose tree has changed since, from its rank.
    void rebuild(SimpleVector<PList>& path);
    // The state of a list on this tree (AT_NOTHING for a list of another tree), its node
    // records made when they are stale.
    int stand(SimpleVector<PList>& path);
    bool setLevels(SimpleVector<PList>& path, int levels);
    struct Level {
        BTreeNode* node;
        int32_t slot;
    };
    // Writes a list standing at (state, rank) with the given node records.
    bool record(SimpleVector<PList>& path, int state, int32_t rank, const Level* lv, int L);
    // Reads the node records of a list; returns how many there are.
    static int readLevels(SimpleVector<PList>& path, Level* lv);
};

// A search path with its own path list and lock object, as trees keep it. The lock object is
// made and destroyed with the path; the tree operations do not take it.
template <class T, class K>
class BTreePath : public BT_Path {
public:
    explicit BTreePath(BTree* tree)
        : BT_Path(tree), list(0, 5), current_lock(new Semaphore(1, 0, Semaphore::DEFAULT)), own_lock(current_lock) {}
    ~BTreePath() {
        delete own_lock;
        own_lock = current_lock = nullptr;
        list.clear();
    }
    BTreePath(const BTreePath&) = delete;
    BTreePath& operator=(const BTreePath&) = delete;

    SimpleVector<PList> list;
    Semaphore* current_lock;
    Semaphore* own_lock;
};

#endif
