#ifndef GANTREL_DB_DBODBC_H
#define GANTREL_DB_DBODBC_H

// The ODBC calls of the driver manager that DBLibrary loaded, for the layer's own sources. The
// unixODBC headers give the types and constants; the calls themselves are taken from the
// library at run time, so that a machine without the driver manager still starts the programs.
// Only lib/db's sources include this header: the handles travel as void* elsewhere.

#include <sql.h>
#include <sqlext.h>

struct OdbcCalls {
    decltype(&::SQLAllocHandle) AllocHandle;
    decltype(&::SQLFreeHandle) FreeHandle;
    decltype(&::SQLSetEnvAttr) SetEnvAttr;
    decltype(&::SQLConnect) Connect;
    decltype(&::SQLDriverConnect) DriverConnect;
    decltype(&::SQLDisconnect) Disconnect;
    decltype(&::SQLSetConnectAttr) SetConnectAttr;
    decltype(&::SQLGetConnectAttr) GetConnectAttr;
    decltype(&::SQLGetInfo) GetInfo;
    decltype(&::SQLEndTran) EndTran;
    decltype(&::SQLPrepare) Prepare;
    decltype(&::SQLBindParameter) BindParameter;
    decltype(&::SQLExecute) Execute;
    decltype(&::SQLFetch) Fetch;
    decltype(&::SQLGetData) GetData;
    decltype(&::SQLRowCount) RowCount;
    decltype(&::SQLFreeStmt) FreeStmt;
    decltype(&::SQLGetDiagRec) GetDiagRec;
};

// The calls of the loaded driver manager; null when none is loaded.
const OdbcCalls* odbc();

inline bool odbcOk(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

#endif
