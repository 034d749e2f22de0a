#include "master/Master.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "api/Version.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnMachineConfig.h"
#include "job/GnMachine.h"
#include "log/Printer.h"
#include "log/dprintf.h"
#include "log/gnexcept.h"
#include "master/DaemonProcess.h"
#include "master/FileSystemMonitor.h"
#include "master/MasterCommands.h"
#include "master/SendCMDaemonsRunsHereOutboundTransaction.h"
#include "stream/GnStream.h"
#include "thread/Process.h"
#include "thread/Thread.h"
#include "trans/CredVkSec.h"
#include "trans/Machine.h"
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

void error_log(int line, const char* text) {
    OstrixErrorLog(kErrorLogEntry, kErrorLogSource, line, GANTR_RELEASE, text);
}

// a x b for values of at least 0, held at the largest int.
int saturated_product(int a, int b) {
    const int64_t p = static_cast<int64_t>(a) * b;
    return p > INT_MAX ? INT_MAX : static_cast<int>(p);
}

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

// Waits for a child of the master: its wait status, or -1.
int wait_child(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

}  // namespace

Master::Master(int arg)
    : GnNetProcess(arg),
      user_process_list_lock(1, 0),
      daemons(6, 1),
      daemon_list_lock(1, 0),
      restart_timer(this),
      cm_timer(this),
      regmgr_timer(this),
      resd_timer(this),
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
    // The role ticks use the lists and the daemon table: they stop first.
    for (RoleTimer* t : {static_cast<RoleTimer*>(&cm_timer), static_cast<RoleTimer*>(&resd_timer),
                         static_cast<RoleTimer*>(&regmgr_timer)}) {
        t->update_interval(0);
        t->wait_till_inactive();
    }
    // The list's timer queues to the process's queues; the list gives back its references.
    schedd_host_timer.update_interval(0);
    schedd_host_timer.wait_till_inactive();
    {
        SimpleVector<GnMachine*> none(0, 5);
        setActiveSchedds(none);
    }
    // The file-system checks' actions use the master: the timer goes with its monitors.
    if (fs_timer) fs_timer->destroy();
    fs_timer = nullptr;
    // Forgiveness walks the table: it stops first. The daemons still in the table are stopped
    // (the table gives back its references), and their supervisors, which use this object, end
    // before it goes.
    restart_timer.update_interval(0);
    restart_timer.wait_till_inactive();
    terminateDaemons();
    {
        std::unique_lock<std::mutex> hold(supervisors_lock_);
        supervisors_done_.wait(hold, [this] { return supervisors_ == 0; });
    }
    free_cmr_list();
    free_resdr_list();
    free_regmgrr_list();
    delete listening_count;
    listening_count = nullptr;
    if (theMaster == this) theMaster = nullptr;
}

// ----- start-up

bool Master::versionsOnly(int argc, char** argv) {
    bool report = false;
    for (int i = 1; i < argc && argv[i]; ++i) {
        const char* arg = argv[i];
        if (arg[0] != '-') return false;
        switch (arg[1]) {
        case 'v':
        case 'V':
        case 'E': report = true; break;
        case 'f':
        case 'q': break;
        default: return false;
        }
    }
    return report;
}

