#include "thread/Thread.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <system_error>

#include "log/Printer.h"
#include "log/dprintf.h"
#include "thread/SemaphoreConfig.h"

namespace {

// The calling thread's record: set by the start trampoline for threads the package started,
// made on first use for any other thread (and then owned by that thread).
thread_local Thread* t_current = nullptr;
thread_local std::unique_ptr<Thread> t_own_record;

std::atomic<bool> g_exiting{false};

void mark_exiting() { g_exiting.store(true); }

// Registered at the first start, so that exit runs it before it destroys the objects made
// before that start.
std::once_flag g_exit_hook;

Thread* make_origin() {
    Thread* t = new Thread("origin");
    t_current = t;  // static initialisation runs on the main thread
    return t;
}

// The process-wide control: a ticket lock, so holders are served in the order they asked.
// Each waiter waits on a condition of its own, in ticket order, and a release wakes only the
// next one: with hundreds of threads waiting, a handoff costs one wakeup, not one per waiter.
struct Control {
    std::mutex m;
    uint64_t next = 0;
    uint64_t serving = 0;
    std::deque<std::condition_variable*> waiters;  // in ticket order: the front is served next
};

// Never destroyed: threads still running at exit may take or give the control.
Control& control() {
    static Control* c = new Control;
    return *c;
}

thread_local bool t_has_control = false;

struct StartBlock {
    Thread* record;
    void (*fn1)(void*) = nullptr;
    void (*fn2)(void*, void*) = nullptr;
    void* arg1 = nullptr;
    void* arg2 = nullptr;
};

void set_os_thread_name(const char* name) {
    if (!name || !*name) return;
    char shortname[16];
    std::strncpy(shortname, name, sizeof shortname - 1);
    shortname[sizeof shortname - 1] = '\0';
    pthread_setname_np(pthread_self(), shortname);
}

}  // namespace

void run_started_exit(Thread* rec) {
    void (*fn)(void*) = rec->exit_fn_;
    void* arg = rec->exit_arg_;
    Thread::active_thread_list.remove(rec);
    t_current = nullptr;
    delete rec;
    if (fn) fn(arg);
}

namespace {

void run_started(StartBlock* b) {
    Thread* rec = b->record;
    t_current = rec;
    set_os_thread_name(rec->name());
    SemaphoreConfig* cfg = Thread::config_lock;
    if (cfg) cfg->pr();
    if (rec->flags() & Thread::CONTROL) Thread::gainControl();
    if (b->fn2)
        b->fn2(b->arg1, b->arg2);
    else
        b->fn1(b->arg1);
    // A thread never keeps the control past its end.
    Thread::loseControl();
    if (cfg) cfg->v();
    delete b;
    run_started_exit(rec);
}

int launch(StartBlock* b) {
    std::call_once(g_exit_hook, [] { std::atexit(mark_exiting); });
    if (g_exiting.load()) {
        delete b->record;
        delete b;
        return Thread::EXITING;
    }
    Thread::active_thread_list.insert(b->record);
    try {
        std::thread(run_started, b).detach();
    } catch (const std::system_error& e) {
        Thread::active_thread_list.remove(b->record);
        delete b->record;
        delete b;
        int err = e.code().value();
        return err > 0 ? -err : -EAGAIN;
    }
    return 0;
}

int report_start(int r, const char* signature) {
    if (r < 0) {
        if (r != Thread::EXITING)
            dprintfx(D_ALWAYS, "%s: Unable to allocate thread, running thread count = %d.  Reason is %s\n", signature,
                     Thread::active_thread_list.count(), strerror(-r));
        return r;
    }
    if (Thread::thread_logging_enabled())
        dprintfx(D_ALWAYS, "%s: Allocated new thread, running thread count = %d\n", signature,
                 Thread::active_thread_list.count());
    return r;
}

struct LibraryBlock {
    Thread* record;
    void (*body)(void*);
    void* arg;
};

void run_library(LibraryBlock* b) {
    t_current = b->record;
    set_os_thread_name(b->record->name());
    b->body(b->arg);
    Thread::active_thread_list.remove(b->record);
    t_current = nullptr;
    delete b->record;
    delete b;
}

}  // namespace

