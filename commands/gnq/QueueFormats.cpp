#include "commands/gnq/QueueFormats.h"

#include <cstdio>
#include <cstring>

#include "commands/gnq/QueueRecords.h"
#include "commands/gnq/QueueStrings.h"
#include "job/AdapterReq.h"
#include "job/GnNetworkUsage.h"
#include "job/Step.h"

namespace {

constexpr int kMaxRequirementText = 1018;
char temp_buffer[1024];

}  // namespace

string& FormatNetworkUsage(Step* step, string& out) {
    out = string();
    if (step == nullptr) return out;
    bool first = true;
    ContextList<GnNetworkUsage>::cursor_t c = nullptr;
    for (GnNetworkUsage* u = step->networkUsages._list.next(c); u; u = step->networkUsages._list.next(c)) {
        if (!first) out += "                     ";
        first = false;
        if (u->networkId == GnNetworkUsage::ANY_NETWORK)
            out += "-1";
        else
            out += static_cast<unsigned long long>(u->networkId);
        out += "(";
        out += static_cast<unsigned>(u->instancesPerTask);
        out += ",";
        out += u->protocol;
        out += u->ipMode == 0 ? ",US," : ",IP,";
        out += static_cast<unsigned>(u->windowsPerInstance);
        out += ",";
        out += static_cast<unsigned long>(u->blockCount);
        out += "),\n";
    }
    return out;
}

char* FormatAdapterReqList(_gnq_adapter_req** list, int count) {
    temp_buffer[0] = '\0';
    if (list == nullptr || count < 1) return temp_buffer;
    string text;
    for (int i = 0; i < count; ++i) {
        if (i > 0) text += ",";
        if (list[i] && list[i]->adapter_req) list[i]->adapter_req->format(text);
    }
    if (text.length() > kMaxRequirementText) {
        const char* cut = trunc_string(const_cast<char*>(text.c_str()), kMaxRequirementText + 1);
        std::snprintf(temp_buffer, sizeof temp_buffer, "%s...)", cut);
    } else {
        std::snprintf(temp_buffer, sizeof temp_buffer, "%s", text.c_str());
    }
    return temp_buffer;
}

string& FormatCpuList(_gnq_task_cpu** cpus, int count, string& out) {
    for (int i = 0; cpus && i < count; ++i) {
        out += ",";
        if (cpus[i]) out += cpus[i]->cpu_text;
    }
    return out;
}

char* FormatTaskInstance(_gnq_task_inst* instance) {
    static string text;
    string* result = &text;
    *result = string();
    if (instance == nullptr) return const_cast<char*>(result->c_str());
    const char* name = instance->mach ? instance->mach->name : nullptr;
    if (name == nullptr || name[0] == '\0') {
        *result = "null";
    } else {
        std::string host(name, std::strcspn(name, "."));
        if (host.size() >= 49) host = host.substr(0, 47) + "-";
        *result = string(host);
    }
    char number[32];
    std::snprintf(number, sizeof number, ":%d:", instance->task_id);
    *result += number;
    if (instance->cpus) FormatCpuList(instance->cpus, instance->cpu_count, *result);
    return const_cast<char*>(result->c_str());
}
