#include "peers/startd/StartStepInboundTransaction.h"

#include <string>
#include <vector>

#include "log/dprintf.h"
#include "peers/common/StepExchange.h"
#include "peers/startd/Startd.h"
#include "peers/startd/StepRun.h"
#include "stream/GnStream.h"
#include "trans/Machine.h"

namespace {

// The most arguments, environment entries and task instances a start may carry.
constexpr int kMaxList = 4096;
constexpr int kMaxInstances = 256;
// The resource-limit numbers of the kernel (RLIM_NLIMITS): a start sets each at most once.
constexpr int kLimitKinds = 16;

// The reason a start's process limits are refused; empty when they are sound: known
// resources, each once, soft not above hard (-1, unlimited, above every value).
std::string badLimits(const std::vector<StepStart::Limit>& limits) {
    bool seen[kLimitKinds] = {};
    auto above = [](int64_t a, int64_t b) { return b >= 0 && (a < 0 || a > b); };
    for (const StepStart::Limit& l : limits) {
        if (l.resource < 0 || l.resource >= kLimitKinds || seen[l.resource])
            return "the process limit " + std::to_string(l.resource) + " is unknown or given twice";
        seen[l.resource] = true;
        if (l.hard < -1 || l.soft < -1 || above(l.soft, l.hard))
            return "the process limit " + std::to_string(l.resource) + " has a bad value";
    }
    return std::string();
}

}  // namespace

int StartStepInboundTransaction::commandFilter() {
    Startd* daemon = Startd::theStartd;
    return daemon && daemon->acceptJobQueueOrder("StartStep", machine, *stream, machine_name_) ? 0 : 1;
}

bool StartStepInboundTransaction::readStart(StepStart& s, string& why) {
    auto field = [&](bool ok, const char* name) {
        if (!ok && why.empty()) why = string("the field ") + name + " is missing";
        return ok;
    };
    auto list = [&](std::vector<string>& out, const char* name) {
        int n = 0;
        if (!field(stream->route(n), name)) return false;
        if (n < 0 || n > kMaxList) {
            why = string("the count of ") + name + " is out of range";
            return false;
        }
        for (int i = 0; i < n; ++i) {
            string v;
            if (!field(stream->route(v), name)) return false;
            out.push_back(v);
        }
        return true;
    };
    auto limits = [&](std::vector<StepStart::Limit>& out) {
        int n = 0;
        if (!field(stream->route(n), "process limits")) return false;
        if (n < 0 || n > kLimitKinds) {
            why = "the count of process limits is out of range";
            return false;
        }
        for (int i = 0; i < n; ++i) {
            StepStart::Limit l;
            if (!field(stream->route(l.resource) && stream->route(l.hard) && stream->route(l.soft), "process limits"))
                return false;
            out.push_back(l);
        }
        return true;
    };
    stream->decode();
    const bool read =
        field(stream->route(s.step_id), "step id") && field(stream->route(s.dispatch_time), "dispatch time") &&
        field(stream->route(s.schedd_host), "job-queue host") && field(stream->route(s.owner), "owner") &&
        field(stream->route(s.group), "group") && field(stream->route(s.program), "program") &&
        list(s.args, "arguments") && list(s.env, "environment") && field(stream->route(s.iwd), "initial directory") &&
        field(stream->route(s.input), "input file") && field(stream->route(s.output), "output file") &&
        field(stream->route(s.error), "error file") && field(stream->route(s.hard_limit), "hard wall-clock limit") &&
        field(stream->route(s.soft_limit), "soft wall-clock limit") &&
        field(stream->route(s.instances), "task instances") &&
        field(stream->route(s.command_file), "job command file") && limits(s.limits) &&
        field(stream->route(s.shell), "shell");
    // The class and the torus partition come last and may be left out: the record then ends
    // before them.
    if (read && !stream->route(s.job_class))
        s.job_class.clear();
    else if (read && !stream->route(s.mh_partition))
        s.mh_partition.clear();
    return read;
}

bool StartStepInboundTransaction::answer(int code, const string& reason) {
    stream->encode();
    int c = code;
    string r = reason;
    if (!stream->route(c)) return false;
    if (code != 0 && !stream->route(r)) return false;
    return stream->endofrecord(TRUE);
}

void StartStepInboundTransaction::do_command() {
    Startd* daemon = Startd::theStartd;
    if (!daemon) {
        status = 0;
        return;
    }
    const char* from = machine ? machine->name().c_str() : "?";
    StepStart s;
    string why;
    int code = StepExchange::STARTED;
    bool whole = readStart(s, why);
    if (!whole) {
        code = StepExchange::BAD_START;
        if (why.empty()) why = "the start cannot be read";
    } else if (s.step_id.empty() || s.owner.empty() || s.schedd_host.empty()) {
        code = StepExchange::BAD_START;
        why = "the step id, owner or job-queue host is empty";
    } else if (s.program.empty() && s.command_file.empty()) {
        code = StepExchange::BAD_START;
        why = "neither a program nor a job command file is given";
    } else if (s.hard_limit < 0 || s.soft_limit < 0) {
        code = StepExchange::BAD_LIMIT;
        why = "a wall-clock limit is negative";
    } else if (s.instances < 1 || s.instances > kMaxInstances) {
        code = StepExchange::BAD_LIMIT;
        why = "the task instance count is out of range";
    } else if (const std::string bad = badLimits(s.limits); !bad.empty()) {
        code = StepExchange::BAD_LIMIT;
        why = bad;
    } else {
        code = daemon->startStep(machine_name_, s, why);
    }
    if (code != StepExchange::STARTED)
        dprintfx(D_ALWAYS, "StartStep %s from %s refused (%d): %s.\n", s.step_id.c_str(), from, code, why.c_str());
    status = answer(code, why);
    if (code != StepExchange::STARTED && whole) daemon->startRefused(machine_name_, s, code, why);
}
