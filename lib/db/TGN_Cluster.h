#ifndef GANTREL_DB_TGN_CLUSTER_H
#define GANTREL_DB_TGN_CLUSTER_H

// A row of the cluster table, the first of the configuration tables: the global keywords of the
// configuration, one row each: its place in the configuration's line order (the key), the
// keyword and its value. Whether the table holds a row tells whether the database holds a
// cluster's configuration.

#include <cstdint>

#include "db/DBObj.h"

class TGN_Cluster : public DBObj {
public:
    // The columns, in the order of the selection mask's bits.
    enum Column { CLUSTER_ID = 0, NAME = 1, VALUE = 2 };
    static constexpr int NAME_SIZE = 255;
    static constexpr int VALUE_SIZE = 8192;

    TGN_Cluster() = default;
    ~TGN_Cluster() override;

    const char* tableName() const override;
    std::span<const DBColumn> columns() const override;
    DBValue getValue(int column) const override;
    bool setValue(int column, const DBValue& value) override;

    int64_t clusterID = 0;  // the line order
    string name;            // the keyword
    string value;
};

#endif
