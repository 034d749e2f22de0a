/*
 * Keeps pointers to elements in order in a B-tree whose inner nodes hold elements too and count
 * what lies under each child, so that positions can be found by key or by rank. A position is a
 * list of records: the first holds tree, state, rank and change stamp, the others the node and
 * slot of each level from the root down. Inserting and deleting work at such a position and raise
 * the tree's change count; a list with an older stamp is rebuilt from its rank. The tree frees its
 * nodes but not the elements.
 */
#include "util/BTree.h"

#include <climits>
#include <cstring>
#include <new>

#include "log/gnexcept.h"

// A node: n elements, and for an inner node n + 1 children with the element count under each.
// One slot more than max_fill of each array is kept so that a node may overflow by one element
// before it is split.
struct BTreeNode {
    int32_t n;
    int32_t leaf;
    void** elem;
    BTreeNode** kid;
    // Under child j lie ktotal[j] elements, the child's own and those of the nodes below it; null
    // in a leaf, as is kid.
    int32_t* ktotal;
};

namespace {

// With at least two children under every inner node and fewer than 2^31 elements, no tree is
// deeper than this.
constexpr int kMaxLevels = 40;

int32_t subtreeTotal(const BTreeNode* x) {
    int64_t t = x->n;
    if (!x->leaf)
        for (int j = 0; j <= x->n; j++) t += x->ktotal[j];
    return static_cast<int32_t>(t);
}

// Elements under the children before child j, plus the j elements between them.
int32_t before(const BTreeNode* x, int j) {
    int64_t t = j;
    for (int k = 0; k < j; k++) t += x->ktotal[k];
    return static_cast<int32_t>(t);
}

}  // namespace

BTree::BTree(int max_fill, int depth, int count, int leaves, int inner_nodes, int changes, int min_leaf,
             int min_inner, compare_t cmp)
    : max_fill_(max_fill),
      depth_(depth),
      count_(count),
      leaves_(leaves),
      inner_(inner_nodes),
      changes_(static_cast<uint64_t>(changes < 0 ? 0 : changes)),
      min_leaf_(min_leaf),
      min_inner_(min_inner),
      compare_(cmp) {
    GN_ASSERT_TEXT(cmp != nullptr, "compare != nullptr");
    GN_ASSERT(max_fill >= 2);
    // The minimum is at most half of max_fill because delete_element may join a node one short of
    // it, a sibling just at it and their separator: (min - 1) + min + 1 = 2 * min elements must
    // fit in one node.
    GN_ASSERT(min_leaf >= 1 && min_leaf <= max_fill / 2);
    GN_ASSERT(min_inner >= 1 && min_inner <= max_fill / 2);
    GN_ASSERT(depth == -1 && count == 0 && leaves == 0 && inner_nodes == 0);
}

BTree::BTree(int max_fill, int depth, int count, int min_leaf, int min_inner, compare_t cmp)
    : BTree(max_fill, depth, count, 0, 0, 0, min_leaf, min_inner, cmp) {}

BTree::~BTree() {
    if (root_) freeTree(root_);
    root_ = nullptr;
}

BTreeNode* BTree::newNode(bool leaf) {
    // One block holds the node and its arrays, so one delete frees them together. With a max_fill
    // of 4 there are 5 element slots and, in an inner node, 6 child slots, the last of each used
    // just between an insertion and the split. The int32_t counts come last so that the pointers
    // before them stay aligned.
    size_t ne = static_cast<size_t>(max_fill_) + 1;
    size_t nk = leaf ? 0 : static_cast<size_t>(max_fill_) + 2;
    size_t bytes = sizeof(BTreeNode) + ne * sizeof(void*) + nk * sizeof(BTreeNode*) + nk * sizeof(int32_t);
    char* raw = static_cast<char*>(::operator new(bytes));
    BTreeNode* x = new (raw) BTreeNode;
    x->n = 0;
    x->leaf = leaf ? 1 : 0;
    x->elem = reinterpret_cast<void**>(raw + sizeof(BTreeNode));
    x->kid = leaf ? nullptr : reinterpret_cast<BTreeNode**>(raw + sizeof(BTreeNode) + ne * sizeof(void*));
    x->ktotal = leaf ? nullptr
                     : reinterpret_cast<int32_t*>(raw + sizeof(BTreeNode) + ne * sizeof(void*) +
                                                  nk * sizeof(BTreeNode*));
    if (leaf) leaves_++;
    else inner_++;
    return x;
}

