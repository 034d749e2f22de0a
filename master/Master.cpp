#include "master/Master.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "log/Printer.h"
#include "log/dprintf.h"
#include "log/gnexcept.h"
#include "master/MasterCommands.h"
#include "thread/Process.h"
#include "thread/Thread.h"
#include "trans/ProcessNames.h"
#include "trans/TransSettings.h"
#include "util/OsAccess.h"

#ifndef GANTR_RELEASE
#define GANTR_RELEASE "0.0"
#endif
#ifndef GANTR_BUILD_NAME
#define GANTR_BUILD_NAME "gantrel"
#endif
#ifndef GANTR_BUILD_DATE
#define GANTR_BUILD_DATE "unknown"
#endif

int quietmode = 0;
const char* DefaultPath = "PATH=/bin:/usr/bin:/usr/ucb:/etc:/usr/etc";

Master* Master::theMaster = nullptr;
int Master::background = 1;

namespace {

// Entry code of the master's error-log entries.
constexpr unsigned kErrorLogEntry = 0x4D415354;
const char kErrorLogSource[] = "master/Master";

// The environment array init_environ made last; the strings it points to are not its own.
char** g_made_environ = nullptr;

// ".gnrc": executed as a program; one without an interpreter line is given to the shell as
// its script, as a shell would run it. No command text is formed from the path.
class StartupScript : public Process {
public:
    explicit StartupScript(const string& path) : path_(path.str()) {
        sh_argv_ = {const_cast<char*>("sh"), path_.data(), nullptr};
    }
    // The script stays in the master's process group.
    int initialize() override { return 0; }
    int execIt() override {
        Process::execIt();
        if (errno == ENOEXEC) execv("/bin/sh", sh_argv_.data());
        return -1;
    }

private:
    std::string path_;
    std::vector<char*> sh_argv_;
};

}  // namespace

Master::Master(int arg)
    : GnNetProcess(arg),
      user_process_list_lock(1, 0),
      daemons(6, 1),
      daemon_list_lock(1, 0),
      shutting_down_lock(1, 0),
      active_schedd_lock(1, 0),
      active_schedds(0, 5) {
    theMaster = this;
    process_kind = 3;
    for (int i = 0; i < 6; ++i) daemons[i] = nullptr;
    config_listen.state = 1;
}

Master::~Master() {
    // The listeners and the connections they serve end before the objects they use.
    GnNetProcess::shutdown();
    // Filled by the supervision work: the daemon table gives back its references here.
    delete listening_count;
    listening_count = nullptr;
    if (theMaster == this) theMaster = nullptr;
}

// ----- start-up

int Master::main(int argc, char** argv) {
    if (getuid() != 0 && geteuid() != 0) {
        dprintfx(D_ALWAYS | D_ERROR, "The %s binary must be owned by root and have its set-user-id bit set.\n",
                 masterName);
        string text;
        dprintfToBuf(text, D_ALWAYS, "%s owner must be root, and set-user-id bit set. Exiting.",
                     argc > 0 && argv && argv[0] ? argv[0] : masterName);
        OstrixErrorLog(kErrorLogEntry, kErrorLogSource, __LINE__, GANTR_RELEASE, text.c_str());
        exit(1);
        return 1;
    }
    NetProcess::main(argc, argv);
    return 0;
}

void Master::initialize(int argc, char** argv) {
    Printer::catalog("gantr.cat", "Gantrel", 0);
    dprintfx(D_FULLDEBUG, "Entering Master::initialize\n");
    // The framework takes the program path and name, the configuration object, the command
    // table and the local machine; the options are the master's own.
    char* program[2] = {argc > 0 && argv ? argv[0] : nullptr, nullptr};
    framework_initializing_ = true;
    GnNetProcess::initialize(program[0] ? 1 : 0, program);
    framework_initializing_ = false;
    parse_options(argc, argv);
    dprintfx(D_FULLDEBUG, "Leaving Master::initialize\n");
}

void Master::initCommandTable() { setCommandTable(MasterCommands::makeTable()); }