int Master::main(int argc, char** argv) {
    if (getuid() != 0 && geteuid() != 0 && !versionsOnly(argc, argv)) {
        dprintfx(D_ALWAYS | D_ERROR, "The %s binary must be owned by root and have its set-user-id bit set.\n",
                 masterName);
        string text;
        dprintfToBuf(text, D_ALWAYS, "%s owner must be root, and set-user-id bit set. Exiting.",
                     argc > 0 && argv && argv[0] ? argv[0] : masterName);
        error_log(__LINE__, text.c_str());
        exit(1);
        return 1;
    }
    NetProcess::main(argc, argv);
    // The framework stops serving once a shutdown or recycle is under way: the thread that
    // runs it ends the process (or replaces it), with the status it was given.
    if (shuttingDown())
        for (;;) pause();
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

bool Master::senderIsAdministrator(const GnStream& stream) {
    GnCluster* cluster = GnConfig::this_cluster;
    if (cluster && cluster->sec_mechanism.equalsNoCase("VKSEC"))
        return CredVkSec::userInSecAdminGroup(stream, cluster->sec_admin_group);
    const string& user = stream.userName();
    return !user.empty() && TransSettings::current().isAdministrator(user);
}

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
            Printer::setDefPrinter(new GnPrinter(D_ALWAYS, new PrinterToStdout));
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
             GANTR_RELEASE, GANTR_BUILD_NAME, GANTR_BUILD_DATE, gantrel_host_system().c_str(), 203);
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
    // Refusals go on with the reading; the shutdown they begin starts when it ends.
    struct Reading {
        explicit Reading(Master& m) : master(m) { master.set_reading(true); }
        ~Reading() { master.set_reading(false); }
        Master& master;
    } reading_scope(*this);

    // The environment: the daemons cannot run with another heap or with large pages.
    if (report_mode == 0) {
        const char* heapkind = std::getenv("HEAPKIND");
        const char* gn_heapkind = std::getenv("GN_HEAPKIND");
        if (heapkind && *heapkind && !(gn_heapkind && std::strcmp(heapkind, gn_heapkind) == 0)) {
            dprintfx(D_ALWAYS, "HEAPKIND = %s\n", heapkind);
            dprintfx(D_ALWAYS,
                     "Gantrel daemons cannot be run with environment variable HEAPKIND set. Gantrel has NOT been "
                     "started.\n");
            sigShutdown();
        }
        const char* ldrflags = std::getenv("LDRFLAGS");
        if (ldrflags && *ldrflags &&
            (strcasecmp(ldrflags, "large_page_data=y") == 0 || strcasecmp(ldrflags, "large_page_data=m") == 0)) {
            dprintfx(D_ALWAYS, "LDRFLAGS = %s\n", ldrflags);
            dprintfx(D_ALWAYS,
                     "Gantrel daemons cannot be run with large pages enabled.\n You must disable large pages in your "
                     "environment before starting Gantrel.  Gantrel has NOT been started.\n");
            sigShutdown();
        }
    }

    // Until the start-up report replaces it, what is always written goes to standard error.
    if (reconfig_count == 0 && recycle_count == 0) {
        Printer* start_printer = new GnPrinter(D_SEVERE);
        Printer::catalog("gantr.cat", myName(), 0);
        Printer::setDefPrinter(start_printer);
    }
    if (GnConfig::global_config_count == 0) GnConfig::configurator_startup = 1;

    // The framework's own settings; at start the configuration is read here (a
    // reconfiguration has read it again already).
    GnNetProcess::init_params();
    if (!GnConfig::this_cluster && theConfig) theConfig->read();
    init_regional_manager_queues();
    init_regional_manager();
    GnCluster* c = GnConfig::this_cluster;
    if (!c) {
        dprintfx(D_ALWAYS, "Gantrel cannot read its configuration file %s.\n", GnConfig::configFile());
        dprintfx(D_ALWAYS, "Gantrel will be terminated\n");
        exit(1);
        return 0;
    }
    GnConfig::print_MASTER_btree_info();

    // The machine this master is, when the configuration names one of the host table: its
    // listeners and connections use that name's address, and its daemons are started with it.
    if (report_mode == 0 && machine_name_option.empty() && !c->local_machine_name.empty()) {
        string why;
        if (!takeMachineName(c->local_machine_name, why)) {
            dprintfx(D_ALWAYS, "MACHINE_NAME = %s: %s.\n", c->local_machine_name.c_str(), why.c_str());
            dprintfx(D_ALWAYS, "Gantrel will be terminated\n");
            exit(1);
            return 0;
        }
        machine_name_option = c->local_machine_name;
        dprintfx(D_ALWAYS, "This master is machine %s.\n", machine_name_option.c_str());
    } else if (!machine_name_option.empty() && Machine::nameCompare(c->local_machine_name, machine_name_option) != 0) {
        dprintfx(D_ALWAYS, "MACHINE_NAME changed to \"%s\": this master stays machine %s until it is started again.\n",
                 c->local_machine_name.c_str(), machine_name_option.c_str());
    }

    // Security mechanisms this system does not support.
    if (c->dce_enablement == 1 || c->sec_mechanism.equalsNoCase("DCE")) refuse_security("DCE");
    if (c->sec_mechanism.equalsNoCase("VKSEC")) refuse_security("VKSEC");

    // The installation's account.
    const string uid_name = OmbrelUidName();
    if (gn_getUserID(uid_name.c_str(), nullptr, nullptr) == -1) {
        dprintfx(D_CATALOG | D_ALWAYS, 1, 151,
                 "%1$s: 2512-712 Gantrel daemons cannot be run while GantrUserid \"%2$s\" is not in /etc/passwd "
                 "file.\n",
                 myName(), uid_name.c_str());
        dprintfx(D_ALWAYS, "Gantrel will be terminated.\n");
        sigShutdown();
    }

    // MASTER: the program a recycle executes.
    master_program = c->master.program;
    if (master_program.empty()) {
        error_log(__LINE__, "MASTER not specified in config file. Exiting");
        dprintfx(D_ALWAYS, "MASTER not specified in config file.\n");
        dprintfx(D_ALWAYS, "Gantrel will be terminated\n");
        sigShutdown();
    } else {
        dprintfx(D_FULLDEBUG, "CONFIG - Master::init_params - Master_executable = %s\n", master_program.c_str());
        const int rc = gn_accessx(master_program.c_str(), 1, GN_ACCESS_CALLER);
        if (rc != 0) {
            const int err = errno;
            string text;
            dprintfToBuf(text, D_ALWAYS, "MASTER=%s: cannot execute. Exiting", master_program.c_str());
            error_log(__LINE__, text.c_str());
            dprintfx(D_ALWAYS, "MASTER=%s: cannot execute, accessx rc = %d, errno = %d\n", master_program.c_str(), rc,
                     err);
            dprintfx(D_ALWAYS, "Gantrel will be terminated\n");
            sigShutdown();
        }
    }

    // MASTER_LOG: the master's own log.
    master_log = c->master.log;
    if (master_log.empty()) {
        error_log(__LINE__, "MASTER_LOG not specified in config file. Exiting.");
        dprintfx(D_ALWAYS, "MASTER_LOG not specified in config file.\n");
        dprintfx(D_ALWAYS, "Gantrel will be terminated\n");
        sigShutdown();
    } else {
        dprintfx(D_FULLDEBUG, "CONFIG - Master::init_params - Master_log = %s\n", master_log.c_str());
    }

    // This machine in the machine list; with machine authentication it must be there.
    machine_authenticate = c->machine_authenticate;
    dprintfx(D_FULLDEBUG, "CONFIG - Master::init_params - Machine_Authenticate = %d\n", machine_authenticate);
    local_stanza_ = "default";
    bool listed = false;
    for (int i = 0; i < c->machine_list.size() && !listed; ++i) {
        if (!is_local_machine(c->machine_list[i])) continue;
        listed = true;
        local_stanza_ = c->machine_list[i];
        dprintfx(D_FULLDEBUG, "%s is on the cluster machine list\n", local_stanza_.c_str());
    }
    if (!listed && machine_authenticate) {
        error_log(__LINE__, "This machine is not in machine list. Exiting");
        dprintfx(D_ALWAYS, "Gantrel cannot continue; this host not in machine list\n");
        sigShutdown();
    }

    // The administrators.
    if (c->admins.size() == 0 || c->admins[0].empty()) {
        error_log(__LINE__, "GANTR_ADMIN not specified in config file. Exiting");
        dprintfx(D_ALWAYS, "GANTR_ADMIN not specified in config file\n");
        dprintfx(D_ALWAYS, "Gantrel will be terminated\n");
        sigShutdown();
    }
    for (int i = 0; i < c->admins.size() && !c->admins[i].empty(); ++i)
        dprintfx(D_FULLDEBUG, "%s is a Gantrel administrator \n", c->admins[i].c_str());

    bin_dir = c->bin;
    if (bin_dir.empty())
        dprintfx(D_ALWAYS, "BIN not specified in config file; function may be lost.\n");
    else
        dprintfx(D_FULLDEBUG, "CONFIG - Master::init_params - GantrBin = %s\n", bin_dir.c_str());

    // A master that only lists versions (-V, -E) takes no manager role and says nothing of one.
    role_flags = 0;
    if (report_mode == 0) cmr_init();

    publish_obituaries = c->publish_obituaries;
    dprintfx(D_FULLDEBUG, "CONFIG - Master::init_params - PublishObituaries = %d\n", publish_obituaries);
    obituary_lines = c->obituary_log_length;
    dprintfx(D_FULLDEBUG, "CONFIG - Master::init_params - Lines = %d\n", obituary_lines);

    // Restarts: at most 120 an hour; a negative count counts as none. The restart timer forgives
    // one restart each period.
    restarts_per_hour = c->restarts_per_hour;
    dprintfx(D_FULLDEBUG, "CONFIG - Master::init_params - RestartsPerHour = %d\n", restarts_per_hour);
    if (restarts_per_hour > 120) {
        restarts_per_hour = 120;
        dprintfx(D_FULLDEBUG, "Reduced RESTARTS_PER_HOUR to %d\n", restarts_per_hour);
    } else if (restarts_per_hour < 0) {
        dprintfx(D_ALWAYS, "WARNING: Value specified for RESTARTS_PER_HOUR (%d) is invalid\n", restarts_per_hour);
        dprintfx(D_ALWAYS, "%8s Default value (%d) will be used\n\n", " ", 0);
        restarts_per_hour = 0;
    }
    restart_period_ms = restarts_per_hour == 0 ? 32767 : 3600000 / restarts_per_hour;
    restart_timer.update_interval(restart_period_ms);

    // The job policies are the daemons' to apply; the master only reports bad values.
    if (c->job_limit_policy < 1) {
        dprintfx(D_ALWAYS, "WARNING: Value specified for JOB_LIMIT_POLICY (%d) is invalid\n", c->job_limit_policy);
        dprintfx(D_ALWAYS, "%8s Default value (POLLING_FREQUENCY*POLLS_PER_UPDATE)\n", " ");
        dprintfx(D_ALWAYS, "%8s will be used\n\n", " ");
    }
    if (c->job_acct_q_policy < 1) {
        dprintfx(D_ALWAYS, "WARNING: Value specified for JOB_ACCT_Q_POLICY (%d) is invalid\n", c->job_acct_q_policy);
        dprintfx(D_ALWAYS, "%8s Default value (%d) will be used\n\n", " ", 300);
    }

    // The three manager roles (none for a master that only lists versions).
    if (report_mode == 0) {
        failover_timings("CM", "CENTRAL_MANAGER_HEARTBEAT_INTERVAL", "CENTRAL_MANAGER_TIMEOUT", cm_primary,
                         ALTERNATE_CM, cm_heartbeat_secs, cm_timeout_secs, cm_timer_secs, cm_timer);
        resdr_init();
        failover_timings("RESD", "RESOURCE_MANAGER_HEARTBEAT_INTERVAL", "RESOURCE_MANAGER_TIMEOUT", resd_primary,
                         ALTERNATE_RESD, resd_heartbeat_secs, resd_timeout_secs, resd_timer_secs, resd_timer);
        regmgrr_init();
        failover_timings("REGMGR", "FAILOVER_HEARTBEAT_INTERVAL", "FAILOVER_HEARTBEAT_RETRIES", regmgr_primary,
                         ALTERNATE_REGMGR, regmgr_heartbeat_secs, regmgr_timeout_secs, regmgr_timer_secs, regmgr_timer);
    }

    // A version listing watches no file system.
    if (report_mode == 0) start_fs_monitor();
    if (!reconfiguring_) run_gantrrc();

    // The machines the central manager may name in the active job-queue daemon list.
    if (report_mode == 0) load_machine_records();

    // A machine without either daemon tells the central manager so.
    int startd_here = 1, schedd_here = 1;
    machine_daemon_flags(startd_here, schedd_here);
    if (!startd_here && !schedd_here) {
        dprintfx(D_FULLDEBUG, "Startd and Schedd are both configured to FALSE, updating Central Manager. \n");
        queueNegotiator(new SendCMDaemonsRunsHereOutboundTransaction(0, 0));
    }

    if (configHeldInDatabase() && !init_db_connection_pool()) exit(1);
    dprintfx(D_FULLDEBUG, "Leaving Master::init_params\n");
    return 0;
}

