// gnconfig: the configuration held in the database. -d shows keyword values for machines, -c
// changes them, -i (root) points the master configuration file at a data source, checks the
// database, loads the configuration files and a topology file's stanzas, and puts the file back
// when the database was not initialised. Each ends in one gn_config request.

#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "api/ApiError.h"
#include "api/ConfigFileLines.h"
#include "api/GnConfigCall.h"
#include "api/GnGetOpt.h"
#include "api/Version.h"
#include "commands/common/CommandLists.h"
#include "commands/common/CommandRoutines.h"
#include "commands/gnconfig/ConfigConvert.h"
#include "config/MasterConfig.h"
#include "db/ConfigDatabase.h"
#include "db/DBConnectionPool.h"
#include "db/DBLibrary.h"
#include "db/DBTrace.h"
#include "db/TGN_Cluster.h"
#include "db/TxObject.h"
#include "log/Printer.h"
#include "log/dprintf.h"
#include "thread/Thread.h"

#ifndef GANTR_SAMPLE_CONFIG
// The default built into the command; a build may define another path, and install_path lets root
// replace it through the environment.
#define GANTR_SAMPLE_CONFIG "/opt/orvexgn/Gantr/scheduler/full/samples/Gantr_config.l"
#endif

namespace {

const char kName[] = "gnconfig";
// Calls with this word pass a set and a message number before the text; calls with kTrace go
// straight to a format.
constexpr uint64_t kMsg = 0x83;
constexpr uint64_t kTrace = 0x1000000;

const char kUsage[] =
    "%1$s: Usage: gnconfig -? | -H | -v | -i [-q] [-f config_file_list] [-t topology_file] | [-h hostlist] {-d "
    "keywords ... | -c keyword=value ...}\n";
const char kHelp[] =
    "%1$s: Usage: gnconfig -? | -H | -v | -i [-q] [-f config_file_list] [-t topology_file] | [-h hostlist] {-d "
    "keywords ... | -c keyword=value ...}\n\n            Options:\n\n            -?  Provides a short usage "
    "message.\n\n            -H  Provides extended help information.\n\n            -v  Outputs the name of the "
    "command, release number, service level,\n            service level date, and operating system used to build "
    "the command.\n\n            -q  Quiet mode for initialization database procedure.\n\n            -i  "
    "Initializes the configuration database.\n\n            -f config_file_list\n\n            Is a "
    "blank-delimited list of configuration files which are used\n            to initialize the database\n\n       "
    "     -t topology_file\n\n            Specifies an qTEV Cluster Configuration file.\n\n            -h "
    "hostlist\n\n            Is a blank-delimited list of machines.\n\n            -d keywords\n\n            "
    "Displays the value set for the specified keywords for the machines set in the\n            -h option. If no "
    "machine is specified, the value of the default\n            machine is displayed.\n\n            -c "
    "keyword=value\n\n            Changes the value of the keyword to the new value provided. The change "
    "applies\n            to machines specified by the -h option. If no machine is specified, the change\n          "
    "  applies to the default machine.\n";

Printer* out_printer = nullptr;
Printer* quiet_printer = nullptr;

// std::exit still runs the exit handlers, so temporary topology files are removed on this way out
// too, once initialize has registered the cleanup.
[[noreturn]] void finish(int status) {
    releaseCommandPrinters(out_printer, quiet_printer);
    std::exit(status);
}

// Does not return. The callers pass 1 for -? and for options that exclude each other, and 255 for
// missing or wrong arguments.
[[noreturn]] void usage(int status) {
    dprintfx(kMsg, 61, 21, kUsage, kName);
    finish(status);
}

// Ends the command through usage, so the option cases in main need no code for the time after it.
void incompatible(const char* a, const char* b) {
    dprintfx(kMsg, 1, 30, "%1$s: 2512-038 The %2$s option and the %3$s option are not compatible.\n", kName, a, b);
    usage(1);
}

// Leaves through std::exit so that the exit handlers run and the temporary files go away, which a
// plain death by signal would not do.
void sigHandler(int) { std::exit(1); }

// ----- the initialisation flow

// An install path: the build's, or the environment's when root runs the command.
std::string install_path(const char* env, const char* built) {
    // The real user id decides. An unset or empty variable falls back to the built-in path.
    const char* v = getuid() == 0 ? std::getenv(env) : nullptr;
    return v && *v ? v : built;
}

// The mode given to the master configuration file on each rewrite, since the renamed file brings
// its own mode along. initialize replaces this default with the mode of an existing file.
mode_t g_master_mode = 0644;

// Writes a text to the file through a new file beside it renamed over it, with the mode: a
// crash leaves the old text or the new one, never an empty file. False when it cannot.
bool replace_file(const std::string& path, const std::string& text, mode_t mode) {
    // The new file lies in the same directory because rename can replace a file in one step only
    // within a single file system.
    const std::string temp = path + ".new";
    FILE* f = std::fopen(temp.c_str(), "w");
    if (!f) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose comes first so that the file is closed even after a short write, and its result
    // counts because buffered data may fail to reach the disk only then. The mode is set before
    // the rename, so the file never stands under its real name with the wrong one.
    if (std::fclose(f) != 0 || !written || chmod(temp.c_str(), mode) != 0 || std::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

// Called where the initialisation stops after the master file may have been changed. An empty
// `copy` means that no earlier text was saved; the file is then left alone and only the message is
// printed.
void file_rollback(const std::string& path, const std::string& copy) {
    if (!path.empty() && !copy.empty()) {
        replace_file(path, copy, g_master_mode);
        dprintfx(kTrace, "DEBUG - %s is roll-back.\n", path.c_str());
        chmod(path.c_str(), g_master_mode);
    }
    dprintfx(kMsg, 61, 2, "%1$s: The database was not initialized.\n", dprintf_command());
}

// The lines of a file, each followed by a newline, and whether it could be read.
bool read_lines(const std::string& path, std::vector<std::string>& lines, std::string& copy) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return false;
    // Both results are appended to, so callers pass empty ones. `copy` is the text that
    // file_rollback can write back later.
    for (char* line = gn_getline(f); line; line = gn_getline(f)) {
        lines.emplace_back(line);
        copy += line;
        copy += '\n';
    }
    std::fclose(f);
    return true;
}

// A line to comment out: no comment, "#" or blank line, and its lower-case copy holds `word`
// (but not `unless`).
bool names(const std::string& line, const char* word, const char* unless) {
    if (ckcommentln(line.c_str()) || (!line.empty() && line[0] == '#') || blankline(line.c_str())) return false;
    // Lowered in a copy, so the caller's line keeps its spelling when it is written back. `word`
    // and `unless` must therefore be given in lower case.
    std::string low = line;
    lower_case(low.data());
    // A plain substring test: "GantrConfigShmKey = 7" holds "gantrconfig" as well, and only
    // `unless` keeps that line from being commented out.
    return low.find(word) != std::string::npos && (!unless || low.find(unless) == std::string::npos);
}

// The yes-or-no answer; the end of input is no.
bool ask(const std::string& question) {
    std::fputs(question.c_str(), stdout);
    std::fflush(stdout);
    for (int round = 0;; ++round) {
        const int c = std::getchar();
        // The first character of the line decides and the rest is thrown away, so "yes" counts as
        // y and leaves nothing behind for the next question. An empty line has no rest to drop and
        // leads to the prompt below.
        if (c != '\n' && c != EOF)
            for (int d = std::getchar(); d != '\n' && d != EOF; d = std::getchar()) {
            }
        if (c == 'y' || c == 'Y') return true;
        if (c == 'n' || c == 'N' || c == EOF) return false;
        string again;
        dprintfToBuf(again, kMsg, 61, 9, "Enter y or n: ");
        std::fputs(again.c_str(), stdout);
        std::fflush(stdout);
    }
}

// Builds the text without printing it, because ask writes its question to standard output itself
// and must flush it before it waits.
std::string message(int set, int number, const char* fmt, const char* arg) {
    string text;
    dprintfToBuf(text, kMsg, set, number, fmt, arg);
    return text.str();
}

// Settles the data source name, makes the master file agree with it, checks the database, collects
// the files, asks for consent and loads them. The result is that of gn_config; on the other
// outcomes the command ends inside this function, after the master file has been put back where
// its old text was saved.
int initialize(bool quiet, char** files, const char* topology) {
    // Both the effective user and the effective group must be root.
    if (geteuid() != 0 || getegid() != 0) {
        dprintfx(kMsg, 32, 30, "%1$s: 2539-615 The %2$s command must be run as root.\n", kName, "-i");
        finish(255);
    }
    dprintfx(kTrace, "DEBUG - Extract DSN from file %s ...\n", defcfgloc);
    char* dsn_c = get_dsn(defcfgloc);
    if (dsn_c)
        dprintfx(kTrace, "DEBUG - %s is configured in cfgloc file.\n", dsn_c);
    else
        dprintfx(kTrace, "DEBUG - No DSN found in cfglog file.\n");
    // The name from the cfgloc file comes first; GantrDB in the master file is used only when this
    // one is empty.
    std::string dsn = dsn_c ? dsn_c : "";
    std::free(dsn_c);
    char* cfg_c = get_gantr_cfg();
    std::string cfg = cfg_c ? cfg_c : "";
    std::free(cfg_c);
    dprintfx(kTrace, "DEBUG - The Gantrel master configuration file %s.\n", cfg.empty() ? "does not exist" : "exists");
    if (!cfg.empty()) {
        struct stat st {};
        if (stat(cfg.c_str(), &st) != 0) {
            dprintfx(0x81, 1, 22, "%1$s: 2512-030 Cannot stat file %2$s.\n", kName, cfg.c_str());
            finish(1);
        }
        // Keeps the permission bits and drops the file type, so rewriting the file does not change
        // who can read it.
        g_master_mode = st.st_mode & 07777;
    }
    // `gantr_config` keeps the old GantrConfig value as a possible file to load, and `rollback`
    // keeps the master file's text from before the first change. `rollback` stays empty as long as
    // nothing was changed.
    std::string gantr_config, rollback;
    bool rewrite_config = false;
    // Three cases: no name in cfgloc, so GantrDB supplies it; a name but no master file, so one is
    // created; or both, so GantrDB is changed to match the name.
    if (dsn.empty()) {
        char* db = nullptr;
        if (!cfg.empty()) {
            dprintfx(kTrace, "DEBUG - Checking if GantrDB is configured in %s ...\n", cfg.c_str());
            db = get_config_value(cfg.c_str(), "GantrDB", 0);
        }
        // `db` is still null when there is no master file, so that case ends with the same message
        // as a missing GantrDB or the value "none".
        if (!db || strcasecmp(db, "none") == 0) {
            std::free(db);
            dprintfx(kTrace, "DEBUG - GantrDB is not configured or configured to none.\n");
            dprintfx(kMsg, 59, 11,
                     "%1$s: 2544-011 No Data Source Name (DSN) was provided to identify the database which will "
                     "contain Gantrel database tables.\n",
                     kName);
            finish(1);
        }
        dprintfx(kTrace, "DEBUG - GantrDB is configured.\n");
        dsn = db;
        std::free(db);
        // `cfg` is not empty here, since `db` was read from it.
        char* gc = get_config_value(cfg.c_str(), "GantrConfig", 0);
        if (gc) gantr_config = gc, rewrite_config = true;
        std::free(gc);
    } else if (cfg.empty()) {
        // The file is new, so there is no earlier text to restore and `rollback` stays empty.
        cfg = MasterConfig::path().str();
        dprintfx(kTrace, "DEBUG - Creating %s ...\n", cfg.c_str());
        if (!replace_file(cfg, "GantrUserid = gantr\nGantrGroupid = gantr\nGantrDB = " + dsn + "\n", 0644)) {
            dprintfx(kMsg, 1, 55, "%1$s: 2512-409 unable to create file %2$s.\n", kName, cfg.c_str());
            finish(1);
        }
        dprintfx(kTrace, "DEBUG - %s is created.\n", cfg.c_str());
    } else {
        char* gc = get_config_value(cfg.c_str(), "GantrConfig", 0);
        if (gc) gantr_config = gc, rewrite_config = true;
        std::free(gc);
        dprintfx(kTrace, "DEBUG - extract configure value of GantrDB from %s ...\n", cfg.c_str());
        char* db = get_config_value(cfg.c_str(), "GantrDB", 0);
        // Case is ignored, so a name that differs only in case leaves the file untouched.
        if (db && strcasecmp(db, dsn.c_str()) == 0) {
            dprintfx(kTrace, "DEBUG - GantrDB is configured to %s, and match with the configuration in %s.\n", db,
                     defcfgloc);
        } else {
            if (db)
                dprintfx(kTrace, "DEBUG - GantrDB is configured to %s, and will be changed to %s.\n", db, dsn.c_str());
            else
                dprintfx(kTrace, "DEBUG - GantrDB is not configured, and will be configured to %s in %s.\n",
                         dsn.c_str(), cfg.c_str());
            std::vector<std::string> lines;
            // Fills `rollback` with the text as it was, before the rewrite below.
            if (!read_lines(cfg, lines, rollback)) {
                // Never replaced by an empty text.
                std::free(db);
                file_rollback(cfg, rollback);
                finish(1);
            }
            std::string text;
            // Old settings are commented out, not deleted: "GantrDB = old" becomes "#GantrDB =
            // old", and the new assignment is added as the last line.
            for (const std::string& l : lines) text += (names(l, "gantrdb", nullptr) ? "#" : "") + l + "\n";
            text += "GantrDB = " + dsn + "\n";
            if (!replace_file(cfg, text, g_master_mode)) {
                std::free(db);
                file_rollback(cfg, rollback);
                finish(1);
            }
        }
        std::free(db);
    }
    // Comments out GantrConfig. Its value was saved above and still serves as the file to load
    // when -f names none.
    if (rewrite_config) {
        std::vector<std::string> lines;
        std::string copy;
        if (!read_lines(cfg, lines, copy)) {
            file_rollback(cfg, rollback);
            finish(1);
        }
        // If the GantrDB step has already rewritten the file, `rollback` holds the older text and
        // must stay; `copy` would bring back the changed one.
        if (rollback.empty()) rollback = copy;
        std::string text;
        for (const std::string& l : lines) text += (names(l, "gantrconfig", "gantrconfigshmkey") ? "#" : "") + l + "\n";
        if (!replace_file(cfg, text, g_master_mode)) {
            file_rollback(cfg, rollback);
            finish(1);
        }
        dprintfx(kTrace, "DEBUG - configure GantrConfig = %s is commented in %s.\n", gantr_config.c_str(), cfg.c_str());
    }

    // The database: reachable, and whether it holds a configuration.
    if (!DBConnectionPool::init(dsn.c_str(), nullptr, nullptr, nullptr, 1, 1) ||
        DBConnectionPool::Instance()->availableCount() < 1) {
        dprintfx(kMsg, 59, 1, "%1$s: 2544-001 Cannot connect to the database defined by the DSN stanza %2$s.\n", kName,
                 dsn.c_str());
        // Each failure from here on first restores the master file, so it does not go on naming a
        // database that could not be used.
        file_rollback(cfg, rollback);
        finish(255);
    }
    {
        // The block ends the transaction object before the pool it borrows its connection from is
        // terminated below.
        TxObject tx(DBConnectionPool::Instance());
        if (!tx.connection()) {
            dprintfx(kMsg, 59, 2, "%1$s: 2544-002 Cannot get a connection from the database connection pool.\n", kName);
            file_rollback(cfg, rollback);
            finish(255);
        }
        tx.setAutoCommit(false);
        TGN_Cluster row;
        row.setSelection(1);
        // A query that does not succeed is taken to mean that the tables are not there yet. It is
        // reported and the run continues; a successful one means existing data, which needs
        // consent.
        if (tx.query(&row, nullptr, false) != TxObject::OK) {
            dprintfx(kMsg, 61, 4, "Gantrel tables are being created in the %1$s database.\n", dsn.c_str());
        } else if (quiet) {
            dprintfx(kMsg, 61, 6,
                     "The database specified, %1$s, already contains Gantrel configuration data.\nAll configuration "
                     "data in the Gantrel tables is replaced.\n",
                     dsn.c_str());
        } else if (!ask(message(61, 5,
                                "The database specified, %1$s, already contains Gantrel configuration data.\nDo you "
                                "want to replace the Gantrel configuration data? (y/n): ",
                                dsn.c_str()))) {
            // A refusal is not an error: the master file is restored and the status is 0.
            file_rollback(cfg, rollback);
            finish(0);
        }
    }
    DBConnectionPool::terminate();

    // The files to load.
    std::vector<std::string> list;
    // The first source that exists wins: the -f files, then the old GantrConfig value, then
    // Gantr_config in the account's home directory, then the sample. A topology file is added to
    // these and does not replace them.
    if (files && *files) {
        for (char** f = files; *f; ++f) list.emplace_back(*f);
    } else if (!gantr_config.empty()) {
        list.push_back(gantr_config);
    } else {
        // The installation's account: the master configuration file's GantrUserid.
        char* account = get_config_value(cfg.c_str(), "GantrUserid", 0);
        const passwd* pw = getpwnam(account && *account ? account : "gantr");
        std::free(account);
        // getpwnam returns storage that belongs to the library, so the directory is copied before
        // endpwent closes the database.
        const std::string home_config = pw ? std::string(pw->pw_dir) + "/Gantr_config" : "";
        endpwent();
        const std::string sample = install_path("GANTREL_SAMPLE_CONFIG", GANTR_SAMPLE_CONFIG);
        if (!home_config.empty() && access(home_config.c_str(), F_OK) == 0)
            list.push_back(home_config);
        else if (access(sample.c_str(), F_OK) == 0)
            list.push_back(sample);
    }
    // The names shown to the user. For a topology file this is the name the user gave, while
    // `list` gets the generated temporary file.
    std::string shown;
    for (const std::string& f : list) shown += f + "\n";
    if (topology) {
        std::snprintf(topology_config, sizeof topology_config, "%s", "/tmp/Gantr_config.XXXXXX");
        std::snprintf(topology_admin, sizeof topology_admin, "%s", "/tmp/Gantr_admin.XXXXXX");
        // mkstemp writes the final name over the X's, so the template has to be in a writable
        // buffer, and the cleanup finds the real name there. The descriptors are closed because
        // gen_tmp_configs opens the files by name.
        const int a = mkstemp(topology_config);
        const int b = mkstemp(topology_admin);
        if (a >= 0) ::close(a);
        if (b >= 0) ::close(b);
        // Registered before the files are filled, so each later exit removes them.
        std::atexit(atexit_cleanup_tmp_config);
        // The generated file joins the list only if at least one stanza was counted; a topology
        // file without any adds nothing.
        if (a >= 0 && b >= 0 && gen_tmp_configs(topology, topology_config, topology_admin) > 0) {
            list.emplace_back(topology_config);
            shown += std::string(topology) + "\n";
        }
    }
    if (list.empty()) {
        dprintfx(kMsg, 59, 12, "%1$s: 2544-012 No configuration files are found for initializing the database.\n",
                 dprintf_command());
        file_rollback(cfg, rollback);
        // Running the cleanup again at exit does nothing, as the names are empty by then.
        atexit_cleanup_tmp_config();
        finish(0);
    }
    if (quiet) {
        dprintfx(kMsg, 61, 8,
                 "Initializing configuration data in the Gantrel tables from the following file or files:\n%1$s\n",
                 shown.c_str());
    } else if (!ask(message(61, 7,
                            "Initializing configuration data in the Gantrel tables from the following file or "
                            "files:\n%1$s\nContinue? (y/n): ",
                            shown.c_str()))) {
        file_rollback(cfg, rollback);
        atexit_cleanup_tmp_config();
        finish(0);
    }

    std::vector<char*> words;
    // These pointers lead into the strings of `list`, so `list` must not change until gn_config
    // has returned.
    for (std::string& f : list) words.push_back(f.data());
    words.push_back(nullptr);
    DBLibrary::release();
    GnError* error = nullptr;
    char** results = nullptr;
    // The second argument is the operation: 0 loads files, as here, while main passes 1 to change
    // values and 2 to show them.
    const int rc = gn_config(410, 0, words.data(), &results, nullptr, &error);
    free_config_results(&results);
    if (rc == 0) {
        dprintfx(kMsg, 61, 1, "%1$s: The database initialization has completed.\n", dprintf_command());
        chmod(cfg.c_str(), g_master_mode);
    } else {
        gn_error(&error, 1);
    }
    return rc;
}

// The message of a code of gn_config.
void report(int rc) {
    switch (rc) {
    case -3:
        dprintfx(kMsg, 59, 13, "%1$s: 2544-013 Configuration errors were found when checking the configuration data.\n",
                 dprintf_command());
        break;
    case -2:
    case -4: dprintfx(kMsg, 61, 3, "%1$s: A database operation was not successful.\n", dprintf_command()); break;
    case -10:
        dprintfx(3, "%1$s: 2599-999 Failed to open %2$s. Check that the ODBC library package is installed and retry.\n",
                 dprintf_command(), "libodbc.so");
        break;
    case -11:
        dprintfx(kMsg, 59, 17,
                 "%1$s: 2544-017 A value for the keyword GantrDB is not specified in the master configuration file.\n",
                 dprintf_command());
        break;
    case -1:
    case -5:
    case -6:
    case -7:
    case -8:
    case -9:
    case -12:
    case -13:
    case -14: dprintfx(kTrace, "Ret %d from gn_config.\n", rc); break;
    default: dprintfx(kTrace, "Unknown return code %d from gn_config.\n", rc); break;
    }
}

// An entry reads "host:keyword=value". "node1:KEY=5" prints "node1:KEY = 5", "default:KEY=5"
// prints "KEY = 5", and the value "NULL" says that nothing is set.
void display(char** results) {
    for (int i = 0; results && results[i]; ++i) {
        dprintfx(kTrace, "DEBUG - result[%d]: %s.\n", i, results[i]);
        // strtok writes into the text it splits, so it works on a copy and the results stay whole
        // for free_config_results.
        std::string copy = results[i];
        std::vector<std::string> sides;
        for (char* p = std::strtok(copy.data(), "="); p && sides.size() < 2; p = std::strtok(nullptr, "="))
            sides.emplace_back(p);
        // An entry without text on both sides of "=" cannot be shown and is passed over.
        if (sides.size() < 2) continue;
        std::string left = sides[0];
        const std::string& value = sides[1];
        std::vector<std::string> hk;
        // strtok remembers one text at a time, so the split at "=" has to be finished before this
        // one starts.
        for (char* p = std::strtok(left.data(), ":"); p && hk.size() < 2; p = std::strtok(nullptr, ":")) hk.emplace_back(p);
        const std::string host = hk.size() > 0 ? hk[0] : "";
        const std::string keyword = hk.size() > 1 ? hk[1] : "";
        const bool is_default = strcasecmp(host.c_str(), "default") == 0;
        if (value == "NULL") {
            if (is_default)
                dprintfx(kMsg, 61, 14, "No configured default value has been set for %1$s.\n", keyword.c_str());
            else
                dprintfx(kMsg, 61, 15, "No configured value has been set for %1$s on %2$s.\n", keyword.c_str(),
                         host.c_str());
        } else if (is_default) {
            // Tested before the "#" form, so a default value that begins with "#" is printed as it
            // stands.
            dprintfx(kMsg, 61, 17, "%1$s = %2$s\n", keyword.c_str(), value.c_str());
        } else if (value[0] == '#') {
            dprintfx(kMsg, 61, 15, "No configured value has been set for %1$s on %2$s.\n", keyword.c_str(), host.c_str());
            // The value names where it comes from: "#grp#5" reports that the machine has no value
            // of its own and that 5 from machine group "grp" is used, and "#default#5" that the
            // default 5 is used.
            std::string v = value;
            std::vector<std::string> gv;
            // strtok skips the leading "#", so the first part is the source and the second the
            // value.
            for (char* p = std::strtok(v.data(), "#"); p && gv.size() < 2; p = std::strtok(nullptr, "#")) gv.emplace_back(p);
            if (gv.size() == 2) {
                if (strcasecmp(gv[0].c_str(), "default") == 0)
                    dprintfx(kMsg, 61, 18, "The configured default value: %1$s is used.\n", gv[1].c_str());
                else
                    dprintfx(kMsg, 61, 20, "The configured value from machine group %1$s %2$s is used.\n",
                             gv[0].c_str(), gv[1].c_str());
            }
        } else {
            dprintfx(kMsg, 61, 16, "%1$s:%2$s = %3$s\n", host.c_str(), keyword.c_str(), value.c_str());
        }
    }
}

}  // namespace

// The printer is set up first, since each later step reports through it. The options are then read
// twice, and the database library is loaded only after the command line has proved valid.
int main(int argc, char** argv) {
    set_dprintf_command(kName);
    out_printer = newCommandPrinter(stdout, "stdout", 1, kName);
    if (FILE* null = std::fopen("/dev/null", "a")) quiet_printer = newCommandPrinter(null, "quiet", 1, kName);
    Printer::setDefPrinter(out_printer);

    if (NLS_CommandLineCheck(argc, argv, kName) != 0) {
        dprintfx(kMsg, 15, 89,
                 "%1$s: 2512-297 The arguments of this command contain characters not in the ASCII character set. "
                 "Exiting.\n",
                 kName);
        finish(255);
    }
    {
        // A first pass for the options that only print something, so that help or the version
        // appears even when the rest of the line would be refused.
        GnGetOpt first(argc, argv, "?Hv");
        for (int c = first.next(); c != -1; c = first.next()) {
            if (c == '?') usage(1);
            if (c == 'H') {
                dprintfx(kMsg, 61, 22, kHelp, kName);
                finish(0);
            }
            if (c == 'v') {
                print_version_banner(kName);
                finish(0);
            }
        }
    }

    // `op` is the operation number for gn_config. `counted` leaves out -q, so -q alone is treated
    // like an empty command line.
    int op = -1, counted = 0;
    bool opt_c = false, opt_d = false, opt_i = false, opt_f = false, opt_h = false, opt_t = false, quiet = false;
    char **cwords = nullptr, **dwords = nullptr, **files = nullptr, **hosts = nullptr;
    std::string topology;
    GnGetOpt opts(argc, argv, "qit:f^h^d^c^");
    // Reads the word list of an option and hands it to `into`, which main frees at the end. A
    // repeated option replaces its earlier list, and an option without words ends in the usage
    // message.
    auto take = [&](char**& into) {
        GnGetOpt::freelist(&into);
        char** words = opts.list();
        if (!words || !*words) {
            GnGetOpt::freelist(&words);
            usage(255);
        }
        into = words;
    };
    for (int c = opts.next(); c != -1; c = opts.next()) {
        if (c == '?' || c == 'H' || c == 'v') {
            ++counted;
            continue;
        }
        switch (c) {
        case 'c':
            // Each of -c, -d and -i tests for the other two, so a conflict is found whatever the
            // order of the options.
            if (opt_d) incompatible("-d", "-c");
            if (opt_i) incompatible("-i", "-c");
            take(cwords);
            opt_c = true;
            op = 1;
            break;
        case 'd':
            if (opt_c) incompatible("-d", "-c");
            if (opt_i) incompatible("-i", "-d");
            take(dwords);
            opt_d = true;
            op = 2;
            break;
        case 'i':
            if (opt_c) incompatible("-i", "-c");
            if (opt_d) incompatible("-i", "-d");
            opt_i = true;
            op = 0;
            break;
        case 'f':
            take(files);
            opt_f = true;
            break;
        case 'h': {
            GnGetOpt::freelist(&hosts);
            char** words = opts.list();
            // GetHosts moves the cursor, so `words` keeps the start of the list for freelist.
            char** cursor = words;
            hosts = words && *words ? GetHosts(&cursor, 0) : nullptr;
            GnGetOpt::freelist(&words);
            if (!hosts || !*hosts) usage(255);
            opt_h = true;
            break;
        }
        case 't':
            if (!opts.value()) usage(255);
            topology = opts.value();
            opt_t = true;
            break;
        // continue skips the counter after the switch.
        case 'q': quiet = true; continue;
        default: usage(255);
        }
        ++counted;
    }
    // -f and -t make sense only with -i, and -h only with -c or -d. For example, -i with -h and no
    // other option is refused here.
    if (counted == 0 || ((opt_f || opt_t) && !opt_i) || (opt_h && !opt_c && !opt_d)) usage(255);
    char** assignments = nullptr;
    if (opt_c) {
        // Done before the database library is loaded, so malformed assignments end in the usage
        // message without touching the database.
        assignments = strings_convert(cwords, '=');
        if (!assignments) usage(255);
    }

    // The trace is set up before the library is loaded, so that it is in place for the load as
    // well.
    dbtrace_config(1);
    dbtrace_register(vvdprintf);
    if (!DBLibrary::init("libodbc.so")) {
        dprintfx(3, "%1$s: 2599-999 Failed to open %2$s. Check that the ODBC library package is installed and retry.\n",
                 kName, "libodbc.so");
        finish(255);
    }
    // Installed before initialize creates its temporary files, so an interrupt removes them.
    for (int sig : {SIGTERM, SIGINT, SIGQUIT}) Thread::register_signal_handler(sig, sigHandler);

    // An exit status has eight bits, so a negative code is folded into them: -3 becomes 253.
    if (op == 0) finish(initialize(quiet, files, opt_t ? topology.c_str() : nullptr) & 0xff);

    char* cfg = get_gantr_cfg();
    if (!cfg) {
        dprintfx(kMsg, 26, 115, "%1$s: 2539-355 Error processing configuration file. %2$s\n", kName, "Gantr.cfg");
        finish(255);
    }
    // Only the presence of GantrDB matters here. The value is freed unused, and a missing one
    // stops the command before the request is made.
    char* db = get_config_value(cfg, "GantrDB", 0);
    std::free(cfg);
    if (!db) {
        dprintfx(kMsg, 59, 17,
                 "%1$s: 2544-017 A value for the keyword GantrDB is not specified in the master configuration file.\n",
                 kName);
        finish(255);
    }
    std::free(db);
    // Without -h the request is for the machine named "default". The cast is needed because the
    // list holds non-const pointers; the text is a literal and must not be written to.
    char* default_host[] = {const_cast<char*>("default"), nullptr};
    char** host_list = opt_h ? hosts : default_host;

    DBLibrary::release();
    GnError* error = nullptr;
    char** results = nullptr;
    // The words depend on the operation: assignments for -c, bare keywords for -d.
    const int rc = gn_config(410, op, op == 1 ? assignments : dwords, &results, host_list, &error);
    if (rc != 0) {
        gn_error(&error, 1);
        report(rc);
    } else if (op == 2) {
        display(results);
    }
    // Released after a failure too, and only after display has finished with the entries.
    free_config_results(&results);
    free_strings(assignments);
    GnGetOpt::freelist(&cwords);
    GnGetOpt::freelist(&dwords);
    GnGetOpt::freelist(&files);
    free_strings(hosts);
    finish(rc & 0xff);
}
