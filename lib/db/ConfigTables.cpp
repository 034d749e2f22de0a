#include "db/ConfigTables.h"

namespace {

const DBColumn kStanzaColumns[] = {
    {"lineOrder", DBValue::INT64, 0, true},
    {"stanzaName", DBValue::TEXT, TGN_Stanza::NAME_SIZE, false},
    {"keyword", DBValue::TEXT, TGN_Stanza::NAME_SIZE, false},
    {"value", DBValue::TEXT, TGN_Stanza::VALUE_SIZE, false},
};

const DBColumn kChangeColumns[] = {
    {"tableName", DBValue::TEXT, TGN_ChangeTime::NAME_SIZE, true},
    {"changeSerial", DBValue::INT64, 0, false},
    {"changeTime", DBValue::INT64, 0, false},
};

const DBColumn kHostColumns[] = {
    {"hostName", DBValue::TEXT, TGN_RegisteredHost::NAME_SIZE, true},
    {"localName", DBValue::TEXT, TGN_RegisteredHost::NAME_SIZE, false},
    {"registered", DBValue::INT64, 0, false},
};

// A text of a column that holds at most `size` bytes.
bool setText(string& field, const DBValue& v, int size) {
    if (v.type() == DBValue::INT64 || v.asText().size() > static_cast<size_t>(size)) return false;
    field = string(v.asText());
    return true;
}

bool setInt(int64_t& field, const DBValue& v) {
    if (v.type() == DBValue::TEXT) return false;
    field = v.asInt();
    return true;
}

}  // namespace

TGN_Stanza::~TGN_Stanza() {}

const char* TGN_Stanza::tableOf(ConfigStanzaKind kind) {
    switch (kind) {
    case ConfigStanzaKind::Machine: return "TGN_MachineStanza";
    case ConfigStanzaKind::Class: return "TGN_ClassStanza";
    case ConfigStanzaKind::User: return "TGN_UserStanza";
    case ConfigStanzaKind::Group: return "TGN_GroupStanza";
    case ConfigStanzaKind::Cluster: return "TGN_ClusterStanza";
    case ConfigStanzaKind::Adapter: return "TGN_AdapterStanza";
    }
    return "TGN_MachineStanza";
}

const char* TGN_Stanza::tableName() const { return tableOf(kind_); }

std::span<const DBColumn> TGN_Stanza::columns() const { return kStanzaColumns; }

DBValue TGN_Stanza::getValue(int column) const {
    switch (column) {
    case LINE_ORDER: return DBValue(lineOrder);
    case STANZA_NAME: return DBValue(stanzaName);
    case KEYWORD: return DBValue(keyword);
    case VALUE: return DBValue(value);
    default: return DBValue();
    }
}

bool TGN_Stanza::setValue(int column, const DBValue& v) {
    switch (column) {
    case LINE_ORDER: return setInt(lineOrder, v);
    case STANZA_NAME: return setText(stanzaName, v, NAME_SIZE);
    case KEYWORD: return setText(keyword, v, NAME_SIZE);
    case VALUE: return setText(value, v, VALUE_SIZE);
    default: return false;
    }
}

TGN_ChangeTime::~TGN_ChangeTime() {}

const char* TGN_ChangeTime::tableName() const { return "TGN_ChangeTime"; }

std::span<const DBColumn> TGN_ChangeTime::columns() const { return kChangeColumns; }

DBValue TGN_ChangeTime::getValue(int column) const {
    switch (column) {
    case TABLE_NAME: return DBValue(table);
    case CHANGE_SERIAL: return DBValue(changeSerial);
    case CHANGE_TIME: return DBValue(changeTime);
    default: return DBValue();
    }
}

bool TGN_ChangeTime::setValue(int column, const DBValue& v) {
    switch (column) {
    case TABLE_NAME: return setText(table, v, NAME_SIZE);
    case CHANGE_SERIAL: return setInt(changeSerial, v);
    case CHANGE_TIME: return setInt(changeTime, v);
    default: return false;
    }
}

TGN_RegisteredHost::~TGN_RegisteredHost() {}

const char* TGN_RegisteredHost::tableName() const { return "TGN_RegisteredHost"; }

std::span<const DBColumn> TGN_RegisteredHost::columns() const { return kHostColumns; }

DBValue TGN_RegisteredHost::getValue(int column) const {
    switch (column) {
    case HOST_NAME: return DBValue(hostName);
    case LOCAL_NAME: return DBValue(localName);
    case REGISTERED: return DBValue(registered);
    default: return DBValue();
    }
}

bool TGN_RegisteredHost::setValue(int column, const DBValue& v) {
    switch (column) {
    case HOST_NAME: return setText(hostName, v, NAME_SIZE);
    case LOCAL_NAME: return setText(localName, v, NAME_SIZE);
    case REGISTERED: return setInt(registered, v);
    default: return false;
    }
}
