// The reuse weights of torus partitions (cm/model/cmMhPartition.h). A partition that stays booted
// for a later step, or that is on its way to being freed, carries a weight, which it writes into
// the components it occupies: 1 departing, 2 reusable and unclaimed, 3 and up reusable and
// claimed by an idle step (the higher, the earlier that step stands in the queue). A candidate
// for a new partition collects the weights it meets on its components into its reuse weight
// vector (the distinct weights, ascending) with the ids of the departing (W1) and unclaimed
// (W2) partitions it would disturb, and the searches keep the candidate that disturbs the
// least.

#include <algorithm>
#include <cstdint>

#include "cm/model/cmMhBP.h"
#include "cm/model/cmMhPartition.h"
#include "cm/torus/cmMhNodeCard.h"
#include "cm/torus/cmMhWire.h"
#include "log/dprintf.h"
#include "util/SequenceUtils.h"

void cmMhPartition::update_reuse_weights() {
    if (_small) {
        for (cmMhNodeCard* nc : _node_cards) nc->reuseWeight = _reuse_weight;
        return;
    }
    // The node cards of its base partitions are not written: a large partition takes the base
    // partitions whole.
    for (cmMhBP* bp : _bps) bp->reuseWeight = _reuse_weight;
    for (cmMhWire* w : _wires) w->reuseWeight = _reuse_weight;
}

void cmMhPartition::compute_reuse_weight_vector() {
    _reuse_weight_vector.clear();
    _weight_one_names.clear();
    _weight_two_names.clear();
    for (cmMhBP* bp : _bps) {
        reuse_weight_vector_insert(bp->reuseWeight, bp->_partition_id);
        if (_small) continue;
        // A large candidate also disturbs the small partitions on its base partitions.
        UiList<MhNodeCard>::cursor_t c = nullptr;
        for (MhNodeCard* n = bp->_node_card_list._list.next(c); n; n = bp->_node_card_list._list.next(c)) {
            cmMhNodeCard* nc = static_cast<cmMhNodeCard*>(n);
            reuse_weight_vector_insert(nc->reuseWeight, nc->_partition_id);
        }
    }
    for (cmMhWire* w : _wires) reuse_weight_vector_insert(w->reuseWeight, w->_partition_id);
    for (cmMhNodeCard* nc : _node_cards) reuse_weight_vector_insert(nc->reuseWeight, nc->_partition_id);
}

void cmMhPartition::reuse_weight_vector_insert(int weight, const string& id) {
    if (weight == 0) return;
    if (weight == 1) insert_unique(id, _weight_one_names);
    if (weight == 2) insert_unique(id, _weight_two_names);
    auto at = std::lower_bound(_reuse_weight_vector.begin(), _reuse_weight_vector.end(), weight);
    if (at == _reuse_weight_vector.end() || *at != weight) _reuse_weight_vector.insert(at, weight);
}

string cmMhPartition::reuse_weight_vector_string() const {
    string out("{");
    for (size_t i = 0; i < _reuse_weight_vector.size(); ++i) {
        if (i) out += ", ";
        out += string(_reuse_weight_vector[i]);
    }
    out += "},|W2|=";
    out += string(static_cast<int>(_weight_two_names.size()));
    out += ",|W1|=";
    out += string(static_cast<int>(_weight_one_names.size()));
    return out;
}

namespace {

// The score of a candidate whose vector equals another's: the partitions of weight 2 it
// disturbs count 10000 times those of weight 1, each only when its weight is among the two
// lowest of the vector.
uint32_t equalVectorScore(const cmMhPartition& p) {
    const std::vector<int>& v = p._reuse_weight_vector;
    auto amongLowestTwo = [&v](int w) { return (!v.empty() && v[0] == w) || (v.size() > 1 && v[1] == w); };
    return (amongLowestTwo(1) ? static_cast<uint32_t>(p._weight_one_names.size()) : 0u) +
           10000u * (amongLowestTwo(2) ? static_cast<uint32_t>(p._weight_two_names.size()) : 0u);
}

}  // namespace

bool cmMhPartition::compare_reuse_weight_vector(cmMhPartition* other) {
    const std::vector<int>& a = _reuse_weight_vector;
    const std::vector<int>& b = other->_reuse_weight_vector;
    const size_t m = std::min(a.size(), b.size());
    if (m == 0) return a.size() > b.size();
    // From the highest weights down: the candidate whose highest disturbed weight is lower wins.
    for (size_t k = 1; k <= m; ++k) {
        const int x = a[a.size() - k], y = b[b.size() - k];
        if (x != y) return x > y;
    }
    // The one that disturbs fewer distinct weights wins.
    if (a.size() != b.size()) return a.size() > b.size();
    // A tie keeps this one.
    return equalVectorScore(*this) > equalVectorScore(*other);
}

void cmMhPartition::get_interfering_partitions(std::vector<string>& out) {
    for (cmMhBP* bp : _bps) {
        if (bp->reuseWeight > 0) {
            insert_unique(bp->_partition_id, out);
            dprintfx(D_FULLDEBUG, "MH: add interfering part %s for BP %s\n", bp->_partition_id.c_str(), bp->_id.c_str());
        }
        if (_small) continue;
        UiList<MhNodeCard>::cursor_t c = nullptr;
        for (MhNodeCard* n = bp->_node_card_list._list.next(c); n; n = bp->_node_card_list._list.next(c)) {
            cmMhNodeCard* nc = static_cast<cmMhNodeCard*>(n);
            if (nc->reuseWeight <= 0) continue;
            insert_unique(nc->_partition_id, out);
            dprintfx(D_FULLDEBUG, "MH: add interfering part %s for NC %s of BP %s\n", nc->_partition_id.c_str(),
                     nc->_id.c_str(), bp->_id.c_str());
        }
    }
    for (cmMhWire* w : _wires) {
        if (w->reuseWeight <= 0) continue;
        insert_unique(w->_partition_id, out);
        dprintfx(D_FULLDEBUG, "MH: add interfering part %s for Wire %s\n", w->_partition_id.c_str(), w->_id.c_str());
    }
    for (cmMhNodeCard* nc : _node_cards) {
        if (nc->reuseWeight <= 0) continue;
        insert_unique(nc->_partition_id, out);
        dprintfx(D_FULLDEBUG, "MH: add interfering part %s for NC %s\n", nc->_partition_id.c_str(), nc->_id.c_str());
    }
    for (size_t i = 0; i < out.size(); ++i)
        dprintfx(D_FULLDEBUG, "MH: interfering_partition[%d]=%s\n", static_cast<int>(i), out[i].c_str());
}