void Master::parse_options(int argc, char** argv) {
    if (argc > 6) {
        usage();
        return;
    }
    d_flag = 0;
    for (int i = 1; i < argc && argv[i]; ++i) {
        const char* arg = argv[i];
        if (arg[0] != '-') {
            usage();
            return;
        }
        switch (arg[1]) {
        case 'f': ++f_count; break;
        case 'n': ++n_count; break;
        case 't': ++t_count; break;
        case 'd': d_flag = 1; break;
        case 'q': quietmode = 1; break;
        case 'r': ++recycle_count; break;
        case 'V': report_mode = 1; break;
        case 'E': report_mode = 2; break;
        case 'v':
            Printer::setDefPrinter(new PrinterToStdout(D_ALWAYS));
            print_version_line();
            exit(0);
            return;
        case 'c': check_configuration(); return;
        case 'C':
            if (i + 1 >= argc || !argv[i + 1]) {
                usage();
                return;
            }
            option_C = argv[++i];
            break;
        default: usage(); return;
        }
    }
}

void Master::check_configuration() {
    if (GnConfig::global_config_count == 0 && !theConfig) theConfig = allocateConfig();
    if (!theConfig) {
        dprintfx(D_CATALOG | D_ALWAYS, 28, 77, "%1$s: 2539-447 GnNetProcess: Unable to instantiate GnConfig object.\n",
                 dprintf_command());
        exit(1);
        return;
    }
    set_dynamic_adapters();
    // The reason of a bad file is logged with its file and line.
    GnConfig::checkConfig(nullptr);
    clear_dynamic_adapters();
    exit(0);
}

void Master::usage() {
    dprintfx(D_CATALOG | D_ALWAYS, 21, 4, "Usage: %s [-f] [-n] [-t] [-d] [-q] [-v] [-V]\n", program_name.c_str());
    exit(1);
}

void Master::print_version_line() {
    dprintfx(D_CATALOG | D_ALWAYS | D_ERROR, 1, 1, "%1$-16s %2$s  %3$s  %4$s  %5$s  %6$d\n", program_name.c_str(),
             GANTR_RELEASE, GANTR_BUILD_NAME, GANTR_BUILD_DATE, "RHEL  5.0", 203);
}

void Master::config() {
    dprintfx(D_FULLDEBUG, "Entering Master::config\n");
    init_environ();
    init_params();
    Terse = 1;
    Silent = 1;
    dprintfx(D_FULLDEBUG, "Leaving Master::config\n");
}

void Master::init_environ() {
    dprintfx(D_FULLDEBUG, "Entering Master::init_environ\n");
    size_t n = 0;
    while (environ && environ[n]) ++n;
    // Every entry, PATH when it is missing, and the end marker.
    char** env = new char*[n + 2];
    size_t k = 0;
    bool has_path = false;
    for (size_t i = 0; i < n; ++i) {
        if (std::strncmp(environ[i], "PATH=", 5) == 0) has_path = true;
        env[k++] = environ[i];
    }
    if (!has_path) env[k++] = const_cast<char*>(DefaultPath);
    env[k] = nullptr;
    environ = env;
    delete[] g_made_environ;
    g_made_environ = env;
    dprintfx(D_FULLDEBUG, "New environment\n");
    for (char** e = environ; *e; ++e) dprintfx(D_FULLDEBUG, "%s\n", *e);
    dprintfx(D_FULLDEBUG, "Leaving Master::init_environ\n");
}

int Master::init_params() {
    // Filled by the configuration work: the checks of the environment and of the settings,
    // their copies and traces, and the file-system monitors. Until then the configuration is
    // read, the roles are set up and the start-up script runs.
    GnNetProcess::init_params();
    if (GnConfig::global_config_count == 0 && (!theConfig || !theConfig->read())) {
        dprintfx(D_ALWAYS, "Gantrel will be terminated\n");
        sigShutdown();
        return 0;
    }
    cmr_init();
    resdr_init();
    regmgrr_init();
    run_gantrrc();
    return 0;
}

