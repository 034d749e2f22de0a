/*
 * Turns a job command file into a job, fills in its owner, host and cluster option, and delivers
 * it. Both submit calls run submitFile and differ in the reservation they ask for;
 * submitReservationJob goes through the second and boils its result down to a step name. Arguments
 * are checked first, then the configuration, then the file, so delivery starts only once they have
 * passed. The job lives by reference counts: the reader's is dropped at the end, while the one in
 * JobManagement stays with the caller. The standard input helpers stand apart from this path.
 */
#include "api/JobSubmission.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "api/ApiError.h"
#include "api/ApiProcess.h"
#include "api/DeliverJob.h"
#include "api/JobCommandFile.h"
#include "api/JobManagement.h"
#include "config/GnClass.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/Job.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "log/GnError.h"
#include "trans/PeerIdentity.h"
#include "util/FdRead.h"
#include "util/cstr.h"

namespace {

// Doubles the buffer while getcwd reports it too small: 4096, 8192 and so on up to 1048576 bytes,
// where it gives up. Any failure gives an empty string, which submitFile turns into a refusal.
string currentDirectory() {
    std::vector<char> buf(4096);
    while (!getcwd(buf.data(), buf.size())) {
        if (errno != ERANGE || buf.size() >= (1u << 20)) return string();
        buf.resize(buf.size() * 2);
    }
    return string(buf.data());
}

// The owner: the real user and group of this process.
bool fillOwner(Job& job, string& why) {
    // The real ids, not the effective ones: in a set-user-id program the job belongs to the person
    // who ran it.
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    string user, group;
    if (!PeerIdentity::userName(uid, user)) {
        why = "the user id " + string(static_cast<unsigned>(uid)) + " names no local user";
        return false;
    }
    // A group without a name is no failure, unlike a user without one: the name stays empty and
    // the numeric gid still goes into the job.
    if (!PeerIdentity::groupNameOf(gid, group)) group.clear();
    job.uname = user;
    job.group = group;
    job.uid = static_cast<uint32_t>(uid);
    job.gid = static_cast<uint32_t>(gid);
    return true;
}

// GN_CLUSTER_OPTION into every step; an empty or unset variable changes nothing.
bool carryClusterOption(Job& job, string& why) {
    const char* env = std::getenv("GN_CLUSTER_OPTION");
    string option(env ? env : "");
    option.strip();
    // Tested after the strip, so a value of blanks alone counts as unset and the steps keep the
    // option their file gave them.
    if (option.empty()) return true;
    UiLink<JobStep>* c = nullptr;
    for (JobStep* s = job.steps().getFirstJobStep(c); s; s = job.steps().getNextJobStep(c)) {
        StepVars* v = s->stepVars();
        if (v && !JobCommandFile::setClusterOption(*v, option, why)) {
            why = "GN_CLUSTER_OPTION: " + why;
            return false;
        }
    }
    return true;
}

}  // namespace