void Master::refuse_security(const char* mechanism) {
    dprintfx(D_CATALOG | D_ALWAYS, 1, 77,
             "%1$s: 2512-047 Version %2$s of Gantrel for Linux does not support %3$s security.\n", myName(),
             GANTR_RELEASE, mechanism);
    dprintfx(D_ALWAYS, "Gantrel will be terminated.\n");
    sigShutdown();
}

void Master::failover_timings(const char* role, const char* interval_keyword, const char* retries_keyword, int primary,
                              int alternate_flag, int& heartbeat_secs, int& timeout_secs, int& timer_secs,
                              IntervalTimer& timer) {
    GnCluster* c = GnConfig::this_cluster;
    heartbeat_secs = c->failover_heartbeat_interval;
    dprintfx(D_FULLDEBUG, "CONFIG - Master::init_params - %s_heartbeat = %d\n", role, heartbeat_secs);
    if (heartbeat_secs < 1) {
        dprintfx(D_ALWAYS, "WARNING: Value specified for %s\n", interval_keyword);
        dprintfx(D_ALWAYS, "%8s (%d) is invalid. Default value (%d) will be used.\n\n", " ", heartbeat_secs, 300);
        heartbeat_secs = 300;
    }
    const int retries = c->failover_heartbeat_retries;
    dprintfx(D_FULLDEBUG, "CONFIG - Master::init_params - %s_timeout = %d\n", role, retries);
    if (retries < 1) {
        dprintfx(D_ALWAYS, "WARNING: Value specified for %s (%d) \n", retries_keyword, retries);
        timeout_secs = saturated_product(6, heartbeat_secs);
        dprintfx(D_ALWAYS, "%8s is invalid. Default value (%d) will be used.\n\n", " ", timeout_secs);
    } else {
        timeout_secs = saturated_product(retries, heartbeat_secs);
    }
    // The primary sends heartbeats every interval; an alternate looks for them every time-out.
    if (primary)
        timer_secs = heartbeat_secs;
    else if (role_flags & alternate_flag)
        timer_secs = timeout_secs;
    timer.update_interval(saturated_product(timer_secs, 1000));
}

