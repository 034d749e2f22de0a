#include "peers/startd/MachineReport.h"

#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>

#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnMachineConfig.h"
#include "job/GnMachine.h"
#include "job/GnMachineGroupInstance.h"
#include "job/GnRunclass.h"
#include "job/GnRunpolicy.h"
#include "stream/GnStream.h"

namespace {
const char* const kLabel = "MachineReport";
}  // namespace

MachineReport::Host MachineReport::host(const string& directory) {
    Host h;
    long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    h.cpus = cpus > 0 && cpus < 1 << 20 ? static_cast<int>(cpus) : 1;
    struct sysinfo si {};
    if (sysinfo(&si) == 0) {
        const uint64_t unit = si.mem_unit ? si.mem_unit : 1;
        h.memory_mb = static_cast<int64_t>(static_cast<uint64_t>(si.totalram) * unit >> 20);
        h.swap_kb = static_cast<int64_t>(static_cast<uint64_t>(si.totalswap) * unit >> 10);
    }
    struct statvfs fs {};
    if (!directory.empty() && statvfs(directory.c_str(), &fs) == 0)
        h.disk_kb = static_cast<int64_t>(static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize >> 10);
    double load = 0.0;
    if (getloadavg(&load, 1) == 1) h.load_average = load;
    struct utsname u {};
    if (uname(&u) == 0) {
        h.architecture = u.machine;
        h.opsys = string(u.sysname) + " " + u.release;
    }
    return h;
}

const char* MachineReport::stateText(const Startd::State& state, const GnRunpolicy* policy) {
    if (state.flushed) return "Flush";
    if (state.suspended) return "Suspend";
    if (state.running <= 0) return "Idle";
    int starters = 0;
    if (policy) {
        for (int i = 0; i < policy->runclasses().size(); ++i) starters += policy->runclasses()[i]->initiators;
        if (policy->maxStarters >= 0 && policy->maxStarters < starters) starters = policy->maxStarters;
    }
    return state.running < starters ? "Running" : "Busy";
}

GnMachine* MachineReport::machine(const string& name, const Startd::State& state) {
    auto* m = new GnMachine;
    m->get_ref(kLabel);
    m->init(name);

    // What the stanza gives for tests, else what the host has.
    int64_t memory = 0, swap = 0, disk = 0;
    int mcms = 1, threads = 1;
    if (auto* cfg = dynamic_cast<GnMachineConfig*>(GnConfig::get_stanza(name, GN_STANZA_MACHINE))) {
        memory = cfg->memory;
        swap = cfg->swap;
        disk = cfg->disk;
        mcms = cfg->mcm_count;
        threads = cfg->smt_threads;
        cfg->rel_ref(kLabel);
    }
    const Host h = host(state.execute_dir);
    if (m->get_cpus() <= 0) {
        m->set_cpus(h.cpus);
        m->buildTopology(h.cpus, mcms, threads);
        m->set_smt_state(threads > 1 ? SMT_ENABLED : SMT_DISABLED);
    }
    m->set_rset_support_type(static_cast<RSetSupportType>(state.rset_support));
    if (state.consumable_cpus) m->setConsumableCpus(1, m->get_cpus(), 0);
    m->set_real_memory(memory > 0 ? memory : h.memory_mb);
    m->set_total_real_memory(m->get_real_memory());  // no large pages
    m->set_swap_space(swap > 0 ? swap : h.swap_kb);
    m->set_disk(disk > 0 ? disk : h.disk_kb);
    m->set_execute_space(m->get_disk());
    m->set_load_average(h.load_average);
    m->set_architecture(h.architecture);
    m->set_opsys(h.opsys);

    // The daemon's state.
    GnRunpolicy* policy = m->runpolicy();
    if (policy) {
        policy->startersInUse = state.running;
        for (int i = 0; i < policy->runclasses().size(); ++i) {
            GnRunclass* c = policy->runclasses()[i];
            auto used = state.class_in_use.find(c->className.str());
            c->inUse = used == state.class_in_use.end() ? 0 : used->second;
            c->runningSteps.clear();
            if (auto steps = state.class_steps.find(c->className.str()); steps != state.class_steps.end())
                for (const string& id : steps->second) c->runningSteps.insert(id);
        }
    }
    m->set_startd_state(string(stateText(state, policy)));
    m->set_startd_running(state.running);
    m->runningTasks(state.tasks);
    m->set_startd_configtime(state.config_time);
    m->set_startd_microsec_time(state.config_usec);
    int resources = 0, cpu = 0, memory_use = 0, vmemory = 0, large_page = 0;
    MachineReport::enforcement(resources, cpu, memory_use, vmemory, large_page);
    m->setEnforcement(resources, cpu, memory_use, vmemory, large_page);
    return m;
}

void MachineReport::enforcement(int& resources, int& cpu, int& memory, int& vmemory, int& large_page) {
    const GnCluster* c = GnConfig::this_cluster;
    cpu = c && c->kwg_enablement ? c->enforce_cpus : 0;
    memory = c && c->kwg_enablement ? c->enforce_memory : 0;
    vmemory = c && c->kwg_enablement ? c->enforce_vmemory : 0;
    large_page = c && c->kwg_enablement ? c->enforce_large_page : 0;
    resources = (cpu || memory || vmemory || large_page) ? 1 : 0;
}

GnMachineGroupInstance* MachineReport::instance(GnMachine& m) {
    auto* i = new GnMachineGroupInstance;
    i->get_ref(kLabel);
    i->cpus = m.get_cpus();
    i->realMemory = m.get_real_memory();
    i->arch = m.get_architecture();
    i->opsys = m.get_opsys();
    i->features = m.get_feature_list();
    return i;
}

int MachineReport::routeReport(GnStream& s, const string& name, const Startd::State& state) {
    GnMachine* m = machine(name, state);
    GnMachineGroupInstance* i = instance(*m);
    int rc = i->route(s) && m->route(s);
    i->rel_ref(kLabel);
    m->rel_ref(kLabel);
    return rc;
}

int MachineReport::routeMachine(GnStream& s, const string& name, const Startd::State& state) {
    GnMachine* m = machine(name, state);
    int rc = m->route(s);
    m->rel_ref(kLabel);
    return rc;
}
