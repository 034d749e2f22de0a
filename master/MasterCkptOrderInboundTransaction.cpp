/*
 * Takes a checkpoint order from the check of its sender to its final report. do_command reads and
 * validates the order, then either interrupts a running checkpoint program or queues a start
 * report and hands the work to a thread. That thread spawns the program, drains its standard
 * error, waits for its end and queues the end report. An abort arrives as a separate transaction,
 * so it reaches the running program through the master's user-process list, under that list's
 * lock. Reference counts keep the transaction, the reports and the process object alive across
 * these hand-overs.
 */
#include "master/MasterCkptOrderInboundTransaction.h"

#include <fcntl.h>
#include <libgen.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>

#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/CkptUpdateData.h"
#include "job/CkptUpdateOutboundTransaction.h"
#include "log/dprintf.h"
#include "master/Master.h"
#include "master/MasterUserProcess.h"
#include "stream/GnStream.h"
#include "thread/FileDesc.h"
#include "thread/Semaphore.h"
#include "thread/Thread.h"
#include "trans/CommandSenders.h"
#include "trans/Machine.h"
#include "trans/MachineQueue.h"
#include "trans/NetProcess.h"

namespace {

constexpr const char* kProgram = "gn_brennoc-checkpoint";
constexpr const char* kSourceFile = "master/MasterCommands";

int32_t now() { return static_cast<int32_t>(std::time(nullptr)); }

// Starts the checkpoint program with exactly these arguments: standard input and output on
// /dev/null, standard error on a pipe whose reading end goes to `err`. 0 when a child was made.
int spawnProgram(Process& p, Event& ended, const string& program, const std::vector<string>& args, FileDesc*& err) {
    // Stays null on every failing path, so a caller that gets a nonzero result has nothing to
    // delete.
    err = nullptr;
    FileDesc* pipe_fds[2];
    if (FileDesc::pipe(pipe_fds) != 0) return -1;
    const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd < 0) {
        delete pipe_fds[0];
        delete pipe_fds[1];
        return -1;
    }
    FileDesc in(null_fd);
    // One descriptor serves as both standard input and standard output, which is why it is opened
    // O_RDWR.
    FileDesc* child[3] = {&in, &in, pipe_fds[1]};
    // The vector holds pointers into program and args, not copies, so both must outlive the spawn.
    // exec needs the closing null pointer.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int rc = p.spawnv(&ended, 3, child, program.c_str(), argv.data());
    // The parent gives up its writing end whether or not the spawn worked. If it stayed open, the
    // reader of err would never see end of file, even after the child had exited.
    delete pipe_fds[1];
    if (rc < 0) {
        delete pipe_fds[0];
        return rc;
    }
    err = pipe_fds[0];
    return 0;
}

}  // namespace

int getHalvexCkptTag(const string& directory) {
    std::ifstream tag(directory.str() + "/ckpt.tag");
    std::string line;
    if (!tag || !std::getline(tag, line)) return -1;
    // Only the last path component counts, and it must match exactly: "/a/b/ckpt_1" and "ckpt_1"
    // both give 1, while "ckpt_10" gives -1.
    const size_t slash = line.rfind('/');
    const std::string name = slash == std::string::npos ? line : line.substr(slash + 1);
    if (name == "ckpt_0") return 0;
    if (name == "ckpt_1") return 1;
    return -1;
}

MasterCkptOrderInboundTransaction::MasterCkptOrderInboundTransaction(GnStream& s, Machine* m)
    : CkptOrderInboundTransaction(s, m) {}

MasterCkptOrderInboundTransaction::~MasterCkptOrderInboundTransaction() {
    // Null when the order was refused or failed before do_command took its reference.
    if (requesting_machine) requesting_machine->rel_ref(__PRETTY_FUNCTION__);
}

// A result of 0 accepts the order and 1 refuses it. do_command uses machine without a null test,
// so it depends on the test made here.
int MasterCkptOrderInboundTransaction::commandFilter() {
    // The order runs a program as any user it names: only this machine's execution daemon,
    // which runs as root, gives it.
    if (stream->userName() == "root" && machine && CommandSenders::sameMachine(machine, NetProcess::OfficialHostname))
        return 0;
    dprintfx(D_ALWAYS,
             "CKPT: CkptOrder from %s (%s) refused: only this machine's execution daemon, as root, sends it.\n",
             machine ? machine->name().c_str() : "?", stream->getIdentity().c_str());
    return 1;
}

string MasterCkptOrderInboundTransaction::checkpointFile(const string& directory) {
    // The choice depends on the tag alone, and nothing here rewrites the tag. Until it changes,
    // another order gets the same file name, so a failed attempt is followed by one to the same
    // file and the tagged checkpoint stays untouched.
    return directory + "/ckpt_" + (getHalvexCkptTag(directory) == 0 ? "1" : "0");
}

