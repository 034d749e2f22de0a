#include "support/OdbcSources.h"

#include <glob.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>

OdbcSources::OdbcSources() {
    for (const char* name : {"ODBCSYSINI", "ODBCINI"}) {
        const char* v = std::getenv(name);
        saved_.push_back({name, v != nullptr, v ? v : ""});
    }
    std::ofstream(file("odbcinst.ini")) << "";
    std::ofstream(file("odbc.ini")) << "";
    setenv("ODBCSYSINI", dir().c_str(), 1);
    setenv("ODBCINI", file("odbc.ini").c_str(), 1);
}

OdbcSources::~OdbcSources() {
    for (const Saved& s : saved_) {
        if (s.had)
            setenv(s.name, s.value.c_str(), 1);
        else
            unsetenv(s.name);
    }
}

std::string OdbcSources::driver(const std::string& file) {
    // Where the distributions install ODBC drivers: Debian's multiarch odbc/ folder, then the
    // plain library folders.
    for (const std::string pattern : {"/usr/lib/*/odbc/", "/usr/lib/odbc/", "/usr/lib64/", "/usr/local/lib/"}) {
        glob_t g{};
        const std::string p = pattern + file;
        std::string found;
        if (glob(p.c_str(), 0, nullptr, &g) == 0 && g.gl_pathc > 0) found = g.gl_pathv[0];
        globfree(&g);
        if (!found.empty() && access(found.c_str(), R_OK) == 0) return found;
    }
    return "";
}

std::string OdbcSources::add(const std::string& base, const std::string& driverPath,
                             const std::vector<std::string>& attributes) {
    static std::atomic<int> serial{0};
    const std::string name = base + "-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
    std::ofstream ini(file("odbc.ini"), std::ios::app);
    ini << "[" << name << "]\nDriver=" << driverPath << "\n";
    for (const std::string& a : attributes) ini << a << "\n";
    ini << "\n";
    return name;
}

std::string OdbcSources::addSqlite(const std::string& base, const std::string& database, std::string& why) {
    const std::string path = sqliteDriver();
    if (path.empty()) {
        why = "the SQLite ODBC driver (libsqlite3odbc.so, package libsqliteodbc) is not installed";
        return "";
    }
    return add(base, path, {"Database=" + file(database)});
}
