/*
 * Runs one configuration request against the database that the master configuration file names.
 * The arguments, the ODBC driver manager and the data source are checked in that order, before the
 * operation touches the database. Failures leave through ApiError with a ConfigDatabase code and a
 * reason, and a result list is built only after a query succeeds.
 */
#include "api/GnConfigCall.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/ApiError.h"
#include "config/MasterConfig.h"
#include "db/ConfigDatabase.h"
#include "db/DBLibrary.h"

namespace {

// A null list gives no words, so callers may leave out a list that the operation does not need.
std::vector<std::string> words(char** list) {
    std::vector<std::string> out;
    for (char** w = list; w && *w; ++w) out.emplace_back(*w);
    return out;
}

}  // namespace

int gn_config(int version, int op, char** keywords, char*** results, char** hosts, GnError** error) {
    ApiError::clearPending();
    // Cleared before the first check, so that after a failure the caller finds null there and may
    // still call free_config_results.
    if (results) *results = nullptr;
    if (version != 410 || op < 0 || op > 2 || (op == 2 && !results))
        return ApiError::fail(error, ConfigDatabase::BAD_ARGUMENT, "The configuration request is not valid");
    if (!DBLibrary::init("libodbc.so"))
        return ApiError::fail(error, ConfigDatabase::NO_DRIVER_MANAGER,
                              "The ODBC driver manager libodbc.so cannot be loaded");
    string dsn, why;
    // The sign carries the outcome: negative means the file was refused, with the reason in why; 0
    // means it names no data source; positive means dsn is filled.
    const int held = MasterConfig::database(dsn, why);
    if (held < 0) return ApiError::fail(error, ConfigDatabase::NOT_TRUSTED, why);
    if (held == 0)
        return ApiError::fail(error, ConfigDatabase::NO_DATA_SOURCE,
                              "The master configuration file " + MasterConfig::path() + " names no data source (GantrDB)");

    int rc = ConfigDatabase::OK;
    string reason;
    std::vector<std::string> out;
    switch (op) {
    case 0: rc = ConfigDatabase::load(dsn.c_str(), words(keywords), reason); break;
    case 1: {
        // Root may change the configuration; another user must be one of its administrators.
        const uid_t uid = getuid();
        const passwd* pw = uid == 0 ? nullptr : getpwuid(uid);
        // A user id without a password entry is passed as its number, so 1234 becomes "1234".
        // Root's name stays empty because the call below passes null for root.
        const std::string caller = uid == 0 ? std::string() : pw ? pw->pw_name : std::to_string(uid);
        rc = ConfigDatabase::setValues(dsn.c_str(), words(keywords), words(hosts), reason,
                                       uid == 0 ? nullptr : caller.c_str());
        break;
    }
    default: rc = ConfigDatabase::showValues(dsn.c_str(), words(keywords), words(hosts), out, reason); break;
    }
    if (rc != ConfigDatabase::OK) return ApiError::fail(error, rc, reason);
    if (op == 2) {
        // The extra zeroed slot ends the list: two texts take three slots, and an empty answer is
        // a list holding only the null.
        char** list = static_cast<char**>(std::calloc(out.size() + 1, sizeof(char*)));
        if (!list) return ApiError::fail(error, ConfigDatabase::FAILED, "Unable to allocate memory");
        for (size_t i = 0; i < out.size(); ++i) list[i] = strdup(out[i].c_str());
        *results = list;
    }
    return ConfigDatabase::OK;
}

void free_config_results(char*** results) {
    if (!results || !*results) return;
    for (char** r = *results; *r; ++r) std::free(*r);
    std::free(*results);
    *results = nullptr;
}