std::vector<string> MasterCkptOrderInboundTransaction::programArguments(const HalvexCkptParms& p, const string& file) {
    std::vector<string> args{p.halvex_job_id, file};
    // Kinds 0 and 1 run with two arguments and any other kind adds -k. An abort does not get this
    // far, because do_command sends it to abort() instead.
    if (p.ckpt_type != 0 && p.ckpt_type != 1) args.push_back(string("-k"));
    return args;
}

// Needs a non-null requesting_machine. The record is read again for the log after it has gone to
// the queue, so the caller must hold its own reference across the call.
void MasterCkptOrderInboundTransaction::queueReport(CkptUpdateData* record) {
    MachineQueue* q = requesting_machine->startdQueue();
    q->enqueue(new CkptUpdateOutboundTransaction(record), requesting_machine);
    logReport(record);
}

void MasterCkptOrderInboundTransaction::logReport(CkptUpdateData* record) {
    if (record->event == CkptUpdateData::CKPT_START_FAILED)
        dprintfx(D_ALWAYS, "CKPT: Queueing CkptUpdateOutboundTransaction(%s) to Startd on %s. Error is:\n%s",
                 record->eventName(), requesting_machine->name().c_str(), record->error_text.c_str());
    else
        dprintfx(D_CKPT, "CKPT: Queueing CkptUpdateOutboundTransaction(%s) to Startd on %s.\n", record->eventName(),
                 requesting_machine->name().c_str());
}

void MasterCkptOrderInboundTransaction::internalError(CkptUpdateData* record, const char* reason, int line,
                                                      const char* step) {
    string message;
    dprintfToBuf(message, D_ALWAYS | D_CATALOG, 6, 30,
                 "%1$s: 2512-753 Checkpoint of job step %2$s failed due to an internal error (\"%3$s\", File: %4$s, "
                 "Line: %5$d).\n",
                 dprintf_command(), step, reason, kSourceFile, line);
    // An abort order gets no report when it is bad, just as abort() sends none when it is good.
    if (parms.ckpt_type == CkptParms::ABORT) return;
    // requesting_machine is set only once the step id is known and the host is resolved. Of the
    // bad orders do_command detects, only the one without a Halvex job id is therefore reported;
    // the others end in the log.
    if (!parms.step_id.empty() && requesting_machine) {
        record->event = CkptUpdateData::CKPT_START_FAILED;
        record->step_id = parms.step_id;
        record->error_text += message;
        queueReport(record);
    } else {
        dprintfx(D_ALWAYS, "CKPT: CkptOrder: Unable to send CkptUpdate to Startd.  Error is:\n%s", message.c_str());
    }
}

void MasterCkptOrderInboundTransaction::do_command() {
    static const char label[] = "virtual void MasterCkptOrderInboundTransaction::do_command()";
    status = 1;
    auto* record = new CkptUpdateData;
    // Held for the whole method, so both the early return for a refused order and the normal end
    // must drop it.
    record->get_ref(label);
    dprintfx(D_CKPT, "CKPT: Received CkptOrder.\n");
    dprintfx(D_COMMAND, "@@@ CkptOrder\n");
    if (receiveData(&parms) != 0) {
        internalError(record, "Unable to receive CkptParms object.", 929, "<unknown>");
    } else if (parms.step_id.empty()) {
        internalError(record, "Unable to receive job step id.", 838, "<unknown>");
    } else {
        // The lookup's reference is released on both paths below. When it gives null,
        // requesting_machine stays null and the order is handled as a bad one.
        Machine* named = Machine::get_machine(parms.requesting_host.c_str());
        if (named && !CommandSenders::sameMachine(machine, named)) {
            dprintfx(D_ALWAYS, "CKPT: CkptOrder for step %s names %s, not its sender %s, as its requesting host; "
                     "refused.\n",
                     parms.step_id.c_str(), named->name().c_str(), machine->name().c_str());
            named->rel_ref(__PRETTY_FUNCTION__);
            record->rel_ref(label);
            return;
        }
        if (named) {
            // The reports go to the sender.
            named->rel_ref(__PRETTY_FUNCTION__);
            // The sender's own Machine object is kept, with a reference of its own, because the
            // thread still reports to it after this method has returned.
            requesting_machine = machine;
            requesting_machine->get_ref(__PRETTY_FUNCTION__);
        }
        if (!requesting_machine) {
            internalError(record, "Unable to receive requesting machine.", 850, parms.step_id.c_str());
        } else if (parms.halvex_job_id.empty()) {
            internalError(record, "Unable to receive Halvex jobid.", 862, parms.step_id.c_str());
        } else {
            dprintfx(D_CKPT, "CKPT: CkptOrder: step=%s, startd=%s.\n", parms.step_id.c_str(),
                     requesting_machine->name().c_str());
            // The call below is to the member abort(), which hides the C library function of the
            // same name.
            if (parms.ckpt_type == CkptParms::ABORT)
                abort();
            else
                start(record);
        }
    }
    record->rel_ref(label);
}