ThreadList::ThreadList() : s_(new State) {}

int ThreadList::count() const {
    std::lock_guard<std::mutex> g(s_->m);
    return static_cast<int>(s_->threads.size());
}

void ThreadList::insert(Thread* t) {
    std::lock_guard<std::mutex> g(s_->m);
    s_->threads.push_back(t);
}

void ThreadList::remove(Thread* t) {
    std::lock_guard<std::mutex> g(s_->m);
    auto it = std::find(s_->threads.begin(), s_->threads.end(), t);
    if (it != s_->threads.end()) s_->threads.erase(it);
}

ThreadList Thread::active_thread_list;
ThreadAttrs Thread::default_attrs;
std::atomic<SemaphoreConfig*> Thread::config_lock{nullptr};
Thread* Thread::origin_thread = make_origin();

Thread::Thread(const char* name, int flags) : name_(name ? name : ""), flags_(flags) {}

Thread::~Thread() = default;

int Thread::start_thread(ThreadAttrs&, void (*fn)(void*, void*), void* arg1, void* arg2, int flags,
                         const char* name) {
    return launch(new StartBlock{new Thread(name, flags), nullptr, fn, arg1, arg2});
}

int Thread::start_thread(ThreadAttrs&, void (*fn)(void*), void* arg, int flags, const char* name) {
    return launch(new StartBlock{new Thread(name, flags), fn, nullptr, arg, nullptr});
}

int Thread::start(ThreadAttrs& attrs, void (*fn)(void*, void*), void* arg1, void* arg2, int flags,
                  const char* name) {
    int r = origin_thread->start_thread(attrs, fn, arg1, arg2, flags, name);
    return report_start(r, "static int Thread::start(ThreadAttrs&, void (*)(void*, void*), void*, void*, int, char*)");
}

int Thread::start(ThreadAttrs& attrs, void (*fn)(void*), void* arg, int flags, const char* name) {
    int r = origin_thread->start_thread(attrs, fn, arg, flags, name);
    return report_start(r, "static int Thread::start(ThreadAttrs&, void (*)(void*), void*, int, char*)");
}

bool Thread::thread_logging_enabled() {
    PrinterHandle p = Printer::defPrinter();
    return p && (p->flags() & D_THREAD);
}

Thread* Thread::running() {
    if (!t_current) {
        t_own_record.reset(new Thread());
        t_current = t_own_record.get();
    }
    return t_current;
}

std::thread Thread::start_library_thread(const char* name, void (*body)(void*), void* arg) {
    auto* b = new LibraryBlock{new Thread(name), body, arg};
    active_thread_list.insert(b->record);
    try {
        return std::thread(run_library, b);
    } catch (const std::system_error&) {
        active_thread_list.remove(b->record);
        delete b->record;
        delete b;
        return std::thread();
    }
}

void Thread::gainControl() {
    if (t_has_control) return;
    Control& c = control();
    std::unique_lock<std::mutex> g(c.m);
    uint64_t ticket = c.next++;
    if (c.serving != ticket) {
        thread_local std::condition_variable mine;
        c.waiters.push_back(&mine);
        mine.wait(g, [&] { return c.serving == ticket; });
        // Every earlier ticket has been served and has left the line: this one is its front.
        c.waiters.pop_front();
    }
    t_has_control = true;
}

void Thread::loseControl() {
    if (!t_has_control) return;
    Control& c = control();
    t_has_control = false;
    std::lock_guard<std::mutex> g(c.m);
    ++c.serving;
    if (!c.waiters.empty()) c.waiters.front()->notify_one();
}

bool Thread::hasControl() { return t_has_control; }

void Thread::synchronize() {
    // The ticket order makes a fresh ticket wait for every ticket handed out before it.
    if (t_has_control) {
        loseControl();
        gainControl();
    } else {
        gainControl();
        loseControl();
    }
}

int compare_and_swap(int* word, int* expected, int value) {
    return __atomic_compare_exchange_n(word, expected, value, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST) ? 1 : 0;
}

ControlReleased::ControlReleased() : held_(Thread::hasControl()) {
    if (held_) Thread::loseControl();
}

ControlReleased::~ControlReleased() {
    if (held_) Thread::gainControl();
}