bool Master::is_local_machine(const string& name) const {
    if (Machine* m = localMachine()) return m->nameCompare(name) == 0;
    return Machine::nameCompare(OfficialHostname, name) == 0;
}

void Master::machine_daemon_flags(int& startd_here, int& schedd_here) const {
    startd_here = 1;
    schedd_here = 1;
    GnConfig* stanza = GnConfig::get_stanza(local_stanza_, GN_STANZA_MACHINE);
    if (auto* machine = dynamic_cast<GnMachineConfig*>(stanza)) {
        startd_here = machine->startd_runs_here;
        schedd_here = machine->schedd_runs_here;
    }
    if (stanza) stanza->rel_ref(__PRETTY_FUNCTION__);
}

string Master::localRegion() const {
    auto* record = dynamic_cast<GnMachine*>(localMachine());
    if (record && !record->getMyRegion().empty()) return record->getMyRegion();
    string region;
    GnConfig* stanza = GnConfig::get_stanza(local_stanza_, GN_STANZA_MACHINE);
    if (auto* machine = dynamic_cast<GnMachineConfig*>(stanza)) region = machine->region;
    if (stanza) stanza->rel_ref(__PRETTY_FUNCTION__);
    return region;
}

string Master::machineName() const {
    if (Machine* m = localMachine()) return m->name();
    return OfficialHostname;
}