void MasterCkptOrderInboundTransaction::start(CkptUpdateData* record) {
    // Set before the thread starts, because the thread copies it into the end report; both reports
    // thus carry the same start time.
    order_time = now();
    record->event = CkptUpdateData::CKPT_START;
    record->step_id = parms.step_id;
    record->start_time = order_time;
    // Queued before the thread exists, so the end report cannot enter the queue ahead of the start
    // report.
    queueReport(record);
    // This reference belongs to the thread and must be taken before the thread can run.
    // ckptProcessThread drops it, or the end of this method does when no thread was started.
    get_ref(nullptr);
    dprintfx(D_REFCOUNT, "%s: Transaction[%p] reference count incremented to %d\n", __PRETTY_FUNCTION__,
             static_cast<void*>(this), display_ref());
    const int rc = Thread::start(Thread::default_attrs, ckptProcessThread, this, 0,
                                 "MasterCkptOrderInboundTransaction::ckptProcessThread");
    if (rc >= 0) return;
    // No thread runs the program: the outcome goes now, with the failure.
    auto* outcome = new CkptUpdateData;
    // A second record is used because the first is already queued as the start report, and
    // changing it could alter what is sent.
    outcome->get_ref(__PRETTY_FUNCTION__);
    outcome->event = CkptUpdateData::CKPT_END;
    outcome->step_id = parms.step_id;
    outcome->start_time = order_time;
    outcome->end_time = now();
    outcome->result = rc;
    // A failed start returns a negated error number, so -EAGAIN is printed as the text for EAGAIN.
    dprintfToBuf(outcome->error_text, D_ALWAYS,
                 "%s: The checkpoint of job step %s cannot be run: no thread could be started (%s).\n",
                 dprintf_command(), parms.step_id.c_str(), std::strerror(-rc));
    queueReport(outcome);
    outcome->rel_ref(__PRETTY_FUNCTION__);
    rel_ref(nullptr);
}

void MasterCkptOrderInboundTransaction::abort() {
    Master* master = Master::theMaster;
    if (!master) return;
    // A read lock is enough, as the list itself is not changed. It also keeps the process listed
    // while it is signalled, since runCkptProcess needs the write lock to remove it.
    READ_LOCK(master->user_process_list_lock, "user_process_list_lock");
    UiLink<MasterUserProcess>* cursor = nullptr;
    while (MasterUserProcess* p = master->user_processes.next(cursor)) {
        // The type test must come first: it is what justifies the cast to
        // MasterUserBrennocCheckpointProcess below.
        if (p->type() != 1 || p->second_text != parms.step_id) continue;
        dprintfx(D_CKPT, "CKPT: ABORT checkpoint for step %s. Sending SIGINT to pid %d.\n", parms.step_id.c_str(),
                 p->childPid());
        // Tells the waiting thread that a limit caused this abort, so that an exit code of 1 is
        // explained by the soft-limit message and not by the program's standard error.
        if (parms.limit_flag) static_cast<MasterUserBrennocCheckpointProcess*>(p)->flag = 1;
        // The program runs as the step's owner, so the signal is sent with root as effective user,
        // and only for this one call.
        NetProcess::setEuid(0);
        p->kill(SIGINT);
        NetProcess::unsetEuid();
        // Only the first match is signalled. Leaving by break, not return, lets the lock be
        // released below.
        break;
    }
    RELEASE_LOCK(master->user_process_list_lock, "user_process_list_lock");
}

void MasterCkptOrderInboundTransaction::ckptProcessThread(void* transaction) {
    auto* t = static_cast<MasterCkptOrderInboundTransaction*>(transaction);
    t->runCkptProcess();
    // Logged before the release, with the count it will leave, because the transaction may be gone
    // once rel_ref returns.
    dprintfx(D_REFCOUNT, "%s: Transaction[%p] reference count decremented to %d\n",
             "static void MasterCkptOrderInboundTransaction::ckptProcessThread(void*)", transaction,
             t->display_ref() - 1);
    t->rel_ref(nullptr);
}

