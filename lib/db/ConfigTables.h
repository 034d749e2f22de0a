#ifndef GANTREL_DB_CONFIGTABLES_H
#define GANTREL_DB_CONFIGTABLES_H

// The configuration tables besides the cluster table (TGN_Cluster, the global keywords):
//
// TGN_Stanza: one table per stanza kind (TGN_MachineStanza, TGN_ClassStanza, TGN_UserStanza,
//   TGN_GroupStanza, TGN_ClusterStanza, TGN_AdapterStanza), one row per stanza line: its place in
//   the configuration's line order (the key), the stanza's name, the keyword and its value. A
//   stanza's first row is its header: an empty keyword and value.
// TGN_ChangeTime: the change times, one row per configuration table: the number of the last
//   change of the configuration (which grows by one at every change) and its time in seconds.
// TGN_RegisteredHost: the hosts the configuration service registered: the peer's name (the
//   key), the name of the machine it registered with and the time.
//
// doc/configuration-database.md describes the tables.

#include <cstdint>

#include "config/ConfigReader.h"
#include "db/DBObj.h"

class TGN_Stanza : public DBObj {
public:
    enum Column { LINE_ORDER = 0, STANZA_NAME = 1, KEYWORD = 2, VALUE = 3 };
    static constexpr int NAME_SIZE = 255;
    static constexpr int VALUE_SIZE = 8192;

    explicit TGN_Stanza(ConfigStanzaKind kind = ConfigStanzaKind::Machine) : kind_(kind) {}
    ~TGN_Stanza() override;

    // The table of a stanza kind.
    static const char* tableOf(ConfigStanzaKind kind);

    const char* tableName() const override;
    std::span<const DBColumn> columns() const override;
    DBValue getValue(int column) const override;
    bool setValue(int column, const DBValue& value) override;

    ConfigStanzaKind kind() const { return kind_; }
    bool isHeader() const { return keyword.empty(); }

    int64_t lineOrder = 0;
    string stanzaName;
    string keyword;
    string value;

private:
    ConfigStanzaKind kind_;
};

class TGN_ChangeTime : public DBObj {
public:
    enum Column { TABLE_NAME = 0, CHANGE_SERIAL = 1, CHANGE_TIME = 2 };
    static constexpr int NAME_SIZE = 64;

    ~TGN_ChangeTime() override;
    const char* tableName() const override;
    std::span<const DBColumn> columns() const override;
    DBValue getValue(int column) const override;
    bool setValue(int column, const DBValue& value) override;

    string table;
    int64_t changeSerial = 0;
    int64_t changeTime = 0;
};

class TGN_RegisteredHost : public DBObj {
public:
    enum Column { HOST_NAME = 0, LOCAL_NAME = 1, REGISTERED = 2 };
    static constexpr int NAME_SIZE = 255;

    ~TGN_RegisteredHost() override;
    const char* tableName() const override;
    std::span<const DBColumn> columns() const override;
    DBValue getValue(int column) const override;
    bool setValue(int column, const DBValue& value) override;

    string hostName;
    string localName;
    int64_t registered = 0;
};

#endif