bool Master::init_db_connection_pool() {
    // The pool of ten to twenty connections of the configuration's database.
    return GnConfig::initDBConnectionPool(GnConfig::databaseName().c_str(), 10, 20);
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
    return wait_child(pid);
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
    // The framework's log printer takes over from the printers of the start.
    Printer::setDefPrinter(nullptr);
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
    return c && (c->config_source_flags & 1) != 0;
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
    if (!theNetProcess) return;
    // The signal thread also reaps the daemons that a reconfiguration stops and waits for: the
    // reconfiguration runs on a thread of its own, one at a time (a SIGHUP meanwhile makes it
    // run once more).
    if (!claim_reconfig()) return;
    int rc = Thread::start(Thread::default_attrs, &Master::sighupReconfig, this, 0, nullptr);
    if (rc < 0) {
        dprintfx(D_ALWAYS, "Cannot start new reconfiguration thread. rc = %d\n", rc);
        std::lock_guard<std::mutex> hold(hup_lock_);
        hup_running_ = false;
    }
}

// A started thread runs holding "Configuration" for reading, as reconfigCmd expects.
void Master::sighupReconfig(void* master) { static_cast<Master*>(master)->reconfig_loop(); }

void Master::requestReconfig() {
    if (claim_reconfig()) reconfig_loop();
}

bool Master::claim_reconfig() {
    std::lock_guard<std::mutex> hold(hup_lock_);
    if (hup_running_) {
        hup_pending_ = true;
        return false;
    }
    hup_running_ = true;
    return true;
}

void Master::reconfig_loop() {
    for (;;) {
        reconfigCmd();
        std::lock_guard<std::mutex> hold(hup_lock_);
        if (!hup_pending_) {
            hup_running_ = false;
            return;
        }
        hup_pending_ = false;
    }
}

void Master::reconfigCmd() {
    ++reconfig_count;
    save_logs_allowed = 1;
    CONFIG_UNLOCK(config_lock);
    CONFIG_WRITE_LOCK(config_lock);
    // A role this machine serves as an alternate is left first, yielding to the first
    // candidate: the new configuration decides again who holds it. The roles change only under
    // the write hold.
    if ((role_flags & ALTERNATE_CM) && cm_state == FAILOVER_ACTIVE) exit_CM_state(0);
    if ((role_flags & ALTERNATE_RESD) && resd_state == FAILOVER_ACTIVE) exit_RESD_state(0);
    if ((role_flags & ALTERNATE_REGMGR) && regmgr_state == FAILOVER_ACTIVE) exit_RegMgr_state(0);
    // A file that cannot be read leaves the configuration in force (the reading says why).
    if (theConfig) theConfig->refresh(theConfig);
    reconfiguring_ = true;
    init_params();
    reconfiguring_ = false;
    CONFIG_UNLOCK(config_lock);
    // The start-up script is a child the master waits for: no configuration lock is held.
    run_gantrrc();
    CONFIG_READ_LOCK(config_lock);
    moveDaemons();
    // The list of active job-queue daemons is kept while this machine holds the role.
    schedd_host_timer.update_interval(cm_state == FAILOVER_ACTIVE ? 5000 : 0);
}