void BTree::freeNode(BTreeNode* x) {
    if (x->leaf) leaves_--;
    else inner_--;
    x->~BTreeNode();
    ::operator delete(static_cast<void*>(x));
}

void BTree::freeTree(BTreeNode* x) {
    if (!x->leaf)
        for (int j = 0; j <= x->n; j++) freeTree(x->kid[j]);
    freeNode(x);
}

// Checks the fill, the equal depth of the leaves and the count under each child, and adds up what
// it meets in total, leaves and inner. The order of the elements is not checked. The root alone
// may hold fewer than the minimum, down to 1.
int BTree::verifyNode(const BTreeNode* x, int level, bool root, long long& total, int& leaves, int& inner) const {
    if (x->n > max_fill_ || x->n < (root ? 1 : (x->leaf ? min_leaf_ : min_inner_))) return 0;
    total = x->n;
    if (x->leaf) {
        leaves++;
        return level == depth_;
    }
    inner++;
    for (int j = 0; j <= x->n; j++) {
        long long sub = 0;
        if (!verifyNode(x->kid[j], level + 1, false, sub, leaves, inner)) return 0;
        if (sub != x->ktotal[j]) return 0;
        total += sub;
    }
    return 1;
}

int BTree::verify() const {
    if (!root_) return depth_ == -1 && count_ == 0 && leaves_ == 0 && inner_ == 0;
    long long total = 0;
    int leaves = 0, inner = 0;
    if (!verifyNode(root_, 0, true, total, leaves, inner)) return 0;
    return total == count_ && leaves == leaves_ && inner == inner_;
}

// ---------------------------------------------------------------------------------------------
// Search paths

bool BT_Path::setLevels(SimpleVector<PList>& path, int levels) {
    if (path.resize(levels + 1) < 0) {
        // A fixed list too short for this tree: it records nothing.
        if (path.size() > 0) path[0].slot = AT_NOTHING;
        return false;
    }
    return true;
}

// Gives the state of a position, first rebuilding its levels when the tree has changed since they
// were recorded. It has to run before a recorded level is read, because the nodes may have been
// split or freed meanwhile. A list that belongs to another tree gives AT_NOTHING.
int BT_Path::stand(SimpleVector<PList>& path) {
    if (path.size() < 1) return AT_NOTHING;
    const PList& h = path[0];
    if (h.node != tree_ || (h.slot != AT_ELEMENT && h.slot != AT_GAP)) return AT_NOTHING;
    if (h.stamp != tree_->changes_) rebuild(path);
    return path.size() < 1 ? AT_NOTHING : path[0].slot;
}

// Finds the position again by rank, not by element: after an insertion in front of it through
// another list, an element position of rank 5 stands at whatever element now has rank 5. An
// element position past the end becomes the gap after the last element.
void BT_Path::rebuild(SimpleVector<PList>& path) {
    int state = path[0].slot;
    int32_t r = path[0].rank < 0 ? 0 : path[0].rank;
    const int32_t count = tree_->count_;
    if (state == AT_ELEMENT && r >= count) {
        state = AT_GAP;
        r = count;
    }
    if (r > count) r = count;

    Level lv[kMaxLevels];
    int L = 0;
    BTreeNode* x = tree_->root_;
    int32_t rr = r;
    if (x && state == AT_ELEMENT) {
        for (;;) {
            if (x->leaf) {
                lv[L++] = {x, rr};
                break;
            }
            int j = 0;
            BTreeNode* down = nullptr;
            for (;; j++) {
                // With 3 elements under child 0, rank 3 is separator 0 and rank 4 becomes 4 - (3 +
                // 1) = 0, the first element under child 1.
                int32_t t = x->ktotal[j];
                if (rr < t) {
                    down = x->kid[j];
                    break;
                }
                if (rr == t) break;
                rr -= t + 1;
            }
            lv[L++] = {x, j};
            if (!down) break;  // the element is x's element j
            x = down;
        }
    } else if (x) {
        while (!x->leaf) {
            int j = 0;
            // A gap goes down at equality, where an element would stop: with 3 elements under
            // child 0, gap 3 is the end of that child. So a gap ends in a leaf, where
            // insert_element needs it.
            while (rr > x->ktotal[j]) {
                rr -= x->ktotal[j] + 1;
                j++;
            }
            lv[L++] = {x, j};
            x = x->kid[j];
        }
        lv[L++] = {x, rr};
    }
    record(path, state, r, lv, L);
}