namespace {

// gn_submit_xtnd's body; each step asks for `reservation` when one is given.
int submitFile(const char* file, JobManagement** jm, Job** job, const char* notify_program,
               const char* notify_address, int version, GnError** error, const char* reservation) {
    // Comes before the first check, so a message left pending by an earlier call is not taken for
    // one of this call.
    ApiError::clearPending();
    // Cleared before the checks, so a failing return leaves null in whichever of the two places
    // was given.
    if (jm) *jm = nullptr;
    if (job) *job = nullptr;
    // The messages gather here and join the caller's chain at the end.
    GnError* chain = nullptr;
    GnError** holder = error ? &chain : nullptr;
    auto done = [&](int rc) {
        if (error && chain) *error = *error ? (*error)->append(chain) : chain;
        return rc;
    };
    if (!file || !*file) return done(ApiError::fail(holder, GN_SUBMIT_BAD_ARGUMENT, "No job command file was given"));
    if (!jm || !job)
        return done(ApiError::fail(holder, GN_SUBMIT_BAD_ARGUMENT, "No place for the submitted job was given"));
    if (version != GN_SUBMIT_JOB_VERSION)
        return done(ApiError::fail(holder, GN_SUBMIT_BAD_ARGUMENT,
                                   "The job form " + string(version) + " is not supported (the form is " +
                                       string(GN_SUBMIT_JOB_VERSION) + ")"));
    ApiProcess::create(1);
    GnCluster* cluster = GnConfig::this_cluster;
    if (!GnNetProcess::theConfig || !cluster)
        return done(ApiError::fail(holder, GN_SUBMIT_NO_CONFIG, "The configuration could not be read"));

    JobCommandFile::Defaults defaults;
    defaults.cwd = currentDirectory();
    defaults.default_class = cluster->default_class;
    // A class's limits come from its stanza, else from the "default" class stanza.
    defaults.class_limits = [](const std::string& name, JobCommandFile::ClassLimits& out) {
        // The stanza comes with a reference that is given back below. limitsOf runs before that,
        // and out holds values of its own; after the release cls is only compared with null, not
        // followed.
        GnConfig* stanza = GnConfig::get_stanza(string(name), GN_STANZA_CLASS);
        const GnClass* cls = dynamic_cast<const GnClass*>(stanza);
        if (cls) out = JobCommandFile::limitsOf(*cls);
        if (stanza) stanza->rel_ref(__PRETTY_FUNCTION__);
        return cls != nullptr;
    };
    // The environment keyword copies from the environment the submission runs in, as it is now.
    for (char** e = environ; e && *e; ++e) defaults.environment.emplace_back(*e);
    if (defaults.cwd.empty())
        return done(ApiError::fail(holder, GN_SUBMIT_FILE_REFUSED, "The current directory cannot be found"));
    Job* j = JobCommandFile::read(string(file), defaults, holder);
    // The reader has already put its errors in the holder, so only the code is added here.
    if (!j) return done(GN_SUBMIT_FILE_REFUSED);

    string why;
    int rc = 0;
    if (!fillOwner(*j, why) || !carryClusterOption(*j, why)) {
        rc = ApiError::fail(holder, GN_SUBMIT_FILE_REFUSED, "The job is not submitted: " + why);
    } else {
        if (ApiProcess* p = ApiProcess::theApiProcess) j->submitHost = p->localHostName();
        j->notify_program = notify_program ? notify_program : "";
        j->notify_address = notify_address ? notify_address : "";
        // Replaces whatever reservation the step had; without one the steps are left as they were
        // read.
        if (reservation) {
            UiLink<JobStep>* c = nullptr;
            for (JobStep* st = j->steps().getFirstJobStep(c); st; st = j->steps().getNextJobStep(c))
                static_cast<Step*>(st)->requested_reservation_id = reservation;
        }
        rc = gn_deliver_job(j, nullptr, holder);
    }
    // JobManagement takes its own reference here, before the reader's is dropped below. The job
    // pointer handed out carries none, so it is good only as long as the JobManagement object
    // keeps the job.
    if (rc == 0) {
        *jm = new JobManagement(j);
        *job = j;
    }
    // Drops the reader's reference on success and failure alike; after a failure no JobManagement
    // was made to keep the job.
    j->rel_ref(__PRETTY_FUNCTION__);
    return done(rc);
}

}  // namespace

int gn_submit_xtnd(const char* file, JobManagement** jm, Job** job, const char* notify_program,
                   const char* notify_address, int version, const char*, GnError** error, int) {
    return submitFile(file, jm, job, notify_program, notify_address, version, error, nullptr);
}

int gn_submit_for_reservation(const char* file, JobManagement** jm, Job** job, GnError** error) {
    return submitFile(file, jm, job, nullptr, nullptr, GN_SUBMIT_JOB_VERSION, error, "MAKERES");
}

int submitReservationJob(const char* file, GnError** holder, string& first_step) {
    JobManagement* jm = nullptr;
    Job* job = nullptr;
    const int submitted = gn_submit_for_reservation(file, &jm, &job, holder);
    if (submitted != 0) return submitted;
    // Both texts are built before jm is deleted, because the job goes with it. Host "c1" and
    // number 42 give "c1.42", and the first step is "c1.42.0".
    const string job_id = job->scheddHost + "." + string(job->number);
    first_step = job_id + ".0";
    delete jm;
    ApiError::fail(holder, 0, "The job \"" + job_id + "\" has been submitted");
    return 0;
}

char* write_stdin() {
    const char* tmp = std::getenv("TMPDIR");
    std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/gnsubmit_stdin.XXXXXX";
    // mkstemp writes the final name over the X characters in place, so name is the real path from
    // here on, for the unlink and the result.
    const int fd = mkstemp(name.data());
    if (fd < 0) return nullptr;
    bool ok = fchmod(fd, S_IRUSR | S_IWUSR) == 0;
    ok = ok && gn_read_blocks(STDIN_FILENO, SIZE_MAX, [fd](const char* b, size_t n) {
                   // write may take fewer bytes than asked, so the loop goes on from off. An
                   // interrupted call is tried again; any other error, or a write of nothing,
                   // stops the copy.
                   for (size_t off = 0; off < n;) {
                       const ssize_t w = ::write(fd, b + off, n - off);
                       if (w < 0 && errno == EINTR) continue;
                       if (w <= 0) return false;
                       off += static_cast<size_t>(w);
                   }
                   return true;
               }) == 0;
    // close stands first so that it runs even when the copy failed. Its result counts too, since
    // some file systems report a failed write only at close.
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ::unlink(name.c_str());
        return nullptr;
    }
    return strdupx(name.c_str());
}

int rm_temp_file(const char* name) { return name && ::unlink(name) == 0 ? 0 : -1; }
