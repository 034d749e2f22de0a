#include "peers/startd/KwgStatInboundTransaction.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/KwgStat.h"
#include "log/dprintf.h"
#include "peers/startd/MachineReport.h"
#include "peers/startd/Startd.h"
#include "stream/GnStream.h"
#include "trans/QueryParms.h"

namespace {

// The interval over which the CPU snapshot is taken.
constexpr int kSampleMs = 100;

struct ProcessFigures {
    int64_t cpu_ticks = 0;  // user and system time, with that of the children waited for
    int64_t rss_pages = 0;
    int64_t vsize_bytes = 0;
    int64_t hwm_kb = 0;   // peak resident set
    int64_t peak_kb = 0;  // peak virtual size
};

// The process's figures when it is in one of the groups.
bool readProcess(const char* pid, const std::vector<int>& groups, ProcessFigures& out) {
    std::ifstream stat(std::string("/proc/") + pid + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    // The command name in parentheses may hold anything: the fields follow its last ")".
    const size_t close = line.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream fields(line.substr(close + 1));
    std::vector<std::string> f;
    for (std::string w; fields >> w;) f.push_back(w);
    // f[0] is field 3 (the state): the group is field 5, the times 14 to 17, vsize 23, rss 24.
    if (f.size() < 22) return false;
    const int group = std::atoi(f[2].c_str());
    if (std::find(groups.begin(), groups.end(), group) == groups.end()) return false;
    out.cpu_ticks = std::atoll(f[11].c_str()) + std::atoll(f[12].c_str()) + std::atoll(f[13].c_str()) +
                    std::atoll(f[14].c_str());
    out.vsize_bytes = std::atoll(f[20].c_str());
    out.rss_pages = std::atoll(f[21].c_str());
    std::ifstream status(std::string("/proc/") + pid + "/status");
    for (std::string s; std::getline(status, s);) {
        if (s.rfind("VmHWM:", 0) == 0) out.hwm_kb = std::atoll(s.c_str() + 6);
        if (s.rfind("VmPeak:", 0) == 0) out.peak_kb = std::atoll(s.c_str() + 7);
    }
    return true;
}

// The sums over the processes of the groups; false when none runs.
bool sumGroups(const std::vector<int>& groups, ProcessFigures& sum) {
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return false;
    bool any = false;
    while (dirent* e = readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        ProcessFigures p;
        if (!readProcess(e->d_name, groups, p)) continue;
        any = true;
        sum.cpu_ticks += p.cpu_ticks;
        sum.rss_pages += p.rss_pages;
        sum.vsize_bytes += p.vsize_bytes;
        sum.hwm_kb += p.hwm_kb;
        sum.peak_kb += p.peak_kb;
    }
    closedir(proc);
    return any;
}

int32_t narrow(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

}  // namespace

bool KwgStatInboundTransaction::readFigures(const std::vector<int>& groups, KwgStat& stat) {
    ProcessFigures first, last;
    if (groups.empty() || !sumGroups(groups, first)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(kSampleMs));
    if (!sumGroups(groups, last)) last = first;
    const int64_t tick_ms = 1000 / std::max<long>(1, sysconf(_SC_CLK_TCK));
    const int64_t page_kb = std::max<long>(1, sysconf(_SC_PAGESIZE)) / 1024;
    stat.cpu_total = last.cpu_ticks * tick_ms;
    stat.cpu_snapshot = narrow(std::max<int64_t>(0, last.cpu_ticks - first.cpu_ticks) * tick_ms);
    stat.real_snapshot = narrow(last.rss_pages * page_kb);
    stat.real_high_water = std::max(last.hwm_kb, last.rss_pages * page_kb);
    stat.virtual_snapshot = last.vsize_bytes / 1024;
    stat.virtual_high_water = std::max(last.peak_kb, stat.virtual_snapshot);
    stat.large_page_snapshot = 0;
    return true;
}

void KwgStatInboundTransaction::do_command() {
    Startd* daemon = Startd::theStartd;
    QueryParms p;
    p.get_ref(__PRETTY_FUNCTION__);
    Element* e = &p;
    stream->decode();
    if (!Element::route_decode(*stream, e) || daemon == nullptr || p.stepList.size() < 1) {
        dprintfx(D_ALWAYS, "QueryKwgStat from %s cannot be read or names no step; answered with no record.\n",
                 stream->userName().c_str());
        status = QueryParms::endListReply(*stream, 0);
        return;
    }
    const string step_id = p.stepList[0];
    KwgStat stat;
    stat.get_ref(__PRETTY_FUNCTION__);
    int resources = 0, cpu = 0, memory = 0, vmemory = 0, large_page = 0;
    MachineReport::enforcement(resources, cpu, memory, vmemory, large_page);
    if (!resources)
        stat.answer = KwgStatRequest::ANSWER_NOT_ENFORCED;
    else if (!readFigures(daemon->stepProcessGroups(daemon->machineOf(*stream), step_id), stat))
        stat.answer = KwgStatRequest::ANSWER_NOT_RUNNING;
    stream->encode();
    status = stat.route(*stream) ? QueryParms::endListReply(*stream, 0) : 0;
}