void Master::handleSigint() {
    dprintfx(D_ALWAYS, "Received SIGINT. Killing and restarting all daemons...\n");
    int rc = Thread::start(Thread::default_attrs, &Master::sigintShutdownRestart, this, Thread::CONTROL, nullptr);
    if (rc < 0) {
        dprintfx(D_ALWAYS, "Cannot start new shutdown-restart thread. rc = %d\n", rc);
        end_process(1);
    }
}

void Master::sigintShutdownRestart(void* master) {
    auto* m = static_cast<Master*>(master);
    m->terminateDaemons();
    m->terminateUserProcesses();
    m->moveDaemons();
}

void Master::handleSigterm() {
    dprintfx(D_ALWAYS, "Received SIGTERM, shutting down master...\n");
    sigShutdown();
}

void Master::handleSigquit() {
    dprintfx(D_ALWAYS, "Received SIGQUIT, shutting down master...\n");
    sigShutdown();
}

void Master::shutdownCmd() {
    dprintfx(D_ALWAYS, "Master shutting down now.\n");
    sigShutdown();
}

void Master::sigShutdown() {
    bool start = false;
    WRITE_LOCK(shutting_down_lock, "shutting_down_lock");
    if (shutting_down == 0) {
        exit_status = 0;
        shutting_down = 1;
        if (reading)
            shutdown_deferred = true;
        else
            start = true;
    }
    RELEASE_LOCK(shutting_down_lock, "shutting_down_lock");
    if (start) start_shutdown_thread();
}

void Master::set_reading(bool on) {
    bool start = false;
    WRITE_LOCK(shutting_down_lock, "shutting_down_lock");
    reading = on;
    if (!on && shutdown_deferred) {
        shutdown_deferred = false;
        start = true;
    }
    RELEASE_LOCK(shutting_down_lock, "shutting_down_lock");
    if (start) start_shutdown_thread();
}

void Master::start_shutdown_thread() {
    int rc = Thread::start(Thread::default_attrs, &Master::startShutdown, this, Thread::CONTROL, nullptr);
    if (rc < 0) {
        dprintfx(D_ALWAYS, "Cannot start new shutdown thread. rc = %d\n", rc);
        end_process(1);
    }
}

int Master::shuttingDown() {
    READ_LOCK(shutting_down_lock, "shutting_down_lock");
    int mark = shutting_down;
    RELEASE_LOCK(shutting_down_lock, "shutting_down_lock");
    return mark;
}

void Master::startShutdown(void* master) {
    auto* m = static_cast<Master*>(master);
    m->stopTimers();
    m->terminateDaemons();
    m->terminateUserProcesses();
    m->shutdown();
}

void Master::stopTimers() {
    restart_timer.update_interval(0);
    cm_timer.update_interval(0);
    resd_timer.update_interval(0);
    regmgr_timer.update_interval(0);
    schedd_host_timer.update_interval(0);
}

void Master::shutdown() {
    // The connections still being served may need the process-wide control to finish.
    Thread::loseControl();
    GnNetProcess::shutdown();
    config_listen.stop();
    READ_LOCK(shutting_down_lock, "shutting_down_lock");
    const int status = exit_status;
    RELEASE_LOCK(shutting_down_lock, "shutting_down_lock");
    if (PrinterHandle p = Printer::defPrinter()) {
        if (status != 0) p->dumpLogsToFile();
        p->disablePrint();
    }
    end_process(status);
}

void Master::exit(int status) {
    bool first = false;
    WRITE_LOCK(shutting_down_lock, "shutting_down_lock");
    if (shutting_down == 0) {
        shutting_down = 1;
        exit_status = status;
        first = true;
    }
    RELEASE_LOCK(shutting_down_lock, "shutting_down_lock");
    if (first) {
        shutdown();
        return;
    }
    dprintfx(D_ALWAYS, "Master::exit() called during shutdown, exiting immediately.\n");
    end_process(1);
}

void Master::end_process(int status) {
    std::fflush(nullptr);
    ::_exit(status);
}

void Master::restart_master() {
    bool first = false;
    WRITE_LOCK(shutting_down_lock, "shutting_down_lock");
    if (shutting_down == 0) {
        shutting_down = 1;
        first = true;
    }
    RELEASE_LOCK(shutting_down_lock, "shutting_down_lock");
    if (!first) return;
    // As for shutdown: served connections may need the control to finish.
    Thread::loseControl();
    GnNetProcess::shutdown();
    terminateDaemons();
    terminateUserProcesses();
    NetProcess::setEuid(0);
    std::fflush(nullptr);
    execl(master_program.c_str(), program_name.c_str(), "-r", static_cast<char*>(nullptr));
    const int err = errno;
    dprintfx(D_ALWAYS, "Error: Exec of \"%s\" on \"%s\" failed - errno = %d. Gantrel will be terminated.\n", masterName,
             OfficialHostname.c_str(), err);
    WRITE_LOCK(shutting_down_lock, "shutting_down_lock");
    shutting_down = 0;
    RELEASE_LOCK(shutting_down_lock, "shutting_down_lock");
    sigShutdown();
}

