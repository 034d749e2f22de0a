#include "peers/schedd/StepProgress.h"

#include <algorithm>

#include "job/Node.h"
#include "job/Step.h"
#include "stream/GnStream.h"
#include "trans/Machine.h"

StepMachine* StepProgress::find(const string& name) {
    for (StepMachine& m : machines)
        if (Machine::nameCompare(m.name, name) == 0) return &m;
    return nullptr;
}

bool StepProgress::allAccepted() const {
    return std::all_of(machines.begin(), machines.end(),
                       [](const StepMachine& m) { return m.state != StepMachine::QUEUED && m.state != StepMachine::REFUSED; });
}

bool StepProgress::allStarted() const {
    return std::all_of(machines.begin(), machines.end(), [](const StepMachine& m) {
        return m.state == StepMachine::STARTED || m.state == StepMachine::ENDED;
    });
}

bool StepProgress::allDone() const {
    return std::all_of(machines.begin(), machines.end(), [](const StepMachine& m) { return m.done(); });
}

std::vector<string> StepProgress::activeMachines() const {
    std::vector<string> out;
    for (const StepMachine& m : machines)
        if (m.active()) out.push_back(m.name);
    return out;
}

std::vector<StepMachine> StepProgress::machinesOf(Step& sent) {
    std::vector<StepMachine> out;
    auto add = [&out](const string& name, int tasks) {
        if (name.empty()) return;
        for (StepMachine& m : out)
            if (Machine::nameCompare(m.name, name) == 0) {
                m.tasks += tasks;
                return;
            }
        StepMachine m;
        m.name = name;
        m.tasks = tasks;
        out.push_back(m);
    };
    UiLink<Node>* nc = nullptr;
    while (Node* n = sent.nodes().next(nc)) {
        const int per_instance = std::max(1, n->initiatorCount(0));
        Node::machine_cursor_t mc = nullptr;
        while (auto* a = n->machines()._list.next(mc)) {
            if (!a->object) continue;
            const int instances = a->attribute ? std::max(1, a->attribute->count()) : 1;
            add(a->object->name(), instances * per_instance);
        }
    }
    if (out.empty())
        for (int i = 0; i < sent.host_list.size(); ++i) add(sent.host_list[i], 1);
    return out;
}

int StepProgress::route(GnStream& s) {
    int count = static_cast<int>(machines.size());
    int ended = end, starting = starting_sent, started = started_sent;
    if (!s.route(dispatch_time) || !s.route(ended) || !s.route(rejecting) || !s.route(starting) ||
        !s.route(started) || !s.route(code) || !s.route(signal_action) || !s.route(signals_waiting) ||
        !s.route(count))
        return 0;
    if (s.decoding()) {
        if (count < 0 || count > kMaxMachines || ended < RUN || ended > REJECT || signals_waiting < 0) return 0;
        end = ended;
        starting_sent = starting != 0;
        started_sent = started != 0;
        machines.clear();
        // Grown as the entries arrive: a damaged count allocates nothing.
        for (int i = 0; i < count; ++i) {
            StepMachine m;
            if (!s.route(m.name) || !s.route(m.tasks) || !s.route(m.state)) return 0;
            if (m.state < StepMachine::QUEUED || m.state > StepMachine::REFUSED) return 0;
            machines.push_back(m);
        }
        return 1;
    }
    for (StepMachine& m : machines)
        if (!s.route(m.name) || !s.route(m.tasks) || !s.route(m.state)) return 0;
    return 1;
}