void MasterCkptOrderInboundTransaction::runCkptProcess() {
    static const char label[] = "void MasterCkptOrderInboundTransaction::runCkptProcess()";
    const string file = checkpointFile(parms.ckpt_dir);
    string starter = GnConfig::this_cluster ? GnConfig::this_cluster->starter.program : string();
    // dirname may modify its argument and return a pointer into it, so it works on a private copy.
    // A starter at "/x/bin/starter" gives "/x/bin/gn_brennoc-checkpoint".
    std::string dir = starter.str();
    const string program = string(::dirname(dir.data())) + "/" + kProgram;
    const std::vector<string> args = programArguments(parms, file);
    // This joined text is for the log only. The program receives args as separate strings, so a
    // blank inside an argument does not split it.
    string line = program;
    for (const string& a : args) line += " " + a;
    dprintfx(D_CKPT, "CKPT: Invoking \"%s\".\n", line.c_str());

    auto* outcome = new CkptUpdateData;
    outcome->get_ref(label);
    outcome->event = CkptUpdateData::CKPT_END;
    outcome->step_id = parms.step_id;
    outcome->start_time = order_time;

    auto* process = new MasterUserBrennocCheckpointProcess(parms.credential, string(kProgram), parms.step_id);
    process->get_ref(label);
    // The event lives in this stack frame and the spawn is given its address, so once a child
    // exists this method must wait for it before returning.
    Event ended;
    FileDesc* err = nullptr;
    const int rc = spawnProgram(*process, ended, program, args, err);
    Master* master = Master::theMaster;
    if (rc != 0) {
        // Saved first, because the calls that follow may change errno.
        const int e = errno;
        outcome->end_time = now();
        outcome->result = rc;
        char reason[129];
        std::snprintf(reason, sizeof reason, "%s", std::strerror(e));
        string message;
        dprintfToBuf(message, D_ALWAYS | D_CATALOG, 19, 18, "%1$s: 2512-905 Cannot fork process for %2$s. errno=%3$ld [%4$s]\n",
                     dprintf_command(), kProgram, static_cast<long>(e), reason);
        outcome->error_text += message;
    } else {
        if (master) {
            WRITE_LOCK(master->user_process_list_lock, "user_process_list_lock");
            // The list holds its own reference. The process is listed only after the spawn
            // succeeded, so an abort finds no entry without a child.
            process->get_ref(label);
            master->user_processes.insert_last(process);
            RELEASE_LOCK(master->user_process_list_lock, "user_process_list_lock");
        }
        // Standard error is read to its end before the wait: a child with much to say would
        // otherwise never end.
        string stderr_text;
        Process::reportStdErr(err, kProgram, 1, stderr_text);
        delete err;
        ended.wait();
        char flag = 0;
        if (master) {
            WRITE_LOCK(master->user_process_list_lock, "user_process_list_lock");
            // Read under the write lock, which excludes an abort() that is still setting it.
            // Removal in the same locked section means no later abort can signal a process that
            // has ended.
            flag = process->flag;
            // The list's reference is dropped only if this call took the process out, so it cannot
            // be dropped twice.
            if (master->user_processes.delete_elem(process)) process->rel_ref(label);
            RELEASE_LOCK(master->user_process_list_lock, "user_process_list_lock");
        }
        outcome->end_time = now();
        // Decodes the wait status: 0x0100 gives code 1 and signal 0, while 0x8b gives code 0,
        // signal 11 and the core bit, which is logged as 128.
        const int s = process->wait_status;
        const int code = (s >> 8) & 0xff, sig = s & 0x7f;
        dprintfx(D_CKPT, "CKPT: gn_brennoc-checkpoint exits with rc=%d, termsig=%d, coredump=%d.\n", code, sig,
                 s & 0x80);
        // The value 127 in the low bits marks a stopped child, not one ended by a signal, so the
        // range ends at 126.
        if (sig >= 1 && sig <= 126) {
            string message;
            dprintfToBuf(message, D_ALWAYS | D_CATALOG, 6, 16,
                         "%1$s: 2512-841 Checkpoint operation failed because the process initiating the checkpoint "
                         "terminated abnormally (exit code = %2$d signal = %3$d).\n",
                         dprintf_command(), code, sig);
            outcome->error_text += message;
            // The exit code is 0 after death by signal, so -1 keeps this outcome from looking like
            // success.
            outcome->result = -1;
        } else {
            string message;
            // Both conditions are needed: a program that still finishes with code 0 after a limit
            // abort is reported with its own standard error.
            if (code == 1 && flag)
                dprintfToBuf(message, D_ALWAYS | D_CATALOG, 19, 50, "%s: Soft %s limit exceeded. Soft limit %lld, Hard limit %lld\n",
                             dprintf_command(), parms.limit.keywordLabel().c_str(),
                             static_cast<long long>(parms.limit.soft()), static_cast<long long>(parms.limit.hard()));
            else
                message = stderr_text;
            // The text goes along whatever the code is, so a report with result 0 may still carry
            // what the program wrote to standard error.
            outcome->result = code;
            outcome->error_text += message;
        }
    }
    process->rel_ref(label);
    queueReport(outcome);
    outcome->rel_ref(label);
}