// ----- the daemon set, the report, mail and failover

// ----- the start-up report

#ifndef GANTR_SCHEDULER_VRMF
#define GANTR_SCHEDULER_VRMF "/opt/orvexgn/Gantr/scheduler/vrmfFile"
#endif
#ifndef GANTR_RESMGR_VRMF
#define GANTR_RESMGR_VRMF "/opt/orvexgn/Gantr/resmgr/vrmfFile"
#endif
#ifndef GANTR_RESMGR_BIN
#define GANTR_RESMGR_BIN "/opt/orvexgn/Gantr/resmgr/full/bin"
#endif

namespace {

// An installation path: the build's, or the environment's when root itself started the master
// (a set-user-id start by another user takes none from its environment).
string install_path(const char* env, const char* built) {
    const char* v = getuid() == 0 ? std::getenv(env) : nullptr;
    return string(v && *v ? v : built);
}

// The first line of a version file (its newline kept); false when the file cannot be opened
// or holds no line.
bool first_line(const string& path, string& line) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return false;
    char buf[8192];
    bool ok = std::fgets(buf, sizeof buf, f) != nullptr;
    std::fclose(f);
    if (ok) line = buf;
    return ok;
}

// The printer over a stream, holding the reference the report gives back.
Printer* report_printer(PrinterObj* sink) {
    Printer* p = new GnPrinter(D_ALWAYS, sink);
    p->get_ref();
    return p;
}

}  // namespace

void Master::kill_waiting_parent() {
    if (background != 1) return;
    pid_t parent = getppid();
    if (parent != 1) ::kill(parent, SIGKILL);
}

void Master::give_startup_errors(const char* name, int port) {
    static int first = 1;
    if (first) {
        dprintfx(D_CATALOG | D_ALWAYS, 21, 5,
                 "Gantrel daemons are already running on this machine or the ports they require are already in "
                 "use.\n");
        dprintfx(D_CATALOG | D_ALWAYS, 21, 6,
                 "The following daemons must be killed, or the corresponding ports made available, before startup "
                 "can continue:\n");
        first = 0;
    }
    if (std::strcmp(name, "final") == 0) {
        dprintfx(D_CATALOG | D_ALWAYS, 21, 7, "Gantrel not started.\n");
        exit(1);
        return;
    }
    dprintfx(D_ALWAYS, "\t%s, port %d\n", name, port);
}

void Master::run_version(const string& program) {
    // The path is run as it stands, with "-v" its only argument: no shell reads it.
    Process child;
    char* argv[3] = {const_cast<char*>(program.c_str()), const_cast<char*>("-v"), nullptr};
    // Its line follows what the master wrote so far.
    std::fflush(nullptr);
    if (child.spawnv(nullptr, -1, nullptr, program.c_str(), argv) < 0) return;
    wait_child(child.pid);
}

void Master::list_versions() {
    dprintfx(D_CATALOG | D_ALWAYS | D_ERROR, 21, 2, "***********************************************\n");
    dprintfx(D_CATALOG | D_ALWAYS | D_ERROR, 21, 3, "%1$s\n", machineName().c_str());
    print_version_line();
    GnCluster* c = GnConfig::this_cluster;
    const string bin = c ? c->bin : string();
    NetProcess::setEuid(0);
    run_version(bin + "/" + regmgrName);
    if (c)
        for (const GnDaemonSettings* d : {&c->resd, &c->schedd, &c->startd, &c->starter, &c->kbdd})
            if (!d->program.empty()) run_version(d->program);
    NetProcess::unsetEuid();
    if (report_mode == 1) {
        NetProcess::setEuid(0);
        if (c && !c->negotiator.program.empty()) run_version(c->negotiator.program);
        NetProcess::unsetEuid();
        bin_dir = bin;
        if (bin_dir.empty()) {
            Printer::setDefPrinter(error_printer_);
            dprintfx(D_ALWAYS, "BIN not specified in config file; version option cannot complete.\n");
            exit(1);
            return;
        }
        static const char* const commands[] = {
            "gnacctmrg", "gnacctval",     "gnbind",   "gncancel", "gncheckpriv", "gnchres",
            "gnclass",   "gnclusterauth", "gnconfig", "gnctl",    "gnfavorjob",  "gnfavoruser",
            "gnfs",      "gnhold",        "gnmkres",  "gnmodify", "gnmovejob",   "gnmovespool",
            "gnpreempt", "gnprio",        "gnq",      "gnqres",   "gnrmres",     "gnrunscheduler",
            "gnspawn",   "gnspawn.stdio", "gnstatus", "gnsubmit", "gnsummary",   "gnuserproxy"};
        NetProcess::setEuid(0);
        for (const char* name : commands) run_version(bin_dir + "/" + name);
        NetProcess::unsetEuid();
        exit(0);
        return;
    }
    resd_programs_dir = install_path("GANTREL_RESMGR_BIN", GANTR_RESMGR_BIN);
    struct stat st;
    if (::stat(resd_programs_dir.c_str(), &st) != 0) {
        Printer::setDefPrinter(error_printer_);
        dprintfx(D_ALWAYS, "%s does not exist; version option cannot complete.\n", resd_programs_dir.c_str());
        exit(1);
        return;
    }
    static const char* const programs[] = {"gnracctmrg",   "gnrclusterauth", "gnrconfig", "gnrctl",
                                           "gnrmovespool", "gnrq",           "gnrstatus"};
    NetProcess::setEuid(0);
    for (const char* name : programs) run_version(resd_programs_dir + "/" + name);
    NetProcess::unsetEuid();
    exit(0);
}