int BT_Path::readLevels(SimpleVector<PList>& path, Level* lv) {
    int L = path.size() - 1;
    for (int k = 0; k < L; k++) lv[k] = {static_cast<BTreeNode*>(path[k + 1].node), path[k + 1].slot};
    return L;
}

bool BT_Path::record(SimpleVector<PList>& path, int state, int32_t rank, const Level* lv, int L) {
    if (!setLevels(path, L)) return false;
    path[0] = PList{tree_, state, rank, tree_->changes_};
    for (int k = 0; k < L; k++) path[k + 1] = PList{lv[k].node, lv[k].slot, 0, 0};
    return true;
}

// Leaves the list at the element found or, on a miss, at the gap in a leaf where the key belongs,
// ready for insert_element. The comparison gets the element first, then the key, and must agree
// with the order of the tree. Among equal elements the search stops at the one it meets highest in
// the tree, which need not be the first.
void* BT_Path::locate_value(SimpleVector<PList>& path, void* key, BTree::compare_t compare) {
    BTree::compare_t cmp = compare ? compare : tree_->compare_;
    Level lv[kMaxLevels];
    int L = 0;
    int state = AT_GAP;
    int32_t rank = 0, base = 0;
    void* found = nullptr;
    for (BTreeNode* x = tree_->root_; x;) {
        // The first element that does not sort before the key.
        int lo = 0, hi = x->n, hic = 1;
        while (lo < hi) {
            int mid = (lo + hi) >> 1;
            int c = cmp(x->elem[mid], key);
            if (c < 0) {
                lo = mid + 1;
            } else {
                hi = mid;
                hic = c;
            }
        }
        lv[L++] = {x, lo};
        if (lo < x->n && hic == 0) {
            found = x->elem[lo];
            state = AT_ELEMENT;
            rank = base + (x->leaf ? lo : before(x, lo) + x->ktotal[lo]);
            break;
        }
        if (x->leaf) {
            rank = base + lo;
            break;
        }
        base += before(x, lo);
        x = x->kid[lo];
    }
    record(path, state, rank, lv, L);
    return found;
}

void BT_Path::firstPlaces(const void* places[3]) const {
    const BTreeNode* x = tree_->root_;
    places[0] = x;
    places[1] = !x ? nullptr : x->leaf ? static_cast<const void*>(x->elem) : static_cast<const void*>(x->kid);
    places[2] = !x || x->n == 0 ? nullptr : x->leaf ? x->elem[0] : static_cast<const void*>(x->kid[0]);
}

void* BT_Path::locate_first(SimpleVector<PList>& path) {
    BTreeNode* x = tree_->root_;
    if (!x) {
        if (setLevels(path, 0)) path[0] = PList{tree_, AT_GAP, 0, tree_->changes_};
        return nullptr;
    }
    if (!setLevels(path, tree_->depth_ + 1)) return nullptr;
    path[0] = PList{tree_, AT_ELEMENT, 0, tree_->changes_};
    for (int k = 1;; k++, x = x->kid[0]) {
        path[k] = PList{x, 0, 0, 0};
        if (x->leaf) break;
    }
    return x->elem[0];
}

