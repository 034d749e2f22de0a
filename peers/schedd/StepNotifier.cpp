#include "peers/schedd/StepNotifier.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "log/dprintf.h"
#include "thread/Credential.h"
#include "thread/Process.h"
#include "thread/Semaphore.h"

// One notifier run: its own copies of everything the child needs, made before the fork.
class StepNotifier::Child : public Process, public SynchronizationEvent {
public:
    Child(const string& program, const string& owner, const string& address, const string& step_id)
        : program_(program), address_(address), step_id_(step_id), cred_(new Credential(owner)) {
        cred_->get_ref(__PRETTY_FUNCTION__);
    }
    ~Child() override { cred_->rel_ref(__PRETTY_FUNCTION__); }

    bool start(string& why) {
        if (!cred_->valid()) {
            why = "the owner " + cred_->userName() + " is not known here";
            return false;
        }
        as_root_ = geteuid() == 0;
        char* argv[] = {program_.data(), address_.data(), step_id_.data(), nullptr};
        if (spawnv(this, -1, nullptr, program_.c_str(), argv) < 0) {
            why = string("no child could be made: ") + std::strerror(errno);
            return false;
        }
        return true;
    }
    bool ended() const { return ended_.load(); }

    // Child side: async-signal-safe calls only, on what was built before the fork.
    int initialize() override {
        const int null = ::open("/dev/null", O_RDWR);
        if (null < 0) return -1;
        for (int fd = 0; fd < 3; ++fd)
            if (::dup2(null, fd) < 0) return -1;
        if (::close_range(3, ~0U, 0) != 0) return -1;
        if (as_root_ && (cred_->setGroups() != Credential::CRED_OK || cred_->setProcessCredentials(0) != Credential::CRED_OK))
            return -1;
        return 0;
    }
    int execIt() override {
        char* env[] = {nullptr};
        return ::execve(program_.c_str(), spawn_request->argv.data(), env);
    }

    void terminated() override {
        if (WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0) return;
        dprintfx(D_ALWAYS, "The step notifier %s for step %s as %s ended with status 0x%x.\n", program_.c_str(),
                 step_id_.c_str(), cred_->userName().c_str(), static_cast<unsigned>(wait_status));
    }
    // The process manager touches nothing of this object after it.
    void post_ready() override { ended_.store(true); }

private:
    std::string program_;
    std::string address_;
    std::string step_id_;
    Credential* cred_;
    bool as_root_ = false;
    std::atomic<bool> ended_{false};
};

StepNotifier::StepNotifier() = default;

StepNotifier::~StepNotifier() {
    std::vector<std::unique_ptr<Child>> left;
    {
        std::lock_guard<std::mutex> hold(lock_);
        dropEnded();
        left.swap(children_);
    }
    for (auto& c : left) c->kill(SIGKILL);
    // Reaped by the process manager's thread; a child that is not reaped in time is forgotten
    // (the manager reaps it later without telling this object).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (auto& c : left)
        while (!c->ended() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (auto& c : left)
        if (!c->ended()) c.release();  // still in the manager's hands: it must not go
}

string StepNotifier::installedProgram() {
    const GnCluster* cluster = GnConfig::this_cluster;
    if (cluster) return cluster->stepNotifierProgram();
    return string(GnCluster::kStepNotifierDir) + "/" + GnCluster::kStepNotifierName;
}

bool StepNotifier::stepEnded(const string& owner, const string& address, const string& step_id, string& why) {
    if (address.empty()) return true;
    return run(installedProgram(), owner, address, step_id, why);
}

bool StepNotifier::run(const string& program, const string& owner, const string& address, const string& step_id,
                       string& why) {
    auto child = std::make_unique<Child>(program, owner, address, step_id);
    std::lock_guard<std::mutex> hold(lock_);
    dropEnded();
    if (!child->start(why)) return false;
    children_.push_back(std::move(child));
    return true;
}

void StepNotifier::dropEnded() {
    std::erase_if(children_, [](const std::unique_ptr<Child>& c) { return c->ended(); });
}

int StepNotifier::running() {
    std::lock_guard<std::mutex> hold(lock_);
    dropEnded();
    return static_cast<int>(children_.size());
}

bool StepNotifier::waitIdle(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (running() > 0) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
