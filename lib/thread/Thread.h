#ifndef GANTREL_THREAD_THREAD_H
#define GANTREL_THREAD_THREAD_H

// Threads and the process-wide control.
//
// Every thread the system starts goes through `Thread::start`, which asks the process's origin
// thread object to start it and logs the outcome. Each running thread has a record (its name,
// the peer machine it serves, the transaction it runs) that `Thread::running()` returns.
//
// The process-wide control is one mutex, taken with `gainControl` and given up with
// `loseControl`. Holders are served in the order they asked. Taking it while holding it and
// giving it up without holding it change nothing, so a transaction's default control, a
// driver's release afterwards and a thread that gives the control up for good all mix safely.
//
// Signals are taken by one signal thread that calls the hooks registered with
// `register_signal_handler`; no work happens in an asynchronous handler.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class Machine;
class TransAction;
class SemaphoreConfig;

// Attributes of a new thread. std::thread takes none; the default is the only one in use.
class ThreadAttrs {};

// The records of the threads now running. Its state outlives static destruction, since
// detached threads may still end while the process exits.
class ThreadList {
public:
    ThreadList();
    ~ThreadList() = default;
    ThreadList(const ThreadList&) = delete;
    ThreadList& operator=(const ThreadList&) = delete;
    int count() const;
    void insert(class Thread* t);
    void remove(class Thread* t);

private:
    struct State {
        std::mutex m;
        std::vector<class Thread*> threads;
    };
    State* s_;
};

class Thread {
public:
    // Start flags. With CONTROL the new thread runs its function holding the process-wide
    // control (it still gives it up in every event wait).
    static constexpr int CONTROL = 1;

    // Result of a start refused silently: the process is exiting, and a thread started now
    // would run against objects that are being destroyed.
    static constexpr int EXITING = -99;

    explicit Thread(const char* name = nullptr, int flags = 0);
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // The origin thread object's start operations: start a thread running fn; 0 on success,
    // else a negative error number.
    virtual int start_thread(ThreadAttrs& attrs, void (*fn)(void*, void*), void* arg1, void* arg2, int flags,
                             const char* name);
    virtual int start_thread(ThreadAttrs& attrs, void (*fn)(void*), void* arg, int flags, const char* name);
    // The origin thread's signal disposition: the signal is ignored by the whole process (a
    // write to a closed socket then fails with EPIPE instead of ending the daemon).
    virtual void set_signal_disposition(int sig);

    // The front ends every caller uses: they forward to the origin thread object and log a
    // failure (except EXITING) and, with thread logging on, a success.
    static int start(ThreadAttrs& attrs, void (*fn)(void*, void*), void* arg1, void* arg2, int flags,
                     const char* name);
    static int start(ThreadAttrs& attrs, void (*fn)(void*), void* arg, int flags, const char* name);

    static Thread* origin_thread;
    static ThreadAttrs default_attrs;
    static ThreadList active_thread_list;
    // The configuration lock every started thread holds for reading while it runs; set by the
    // process object, null when there is none. Atomic: a test program may start a second process
    // object while the first one's threads run.
    static std::atomic<SemaphoreConfig*> config_lock;

    // True when the default printer exists and enables the thread category (0x10).
    static bool thread_logging_enabled();

    // The calling thread's record; threads the system did not start get one on first use.
    static Thread* running();

    const char* name() const { return name_.c_str(); }
    int flags() const { return flags_; }
    Machine* machine() const { return machine_; }
    void set_machine(Machine* m) { machine_ = m; }
    TransAction* transaction() const { return transaction_; }
    void set_transaction(TransAction* t) { transaction_ = t; }

    // Called once the calling thread (started by Thread::start) has given back everything it
    // held, the configuration lock and the control included, as its very last act. An owner
    // that waits for its threads to end is told from here, so that it cannot go away while a
    // thread still touches what it owns.
    void set_exit_hook(void (*fn)(void*), void* arg) {
        exit_fn_ = fn;
        exit_arg_ = arg;
    }

    // The process-wide control.
    static void gainControl();
    static void loseControl();
    static bool hasControl();
    // Lets every thread that is waiting for the control at the call have its turn before the
    // caller goes on; the caller holds the control afterwards exactly when it held it before.
    static void synchronize();

    // Registers fn to be called on the signal thread each time sig arrives (a later
    // registration replaces the earlier one). 0 on success, -1 for a signal that cannot be
    // taken.
    static int register_signal_handler(int sig, void (*fn)(int));

    // Runs body on a thread of the thread package itself (timer and signal threads): counted
    // among the running threads, without the configuration lock or the control.
    static std::thread start_library_thread(const char* name, void (*body)(void*), void* arg);

    // For a forked child before it executes its program: gives every signal this package took
    // over back its default disposition and unblocks all signals. Async-signal-safe.
    static void reset_signals_in_child();

private:
    std::string name_;
    int flags_;
    Machine* machine_ = nullptr;
    TransAction* transaction_ = nullptr;
    void (*exit_fn_)(void*) = nullptr;
    void* exit_arg_ = nullptr;
    friend void run_started_exit(Thread*);
};

// Stores value in *word when *word equals *expected and returns 1; otherwise copies *word
// into *expected and returns 0. Atomic.
int compare_and_swap(int* word, int* expected, int value);

// Gives the control up for its scope when the calling thread holds it and takes it back at
// the end; the library's waits use it so that other holders run while a holder waits.
class ControlReleased {
public:
    ControlReleased();
    ~ControlReleased();
    ControlReleased(const ControlReleased&) = delete;
    ControlReleased& operator=(const ControlReleased&) = delete;

private:
    bool held_;
};

#endif