int Master::run_gantrrc() {
    string path = OmbrelHome() + "/.gnrc";
    if (access(path.c_str(), F_OK) == -1) return 0;
    StartupScript script(path);
    char* argv[2] = {const_cast<char*>(path.c_str()), nullptr};
    int pid = script.spawnv(nullptr, -1, nullptr, path.c_str(), argv);
    if (pid < 0) {
        dprintfx(D_ALWAYS, "Cannot start %s: %s\n", path.c_str(), std::strerror(errno));
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

string& Master::commDirectory() {
    std::unique_lock<std::mutex> hold(comm_lock_);
    if (!comm_directory_.empty()) return comm_directory_;
    string path = TransSettings::current().commDirectory();
    int rc = 0;
    for (int mode : {0, 4, 2, 1}) {
        rc = gn_accessx(path.c_str(), mode, GN_ACCESS_OTHERS);
        if (rc != 0) break;
    }
    if (rc != -1) {
        comm_directory_ = path;
        return comm_directory_;
    }
    int err = errno;
    hold.unlock();
    string subject, line1, line2, line3;
    dprintfToBuf(subject, D_CATALOG | D_ALWAYS, 20, 32, "Gantrel Problem\n");
    dprintfToBuf(line1, D_ALWAYS,
                 "Access is not permitted for all users to the communication directory %s specified by the COMM "
                 "configuration keyword. errno=%d [%s]\n",
                 path.c_str(), err, std::strerror(err));
    dprintfToBuf(line2, D_ALWAYS,
                 "Gantrel daemons cannot run on %s with this communication directory access problem.\n",
                 OfficialHostname.c_str());
    dprintfToBuf(line3, D_ALWAYS, "The \"COMM\" keyword in the configuration file must be changed on %s\n",
                 OfficialHostname.c_str());
    string body = line1 + "\n" + line2 + "\n" + line3;
    for (const string* l : {&line1, &line2, &line3}) dprintfx(D_ALWAYS, "%s", l->c_str());
    dprintfx(D_ALWAYS, "Reporting communication directory access problem to administrators.\n");
    mail_to_admin(subject.c_str(), body.c_str(), 0);
    exit(1);
    return comm_directory_;
}

void Master::set_sigs() {
    registerSignal(SIGHUP);
    registerSignal(SIGINT);
    registerSignal(SIGQUIT);
    registerSignal(SIGTERM);
    // SIGPIPE to the origin thread: a write to a closed socket fails instead of ending the master.
    GnNetProcess::set_sigs();
}

void Master::init_printer(int) {
    if (framework_initializing_) return;
    write_to_stderr();
    if (t_count != 0) return;
    GnNetProcess::init_printer(4);
    if (GnConfig::global_config_count == 1) {
        // From now on the log file is the master's voice.
        int fd = ::open("/dev/null", O_RDWR);
        if (fd >= 0 && fd != 2) {
            dup2(fd, 2);
            ::close(fd);
        }
    }
}

bool Master::configHeldInDatabase() {
    GnCluster* c = GnConfig::this_cluster;
    return c && (c->config_source_flags & 4) != 0;
}

void Master::startThreads() {
    // The framework calls no hook between set_sigs and this one: the report and the log
    // printer come first.
    init_printer(0);
    const bool database = configHeldInDatabase();
    const int listeners = database ? 3 : 2;
    listening_count = new Semaphore(0, listeners);
    dprintfx(D_LOCK,
             "LOCK: (%s) Initialized lock listening_count as held for read by %d readers.  Current state is %s, %d "
             "shared locks\n",
             __PRETTY_FUNCTION__, listeners, listening_count->state(), listening_count->sharedLocks());
    startStreamConnectionThread();
    startDgramConnectionThread();
    if (database) startConfigConnectionThread();
    // Granted once every listener has given back its hold.
    WRITE_LOCK(*listening_count, "listening_count");
    RELEASE_LOCK(*listening_count, "listening_count");
    if (cm_state == FAILOVER_ACTIVE) schedd_host_timer.update_interval(5000);
    moveDaemons();
    Thread::synchronize();
    if (cm_state == FAILOVER_ACTIVE) schedd_host_timer.wakeup();
}

void Master::startConfigConnectionThread() {
    GnCluster* c = GnConfig::this_cluster;
    int port = c ? c->config_service_port : TransSettings::current().config_service_port;
    config_listen.port = port < 0 ? 9601 : port;
    config_listen.setServiceName(MasterConfigService);
    startStreamConnectionThread(config_listen);
}

void Master::handleOpenReturn(int failed) {
    {
        std::lock_guard<std::mutex> hold(open_lock_);
        if (listening_count && listening_count->sharedLocks() > 0) RELEASE_LOCK(*listening_count, "listening_count");
    }
    if (failed != 0) sigShutdown();
}

// ----- identity and log settings

const char* Master::netprocessService() { return MasterService; }

int Master::netprocessStreamPort() { return TransSettings::current().masterStreamPort(); }

int Master::netprocessDgramPort() { return TransSettings::current().masterDgramPort(); }

const char* Master::myName() { return masterName; }

const char* Master::myDCEName() { return masterName_DCE; }

string& Master::get_debugflags() {
    GnCluster* c = GnConfig::this_cluster;
    debug_flags_ = c ? c->master.debug : string();
    return debug_flags_;
}

int Master::get_max_log_size() {
    GnCluster* c = GnConfig::this_cluster;
    return c ? c->master.max_log_size : GnNetProcess::get_max_log_size();
}

int Master::get_max_logbuffer_size() {
    GnCluster* c = GnConfig::this_cluster;
    return c ? c->master.max_log_buffer_size : GnNetProcess::get_max_logbuffer_size();
}

int Master::get_trunc_on_open() {
    GnCluster* c = GnConfig::this_cluster;
    return c ? c->master.trunc_on_open : GnNetProcess::get_trunc_on_open();
}

void Master::form_logfilename(string& name) {
    GnCluster* c = GnConfig::this_cluster;
    name = c ? c->master.log : string();
}

GnConfig* Master::allocateConfig() {
    auto* c = new GnConfigMaster;
    c->master_value = 0;
    return c;
}

void Master::set_dynamic_adapters() { theMaster->dynamic_adapters = 1; }

int Master::get_dynamic_adapters() { return theMaster->dynamic_adapters; }

void Master::clear_dynamic_adapters() { theMaster->dynamic_adapters = 0; }

// ----- signals and ends

void Master::handleSighup() {
    dprintfx(D_ALWAYS, "Received SIGHUP. Rereading configuration files...\n");
    // Filled by the reconfiguration work.
}

void Master::handleSigint() {
    dprintfx(D_ALWAYS, "Received SIGINT. Killing and restarting all daemons...\n");
    // Filled by the shutdown work: the daemons are stopped and started again.
}

void Master::handleSigterm() {
    dprintfx(D_ALWAYS, "Received SIGTERM, shutting down master...\n");
    sigShutdown();
}

void Master::handleSigquit() {
    dprintfx(D_ALWAYS, "Received SIGQUIT, shutting down master...\n");
    sigShutdown();
}

void Master::sigShutdown() {
    // Filled by the shutdown work: the mark, and a thread that stops the timers, the daemons
    // and the user processes. Until then the master ends at once with status 1.
    exit(1);
}

void Master::exit(int status) {
    // Filled by the shutdown work: the mark under "shutting_down_lock" and the buffered log
    // lines. Until then the listeners stop and the process ends.
    GnNetProcess::shutdown();
    std::fflush(nullptr);
    ::exit(status);
}

// ----- the daemon set, the report, mail and failover

void Master::moveDaemons() {
    // Filled by the daemon-set work. Every daemon is given the communication directory ("-c"),
    // so it is checked before any starts.
    commDirectory();
}

void Master::write_to_stderr() {
    // Filled by the start-up report work.
}

void Master::mail_to_admin(const char*, const char*, int) {
    // Filled by the mail work.
}

void Master::cmr_init() {
    // Filled by the failover work.
}

void Master::resdr_init() {
    // Filled by the failover work.
}

void Master::regmgrr_init() {
    // Filled by the failover work.
}