// From an element it moves to the next one; from a gap to the element just after it, whose rank is
// the gap's own. So after delete_element the next call gives the element that followed the deleted
// one, and a loop can delete as it goes.
void* BT_Path::locate_next(SimpleVector<PList>& path) {
    int state = stand(path);
    if (state == AT_NOTHING) return nullptr;
    int L = path.size() - 1;
    if (L == 0) return nullptr;  // the empty tree
    PList* rec = &path[1];
    BTreeNode* x = static_cast<BTreeNode*>(rec[L - 1].node);
    int i = rec[L - 1].slot;

    if (state == AT_ELEMENT) {
        if (!x->leaf) {
            // The successor is the first element under the next child.
            if (!setLevels(path, tree_->depth_ + 1)) return nullptr;
            rec = &path[1];
            rec[L - 1].slot = i + 1;
            for (x = x->kid[i + 1]; !x->leaf; x = x->kid[0]) rec[L++] = PList{x, 0, 0, 0};
            rec[L++] = PList{x, 0, 0, 0};
            setLevels(path, L);
            path[0].rank++;
            return x->elem[0];
        }
        if (i + 1 < x->n) {
            rec[L - 1].slot = i + 1;
            path[0].rank++;
            return x->elem[i + 1];
        }
    } else if (i < x->n) {
        path[0].slot = AT_ELEMENT;
        return x->elem[i];
    }

    // Past the end of this leaf: the next element is the separator above it, if any.
    for (int k = L - 1; k > 0; k--) {
        BTreeNode* p = static_cast<BTreeNode*>(rec[k - 1].node);
        if (rec[k - 1].slot < p->n) {
            // The index of the child the path came through is also that of the separator after it,
            // so the slot stays as it is and just the levels below are dropped.
            void* e = p->elem[rec[k - 1].slot];
            setLevels(path, k);
            if (state == AT_ELEMENT) path[0].rank++;
            path[0].slot = AT_ELEMENT;
            return e;
        }
    }
    // The end. An element position becomes the gap after the last element, which is always in
    // the rightmost leaf; a gap at the end stays as it is.
    if (state == AT_ELEMENT) {
        rec[L - 1].slot = i + 1;
        path[0].slot = AT_GAP;
        path[0].rank = tree_->count_;
    }
    return nullptr;
}

void* BT_Path::locate_rank(SimpleVector<PList>& path, int32_t rank) {
    if (!setLevels(path, 0)) return nullptr;
    if (rank < 0 || rank >= tree_->count_) {
        path[0] = PList{nullptr, AT_NOTHING, 0, 0};
        return nullptr;
    }
    path[0] = PList{tree_, AT_ELEMENT, rank, kNoRecords};
    rebuild(path);
    if (path.size() < 2 || path[0].slot != AT_ELEMENT) return nullptr;
    const PList& at = path[path.size() - 1];
    return static_cast<BTreeNode*>(at.node)->elem[at.slot];
}

int32_t BT_Path::rank(SimpleVector<PList>& path) { return stand(path) == AT_NOTHING ? -1 : path[0].rank; }

