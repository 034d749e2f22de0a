/*
 * Prepares and runs a program under a user's credential. The constructor gathers in the master
 * what the child will need; initialize and exec_failure then run in the child, which reports
 * trouble by writing straight to standard error. Lifetime follows the reference count, and the
 * credential is held until the destructor.
 */
#include "master/MasterUserProcess.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "log/dprintf.h"
#include "thread/Credential.h"

namespace {

// One write to standard error, in the child.
void child_error(const char* text, size_t len) {
    if (::write(2, text, len) < 0) return;
}

}  // namespace

MasterUserProcess::MasterUserProcess(Credential* cred, const string& program, const string& second)
    : credential(cred),
      program_name(program),
      second_text(second) {
    if (credential) credential->get_ref(__PRETTY_FUNCTION__);
    ckpt_logging_ = dprintf_flag_is_set(D_CKPT);
    // The directory of the master's manager records: HOLDER_RECORD_DIR, else COMM.
    if (GnCluster* c = GnConfig::this_cluster)
        ckpt_log_dir_ = (c->holder_record_dir.empty() ? c->comm : c->holder_record_dir).str();
}

MasterUserProcess::~MasterUserProcess() {
    if (credential) credential->rel_ref(__PRETTY_FUNCTION__);
}

int MasterUserProcess::initialize() {
    // Makes the child the leader of a new process group named by its own pid.
    setpgid(0, getpid());
    if (type() == 1 && ckpt_logging_) {
        char value[4096];
        // getpid is called in the child, so the file carries the child's pid: directory /var/comm
        // and pid 4242 give /var/comm/ckptlog.4242.
        std::snprintf(value, sizeof value, "%s/ckptlog.%d", ckpt_log_dir_.c_str(), static_cast<int>(getpid()));
        // The final 0 keeps a value already present in the environment.
        setenv("GN_BRENNOC_LOG", value, 0);
    }
    // Groups come before ids, because a process that has given up root may no longer set its
    // groups. Without a credential, CRED_NO_USER has to be nonzero, or the next line would use the
    // null pointer.
    int rc = credential ? credential->setGroups() : Credential::CRED_NO_USER;
    if (rc == 0) rc = credential->setProcessCredentials(0);
    if (rc == 0) return 0;
    string text;
    if (credential)
        credential->errorMsg(rc, program_name.c_str(), text);
    else
        dprintfToBuf(text, D_ALWAYS, "%s: Unable to run: no user credential.\n", program_name.c_str());
    child_error(text.c_str(), text.size());
    // The child then ends with status 1 (Process: a failed initialize).
    return rc;
}

void MasterUserProcess::exec_failure() {
    // Saved first, since the calls below may change errno.
    const int err = errno;
    char text[1024];
    int n = std::snprintf(text, sizeof text, "%s: Unable to exec. errno=%d [%s].\n", program_name.c_str(), err,
                          std::strerror(err));
    // snprintf returns the full length even when it cuts the text, so a message of 1500 characters
    // is written as the 1023 that fit.
    if (n > 0) child_error(text, static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1);
}

int MasterUserProcess::get_ref(const char* label) { return refs.increment(label, program_name.c_str()); }

int MasterUserProcess::rel_ref(const char* label) {
    int n = refs.decrement(label, program_name.c_str());
    // The object must come from new. Only the local n is used after the delete.
    if (n == 0) delete this;
    return n;
}

int MasterUserProcess::display_ref() { return refs.count(); }
