// The signal thread. It blocks every signal and takes the registered ones with sigwait, then
// calls their hooks. A registered signal that the kernel hands to another thread reaches a
// small asynchronous handler whose only act is to pass it on to the signal thread
// (pthread_kill is async-signal-safe); so no thread needs to block signals, and the programs
// that threads start with fork, system or popen inherit an ordinary signal mask.

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "thread/Thread.h"

namespace {

struct SignalState {
    std::mutex m;
    void (*hooks[NSIG])(int) = {};
    sigset_t waited;
    bool started = false;
};

SignalState& state() {
    static SignalState* s = new SignalState;  // the signal thread runs until the process ends
    return *s;
}

pthread_t g_signal_thread;
std::atomic<bool> g_signal_thread_ready{false};
// Signals whose disposition this package changed; a forked child resets them.
volatile sig_atomic_t g_taken[NSIG];

// Tells the signal thread that its set of signals changed.
int wake_signal() { return SIGRTMIN + 3; }

extern "C" void forward_signal(int sig) {
    int saved = errno;
    if (g_signal_thread_ready.load(std::memory_order_acquire)) pthread_kill(g_signal_thread, sig);
    errno = saved;
}

void signal_loop(void* ready_flag) {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    g_signal_thread = pthread_self();
    g_signal_thread_ready.store(true, std::memory_order_release);
    static_cast<std::atomic<bool>*>(ready_flag)->store(true);
    SignalState& s = state();
    for (;;) {
        sigset_t set;
        {
            std::lock_guard<std::mutex> g(s.m);
            set = s.waited;
        }
        // A child's end must not go unnoticed when its SIGCHLD is lost (standard signals do not
        // queue, and a runtime that defers handlers can hold a forwarded one back): after a
        // second without signals the SIGCHLD hook runs anyway, and reaps what has ended.
        const timespec poll = {1, 0};
        int sig = sigtimedwait(&set, nullptr, &poll);
        if (sig < 0) {
            if (errno != EAGAIN) continue;
            sig = SIGCHLD;
        }
        if (sig == wake_signal()) continue;
        void (*hook)(int) = nullptr;
        {
            std::lock_guard<std::mutex> g(s.m);
            hook = s.hooks[sig];
        }
        if (hook) hook(sig);
    }
}

// Starts the signal thread once; false when it cannot be started.
bool ensure_signal_thread(SignalState& s) {
    if (s.started) return true;
    sigemptyset(&s.waited);
    sigaddset(&s.waited, wake_signal());
    std::atomic<bool> ready{false};
    std::thread t = Thread::start_library_thread("signal thread", signal_loop, &ready);
    if (!t.joinable()) return false;
    t.detach();
    while (!ready.load()) std::this_thread::yield();
    s.started = true;
    return true;
}

}  // namespace

int Thread::register_signal_handler(int sig, void (*fn)(int)) {
    if (sig <= 0 || sig >= NSIG || sig == SIGKILL || sig == SIGSTOP || sig == wake_signal() || !fn) return -1;
    SignalState& s = state();
    {
        std::lock_guard<std::mutex> g(s.m);
        if (!ensure_signal_thread(s)) return -1;
        s.hooks[sig] = fn;
        sigaddset(&s.waited, sig);
    }
    struct sigaction sa = {};
    sa.sa_handler = forward_signal;
    sigfillset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART | (sig == SIGCHLD ? SA_NOCLDSTOP : 0);
    if (sigaction(sig, &sa, nullptr) != 0) return -1;
    g_taken[sig] = 1;
    pthread_kill(g_signal_thread, wake_signal());
    return 0;
}

void Thread::set_signal_disposition(int sig) {
    if (sig <= 0 || sig >= NSIG) return;
    struct sigaction sa = {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    if (sigaction(sig, &sa, nullptr) == 0) g_taken[sig] = 1;
}

void Thread::reset_signals_in_child() {
    struct sigaction sa = {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig)
        if (g_taken[sig]) sigaction(sig, &sa, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}
