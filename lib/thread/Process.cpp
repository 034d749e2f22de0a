/*
 * Builds the program name and argument vector for a child, hands them to the process manager to
 * start, and later signals the child or collects its output. spawnl and open both end in spawnv,
 * which stores the request that execIt uses on the child side. The manager keeps plain pointers to
 * watched processes, so the destructor withdraws this one first.
 */
#include "thread/Process.h"

#include <signal.h>
#include <unistd.h>

#include <cstdarg>

#include "log/gnexcept.h"
#include "thread/ArgList.h"
#include "thread/FileDesc.h"
#include "thread/ProcessMgr.h"

Process::Process() { GN_ASSERT(ProcessQueuedInterrupt::process_manager != nullptr); }

Process::~Process() {
    // A child still watched passes to the manager's orphans: it is still reaped, but no event is
    // posted for it.
    if (ProcessQueuedInterrupt::process_manager) ProcessQueuedInterrupt::process_manager->forget(this);
    delete spawn_request;
}

int Process::execIt() {
    if (!spawn_request) return -1;
    return execv(spawn_request->program.c_str(), spawn_request->argv.data());
}

int Process::initialize() { return setpgid(0, 0); }

int Process::spawnl(SynchronizationEvent* event, int value, FileDesc** descriptors, const char* path,
                    const char* arg0, ...) {
    std::vector<char*> argv;
    va_list ap;
    va_start(ap, arg0);
    // The caller's list must end with a null pointer; a null arg0 gives an empty vector.
    for (const char* a = arg0; a; a = va_arg(ap, const char*)) argv.push_back(const_cast<char*>(a));
    va_end(ap);
    argv.push_back(nullptr);
    return spawnv(event, value, descriptors, path, argv.data());
}

int Process::spawnv(SynchronizationEvent* event, int value, FileDesc** descriptors, const char* program,
                    char* const* argv) {
    ProcessMgr* mgr = ProcessQueuedInterrupt::process_manager;
    GN_ASSERT(mgr != nullptr);
    if (!program) return -1;
    auto* r = new SpawnRequest;
    r->event = event;
    r->value = value;
    r->descriptors = descriptors;
    r->program = program;
    for (char* const* a = argv; a && *a; ++a) r->args.emplace_back(*a);
    // Built before the fork: the child allocates nothing.
    for (auto& s : r->args) r->argv.push_back(s.data());
    r->argv.push_back(nullptr);
    delete spawn_request;
    spawn_request = r;
    int child = mgr->spawn(this);
    // The descriptors belong to the caller and may go once the child has its copies.
    r->descriptors = nullptr;
    return child < 0 ? -1 : child;
}

int Process::open(SynchronizationEvent* event, FileDesc** fds, const char* program, const char* command_line) {
    fds[0] = fds[1] = fds[2] = nullptr;
    ArgList args;
    if (args.make(command_line) == 0) return -1;
    FileDesc* in[2];
    FileDesc* out[2];
    FileDesc* err[2];
    int ok = FileDesc::pipe(in) == 0;
    ok = ok && FileDesc::pipe(out) == 0;
    ok = ok && FileDesc::pipe(err) == 0;
    if (!ok) {
        for (FileDesc** p : {in, out, err}) {
            delete p[0];
            delete p[1];
        }
        return -1;
    }
    // The child reads from in[0] and writes to out[1] and err[1], which become its descriptors 0,
    // 1 and 2.
    FileDesc* child[3] = {in[0], out[1], err[1]};
    int rc = spawnv(event, 3, child, program, args.argv());
    // The parent drops its copies of the child's ends; while it held out[1] or err[1], reading the
    // other end would never reach the end of the data.
    delete in[0];
    delete out[1];
    delete err[1];
    if (rc < 0) {
        delete in[1];
        delete out[0];
        delete err[0];
        return -1;
    }
    fds[0] = in[1];
    fds[1] = out[0];
    fds[2] = err[0];
    return 0;
}

int Process::kill(int sig) {
    std::lock_guard<std::mutex> g(mutex);
    // A pid of -1 passed to ::kill would signal every process the caller may reach, so an unset
    // pid must not get through.
    if (pid <= 0 || reaped_) return -1;
    return ::kill(pid, sig);
}

int Process::childPid() {
    std::lock_guard<std::mutex> g(mutex);
    return pid;
}

int Process::reportStdErr(FileDesc* fd, const char*, int replace, string& text) {
    if (!fd) return -1;
    std::string got;
    char buf[4096];
    // On a pipe the end comes only when every holder of the write end has closed it; after a read
    // error text is left unchanged.
    for (;;) {
        int n = fd->read(buf, sizeof buf);
        if (n < 0) return -1;
        if (n == 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    if (replace)
        text = string(got);
    else
        text.str() += got;
    return static_cast<int>(got.size());
}

void Process::handle(int) {
    if (ProcessQueuedInterrupt::process_manager) ProcessQueuedInterrupt::process_manager->reap();
}
