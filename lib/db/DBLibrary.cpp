#include "db/DBLibrary.h"

#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "db/DBOdbc.h"
#include "db/DBTrace.h"

namespace {

std::mutex g_lock;
void* g_handle = nullptr;           // under g_lock
void* g_installer = nullptr;        // under g_lock; never closed
string g_name;                      // under g_lock
int g_environments = 0;             // under g_lock
OdbcCalls g_calls;                  // written under g_lock before g_published is set
std::atomic<const OdbcCalls*> g_published{nullptr};

// The name the unixODBC runtime package installs the driver manager under.
constexpr const char* kRuntimeName = "libodbc.so.2";
// The driver manager's installer library, which it loads and unloads on its own.
constexpr const char* kInstallerName = "libodbcinst.so.2";

template <class Fn>
bool take(void* handle, const char* symbol, Fn& slot) {
    void* p = dlsym(handle, symbol);
    if (!p) return false;
    slot = reinterpret_cast<Fn>(p);
    return true;
}

// Takes every call the layer uses; false with the first one missing in `missing`.
bool takeCalls(void* h, OdbcCalls& c, const char*& missing) {
#define GN_TAKE(field, symbol)                 \
    if (!take(h, symbol, c.field)) {          \
        missing = symbol;                      \
        return false;                          \
    }
    GN_TAKE(AllocHandle, "SQLAllocHandle")
    GN_TAKE(FreeHandle, "SQLFreeHandle")
    GN_TAKE(SetEnvAttr, "SQLSetEnvAttr")
    GN_TAKE(Connect, "SQLConnect")
    GN_TAKE(DriverConnect, "SQLDriverConnect")
    GN_TAKE(Disconnect, "SQLDisconnect")
    GN_TAKE(SetConnectAttr, "SQLSetConnectAttr")
    GN_TAKE(GetConnectAttr, "SQLGetConnectAttr")
    GN_TAKE(GetInfo, "SQLGetInfo")
    GN_TAKE(EndTran, "SQLEndTran")
    GN_TAKE(Prepare, "SQLPrepare")
    GN_TAKE(BindParameter, "SQLBindParameter")
    GN_TAKE(Execute, "SQLExecute")
    GN_TAKE(Fetch, "SQLFetch")
    GN_TAKE(GetData, "SQLGetData")
    GN_TAKE(RowCount, "SQLRowCount")
    GN_TAKE(FreeStmt, "SQLFreeStmt")
    GN_TAKE(GetDiagRec, "SQLGetDiagRec")
#undef GN_TAKE
    return true;
}

}  // namespace

const OdbcCalls* odbc() { return g_published.load(std::memory_order_acquire); }

bool DBLibrary::init(const char* name) {
    if (!name || !*name) {
        dbtrace("no driver manager name to load");
        return false;
    }
    std::lock_guard<std::mutex> g(g_lock);
    if (g_handle) return true;
    const char* used = name;
    // RTLD_NODELETE: the driver manager keeps process-wide records it never frees; its code and
    // data stay mapped when it is released, so that those records are not left behind in memory
    // no one maps any more (which a leak checker takes for leaks).
    void* h = dlopen(name, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!h) {
        dbtrace("cannot load %s: %s", name, dlerror());
        if (std::strcmp(name, "libodbc.so") == 0) {
            used = kRuntimeName;
            h = dlopen(used, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
            if (!h) dbtrace("cannot load %s: %s", used, dlerror());
        }
        if (!h) return false;
    }
    OdbcCalls calls{};
    const char* missing = nullptr;
    if (!takeCalls(h, calls, missing)) {
        dbtrace("%s is no ODBC driver manager: it has no %s", used, missing);
        dlclose(h);
        return false;
    }
    // The driver manager loads its installer library (libodbcinst) itself for each
    // configuration lookup and unloads it again; it too keeps records for the process. It is
    // pinned the same way; a driver manager that has none goes on without.
    if (!g_installer) g_installer = dlopen(kInstallerName, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    g_calls = calls;
    g_handle = h;
    g_name = used;
    g_published.store(&g_calls, std::memory_order_release);
    dbtrace("loaded the ODBC driver manager %s%s%s", used, used == name ? "" : " in place of ", used == name ? "" : name);
    return true;
}

bool DBLibrary::release() {
    std::lock_guard<std::mutex> g(g_lock);
    if (!g_handle) return true;
    if (g_environments > 0) {
        dbtrace("the driver manager %s stays loaded: %d connection pool environment(s) are open", g_name.c_str(),
                g_environments);
        return false;
    }
    g_published.store(nullptr, std::memory_order_release);
    dlclose(g_handle);
    g_handle = nullptr;
    dbtrace("released the ODBC driver manager %s", g_name.c_str());
    g_name.clear();
    return true;
}

bool DBLibrary::loaded() {
    std::lock_guard<std::mutex> g(g_lock);
    return g_handle != nullptr;
}

string DBLibrary::loadedName() {
    std::lock_guard<std::mutex> g(g_lock);
    return g_name;
}

void* DBLibrary::allocEnvironment() {
    std::lock_guard<std::mutex> g(g_lock);
    if (!g_handle) {
        dbtrace("no ODBC driver manager is loaded");
        return nullptr;
    }
    SQLHENV env = SQL_NULL_HENV;
    if (!odbcOk(g_calls.AllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) {
        dbtrace("the driver manager %s gives no environment", g_name.c_str());
        return nullptr;
    }
    if (!odbcOk(g_calls.SetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0))) {
        dbtrace("the driver manager %s refuses ODBC 3", g_name.c_str());
        g_calls.FreeHandle(SQL_HANDLE_ENV, env);
        return nullptr;
    }
    g_environments++;
    return env;
}

void DBLibrary::freeEnvironment(void* env) {
    if (!env) return;
    std::lock_guard<std::mutex> g(g_lock);
    g_calls.FreeHandle(SQL_HANDLE_ENV, env);
    g_environments--;
}
