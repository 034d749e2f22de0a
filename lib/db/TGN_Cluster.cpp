/*
 * Describes one table to DBObj: a static column array plus a getter and a setter that switch on
 * the column's index.
 */
#include "db/TGN_Cluster.h"

namespace {

// The order must match the Column enum, because the index into this array is also the mask bit and
// the case label. The integer column's size of 0 is never read.
const DBColumn kColumns[] = {
    {"clusterID", DBValue::INT64, 0, true},
    {"name", DBValue::TEXT, TGN_Cluster::NAME_SIZE, false},
    {"value", DBValue::TEXT, TGN_Cluster::VALUE_SIZE, false},
};

}  // namespace

TGN_Cluster::~TGN_Cluster() {}

const char* TGN_Cluster::tableName() const { return "TGN_Cluster"; }

std::span<const DBColumn> TGN_Cluster::columns() const { return kColumns; }

DBValue TGN_Cluster::getValue(int column) const {
    switch (column) {
    case CLUSTER_ID: return DBValue(clusterID);
    case NAME: return DBValue(name);
    case VALUE: return DBValue(value);
    default: return DBValue();
    }
}

bool TGN_Cluster::setValue(int column, const DBValue& v) {
    switch (column) {
    case CLUSTER_ID:
        // Only a text is refused: a null passes and stores asInt()'s default, 0.
        if (v.type() == DBValue::TEXT) return false;
        clusterID = v.asInt();
        return true;
    case NAME:
        // A null passes here as well and leaves an empty text. The limit is the one bind()
        // applies, in bytes.
        if (v.type() == DBValue::INT64 || v.asText().size() > static_cast<size_t>(NAME_SIZE)) return false;
        name = string(v.asText());
        return true;
    case VALUE:
        if (v.type() == DBValue::INT64 || v.asText().size() > static_cast<size_t>(VALUE_SIZE)) return false;
        value = string(v.asText());
        return true;
    default: return false;
    }
}