// Puts the element at a gap, or before the element the list stands at, and leaves the list at the
// new element. Nothing is compared here: the caller picks a position that keeps the order. Returns
// 0 with the tree unchanged when the list has no position or the count is at its 32-bit limit.
int BT_Path::insert_element(SimpleVector<PList>& path, void* element) {
    int state = stand(path);
    if (state == AT_NOTHING) return 0;
    BTree& t = *tree_;
    if (t.count_ == INT32_MAX) return 0;

    if (!t.root_) {
        BTreeNode* r = t.newNode(true);
        r->elem[0] = element;
        r->n = 1;
        t.root_ = r;
        t.depth_ = 0;
        t.count_ = 1;
        t.changes_++;
        if (setLevels(path, 1)) {
            path[0] = PList{tree_, AT_ELEMENT, 0, t.changes_};
            path[1] = PList{r, 0, 0, 0};
        }
        return 1;
    }
    if (state == AT_ELEMENT) {
        // Just before the element: the gap of the same rank.
        path[0].slot = AT_GAP;
        // Makes stand build the levels again: the element may be in an inner node, but its gap is
        // in a leaf, where new elements go in.
        path[0].stamp = kNoRecords;
        if (stand(path) != AT_GAP) return 0;
    }
    const int32_t rank = path[0].rank;
    Level lv[kMaxLevels];
    int L = readLevels(path, lv);

    BTreeNode* x = lv[L - 1].node;
    int i = lv[L - 1].slot;
    std::memmove(x->elem + i + 1, x->elem + i, static_cast<size_t>(x->n - i) * sizeof(void*));
    x->elem[i] = element;
    x->n++;
    // The counts on the way down are raised before any split, so a split has to work out just
    // those of its two halves.
    for (int k = 0; k < L - 1; k++) lv[k].node->ktotal[lv[k].slot]++;
    t.count_++;
    t.changes_++;

    if (x->n <= t.max_fill_) {
        // No split: the records still describe the tree, now standing at the new element.
        path[0] = PList{tree_, AT_ELEMENT, rank, t.changes_};
        return 1;
    }

    // Split every node on the path that overflows, from the leaf up.
    for (int k = L - 1; k >= 0 && lv[k].node->n > t.max_fill_; k--) {
        BTreeNode* c = lv[k].node;
        BTreeNode* right = t.newNode(c->leaf != 0);
        // With a max_fill of 4 an overfull node has 5 elements: 2 stay, elem[2] goes up and 2 go
        // right. In an inner node the 6 children part into 3 and 3.
        int mid = c->n / 2;
        void* median = c->elem[mid];
        right->n = c->n - mid - 1;
        std::memcpy(right->elem, c->elem + mid + 1, static_cast<size_t>(right->n) * sizeof(void*));
        if (!c->leaf) {
            std::memcpy(right->kid, c->kid + mid + 1, static_cast<size_t>(right->n + 1) * sizeof(BTreeNode*));
            std::memcpy(right->ktotal, c->ktotal + mid + 1, static_cast<size_t>(right->n + 1) * sizeof(int32_t));
        }
        c->n = mid;
        // Splitting the root adds a level above all leaves at once, so they stay at one depth.
        if (k == 0) {
            BTreeNode* r = t.newNode(false);
            r->n = 1;
            r->elem[0] = median;
            r->kid[0] = c;
            r->kid[1] = right;
            r->ktotal[0] = subtreeTotal(c);
            r->ktotal[1] = subtreeTotal(right);
            t.root_ = r;
            t.depth_++;
        } else {
            BTreeNode* p = lv[k - 1].node;
            int ci = lv[k - 1].slot;
            std::memmove(p->elem + ci + 1, p->elem + ci, static_cast<size_t>(p->n - ci) * sizeof(void*));
            std::memmove(p->kid + ci + 2, p->kid + ci + 1, static_cast<size_t>(p->n - ci) * sizeof(BTreeNode*));
            std::memmove(p->ktotal + ci + 2, p->ktotal + ci + 1, static_cast<size_t>(p->n - ci) * sizeof(int32_t));
            p->elem[ci] = median;
            p->kid[ci + 1] = right;
            p->ktotal[ci] = subtreeTotal(c);
            p->ktotal[ci + 1] = subtreeTotal(right);
            p->n++;
        }
    }
    path[0] = PList{tree_, AT_ELEMENT, rank, kNoRecords};
    return 1;
}