void Master::write_to_stderr() {
    if (recycle_count != 0) kill_waiting_parent();
    if (reconfig_count != 0 || recycle_count != 0 || n_count != 0) return;

    GnCluster* c = GnConfig::this_cluster;
    const string manager = c && c->central_managers.size() > 0 ? c->central_managers[0] : string();
    if (manager.empty()) {
        dprintfx(D_ALWAYS, "Cannot get name of Primary Central Manager. Cannot continue.\n");
        sigShutdown();
    }
    // The default printer gains a reference of its own each time it is set.
    error_printer_ = report_printer(new PrinterToStderr);
    Printer* out = report_printer(new PrinterToStdout);
    Printer::setDefPrinter(out);
    if (report_mode == 1 || report_mode == 2) list_versions();
    Printer::setDefPrinter(error_printer_);

    string scheduler, resmgr;
    if (first_line(install_path("GANTREL_RESMGR_VRMF", GANTR_RESMGR_VRMF), resmgr) &&
        first_line(install_path("GANTREL_SCHEDULER_VRMF", GANTR_SCHEDULER_VRMF), scheduler) && scheduler != resmgr) {
        dprintfx(D_CATALOG | D_ALWAYS | D_ERROR, 1, 8,
                 "Gantrel cannot start because different versions of the scheduler and resource manager are installed "
                 "on this machine:\n\tScheduler version = %1$s\tResource manager version = %2$s",
                 scheduler.c_str(), resmgr.c_str());
        end_report(out);
        sigShutdown();
        return;
    }
    SimpleVector<int> wanted(0, 5);
    if (validateRunnableDaemons(wanted) < 0) {
        dprintfx(D_ALWAYS, "Gantrel will be terminated.\n");
        end_report(out);
        sigShutdown();
        return;
    }

    set_daemon_port_numbers();
    port_conflict = 0;
    const struct {
        const char* name;
        int port;
    } ports[] = {
        {startdName, startd_port}, {cmName, negotiator_port}, {scheddName, schedd_port}, {masterName, master_port}};
    for (const auto& p : ports) {
        if (daemon_running(p.port) == 0) continue;
        port_conflict = 1;
        give_startup_errors(p.name, p.port);
    }
    if (port_conflict) give_startup_errors("final", 0);

    Printer::setDefPrinter(out);
    if (quietmode != 1) {
        print_version_line();
        dprintfx(D_CATALOG | D_ALWAYS | D_ERROR, 21, 1, "CentralManager = %1$s\n", manager.c_str());
    }
    Printer::setDefPrinter(error_printer_);
    out->rel_ref();

    std::fflush(stdout);
    ::close(0);
    ::close(1);
    // The command that started the master returns to its shell here.
    kill_waiting_parent();
    if (::open("/dev/null", O_RDONLY) < 0)
        std::fprintf(stderr, "Unable to open /dev/null (errno = %d) to re-direct stdin. Continuing.\n", errno);
    if (::open("/dev/null", O_RDWR) < 0)
        std::fprintf(stderr, "Unable to open /dev/null (errno = %d) to re-direct stdout. Continuing.\n", errno);

    if (c && c->start_daemons == 0) {
        error_log(__LINE__, "START_DAEMONS flag was set to False. Exiting.");
        dprintfx(D_ALWAYS, "START_DAEMONS flag was set to False.  Exiting.\n");
        exit(1);
        return;
    }
    end_report(nullptr);
}

void Master::end_report(Printer* out) {
    if (out) out->rel_ref();
    // The default printer keeps the error printer.
    error_printer_->rel_ref();
    error_printer_ = nullptr;
}