// Hands the element back to the caller and leaves the list at the gap it left; null when the list
// does not stand at an element.
void* BT_Path::delete_element(SimpleVector<PList>& path) {
    if (stand(path) != AT_ELEMENT) return nullptr;
    BTree& t = *tree_;
    const int32_t rank = path[0].rank;
    Level lv[kMaxLevels];
    int L = readLevels(path, lv);

    BTreeNode* x = lv[L - 1].node;
    int i = lv[L - 1].slot;
    void* element = x->elem[i];
    const bool inLeaf = x->leaf != 0;
    if (!inLeaf) {
        // Take the predecessor, the last element under child i, into the element's place.
        BTreeNode* y = x->kid[i];
        while (!y->leaf) {
            lv[L++] = {y, y->n};
            y = y->kid[y->n];
        }
        lv[L++] = {y, y->n - 1};
        x->elem[i] = y->elem[y->n - 1];
        x = y;
        i = y->n - 1;
    }
    std::memmove(x->elem + i, x->elem + i + 1, static_cast<size_t>(x->n - i - 1) * sizeof(void*));
    x->n--;
    for (int k = 0; k < L - 1; k++) lv[k].node->ktotal[lv[k].slot]--;
    t.count_--;
    t.changes_++;

    const bool rootLeaf = (L == 1);
    if (inLeaf && (rootLeaf ? x->n > 0 : x->n >= t.min_leaf_)) {
        // No node changed shape: the records stand at the gap the element left.
        path[0] = PList{tree_, AT_GAP, rank, t.changes_};
        return element;
    }

    // Mend every node on the path that holds too few elements, from the leaf up.
    for (int k = L - 1; k > 0; k--) {
        BTreeNode* c = lv[k].node;
        if (c->n >= (c->leaf ? t.min_leaf_ : t.min_inner_)) break;
        BTreeNode* p = lv[k - 1].node;
        int ci = lv[k - 1].slot;
        BTreeNode* left = ci > 0 ? p->kid[ci - 1] : nullptr;
        BTreeNode* right = ci < p->n ? p->kid[ci + 1] : nullptr;
        const int min = c->leaf ? t.min_leaf_ : t.min_inner_;
        // A rotation takes an element from a sibling that can spare one and leaves the parent's
        // size alone, so the mending ends with it.
        if (left && left->n > min) {
            // Rotate through the parent: left's last element up, the separator down into c.
            std::memmove(c->elem + 1, c->elem, static_cast<size_t>(c->n) * sizeof(void*));
            c->elem[0] = p->elem[ci - 1];
            p->elem[ci - 1] = left->elem[left->n - 1];
            int32_t moved = 1;
            if (!c->leaf) {
                std::memmove(c->kid + 1, c->kid, static_cast<size_t>(c->n + 1) * sizeof(BTreeNode*));
                std::memmove(c->ktotal + 1, c->ktotal, static_cast<size_t>(c->n + 1) * sizeof(int32_t));
                c->kid[0] = left->kid[left->n];
                c->ktotal[0] = left->ktotal[left->n];
                moved += c->ktotal[0];
            }
            left->n--;
            c->n++;
            // moved counts one element and whatever lies under the child that came along: with 3
            // elements under that child, 4 change sides. The parent's own total stays the same.
            p->ktotal[ci - 1] -= moved;
            p->ktotal[ci] += moved;
        } else if (right && right->n > min) {
            // Rotate the other way: the separator down to c's end, right's first element up.
            c->elem[c->n] = p->elem[ci];
            p->elem[ci] = right->elem[0];
            std::memmove(right->elem, right->elem + 1, static_cast<size_t>(right->n - 1) * sizeof(void*));
            int32_t moved = 1;
            if (!c->leaf) {
                c->kid[c->n + 1] = right->kid[0];
                c->ktotal[c->n + 1] = right->ktotal[0];
                moved += right->ktotal[0];
                std::memmove(right->kid, right->kid + 1, static_cast<size_t>(right->n) * sizeof(BTreeNode*));
                std::memmove(right->ktotal, right->ktotal + 1, static_cast<size_t>(right->n) * sizeof(int32_t));
            }
            c->n++;
            right->n--;
            p->ktotal[ci] += moved;
            p->ktotal[ci + 1] -= moved;
        } else {
            // Merge with a sibling: a, the separator and b become one node of at most max_fill.
            int j = left ? ci - 1 : ci;
            BTreeNode* a = p->kid[j];
            BTreeNode* b = p->kid[j + 1];
            a->elem[a->n] = p->elem[j];
            std::memcpy(a->elem + a->n + 1, b->elem, static_cast<size_t>(b->n) * sizeof(void*));
            if (!a->leaf) {
                std::memcpy(a->kid + a->n + 1, b->kid, static_cast<size_t>(b->n + 1) * sizeof(BTreeNode*));
                std::memcpy(a->ktotal + a->n + 1, b->ktotal, static_cast<size_t>(b->n + 1) * sizeof(int32_t));
            }
            a->n += 1 + b->n;
            // Needs the old ktotal[j + 1], so it comes before the move that closes the gap in that
            // array.
            p->ktotal[j] += 1 + p->ktotal[j + 1];
            std::memmove(p->elem + j, p->elem + j + 1, static_cast<size_t>(p->n - j - 1) * sizeof(void*));
            std::memmove(p->kid + j + 1, p->kid + j + 2, static_cast<size_t>(p->n - j - 1) * sizeof(BTreeNode*));
            std::memmove(p->ktotal + j + 1, p->ktotal + j + 2, static_cast<size_t>(p->n - j - 1) * sizeof(int32_t));
            // The parent has lost an element and may now be short itself, which the next round
            // looks at.
            p->n--;
            t.freeNode(b);
        }
    }
    BTreeNode* r = t.root_;
    // Either a merge took the root's last separator or the last element of a root leaf was
    // deleted. An inner root still has one child, which becomes the root.
    if (r->n == 0) {
        if (r->leaf) {
            t.root_ = nullptr;
            t.depth_ = -1;
        } else {
            t.root_ = r->kid[0];
            t.depth_--;
        }
        t.freeNode(r);
    }
    // The levels no longer fit the tree and are rebuilt at the next use. The rank still names the
    // gap, since the number of elements before it did not change.
    path[0] = PList{tree_, AT_GAP, rank, kNoRecords};
    return element;
}
