#include "peers/schedd/JobSpool.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <utility>

#include "job/Job.h"
#include "job/Step.h"
#include "log/dprintf.h"
#include "stream/GnStream.h"

namespace {

constexpr int kMagic = 0x474e534a;  // "GNSJ"
// Version 2 adds each step's dispatch progress; version 1 files still load.
constexpr int kVersion = 2;
// A spool file is one record; nothing larger is read.
constexpr off_t kMaxFile = NetStream::kDefaultMaxRecord;

string systemError(const char* what, const std::string& name) {
    return string(what) + " " + name.c_str() + ": " + std::strerror(errno);
}

// The decimal number (of at most `digits` digits) that follows `prefix` in `name`, or 0 when the
// name is not the prefix and such a number.
uint64_t numberAfter(const std::string& name, const char* prefix, size_t digits) {
    const size_t n = std::strlen(prefix);
    if (name.compare(0, n, prefix) != 0 || name.size() == n || name.size() > n + digits) return 0;
    uint64_t v = 0;
    for (size_t i = n; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return 0;
        v = v * 10 + static_cast<uint64_t>(name[i] - '0');
    }
    return v;
}

// The job number of a job file name, or 0 when the name is no job file's.
int jobNumberOf(const std::string& name) { return static_cast<int>(numberAfter(name, "job.", 9)); }

// The number of a spare's name ("spare.<n>"), or 0 when the name is no spare's.
uint64_t spareSerialOf(const std::string& name) { return numberAfter(name, "spare.", 18); }

// The job number a file of the spool names: a job file, set aside (".bad") or unfinished
// (".tmp"); 0 for any other name.
int namedJobNumber(const std::string& name) {
    for (const char* tail : {".bad", ".tmp"}) {
        const size_t n = std::strlen(tail);
        if (name.size() > n && name.compare(name.size() - n, n, tail) == 0)
            return jobNumberOf(name.substr(0, name.size() - n));
    }
    return jobNumberOf(name);
}

// The number a counter file holds ("<number>\n", 1 to 999999999); 0 when it holds none.
int counterValue(const std::vector<char>& bytes) {
    std::string text(bytes.begin(), bytes.end());
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || (*end != '\n' && *end != '\0') || v < 1 || v > 999999999) return 0;
    return static_cast<int>(v);
}

bool endsWith(const std::string& s, const char* tail) {
    size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// The job number and step index of a step identifier "<host>.<number>.<index>"; false when
// it has not that form.
bool parseStepId(const string& id, int& number, int& index) {
    const std::string& s = id.str();
    size_t last = s.rfind('.');
    if (last == std::string::npos || last == 0) return false;
    size_t prev = s.rfind('.', last - 1);
    if (prev == std::string::npos) return false;
    char* end = nullptr;
    long n = std::strtol(s.c_str() + prev + 1, &end, 10);
    if (end != s.c_str() + last || n <= 0 || n > 999999999) return false;
    long i = std::strtol(s.c_str() + last + 1, &end, 10);
    if (*end || i < 0 || end == s.c_str() + last + 1) return false;
    number = static_cast<int>(n);
    index = static_cast<int>(i);
    return true;
}

}  // namespace

const GN_Specification JobSpool::kStepFields[] = {
    SPEC_STEP_STATE,           SPEC_STEP_PREVIOUS_STATE,    SPEC_STEP_STATE_TIME,      SPEC_STEP_DISPATCH_TIME,
    SPEC_STEP_HOST_LIST,       SPEC_STEP_COMPLETION_CODE,   SPEC_STEP_COMPLETION_DATE, SPEC_STEP_FLAGS,
    SPEC_STEP_USER_HOLD_START, SPEC_STEP_SYSTEM_HOLD_START, SPEC_STEP_HOLD_TIME,       SPEC_STEP_PRIO,
    SPEC_STEP_MESSAGES,
};
const int JobSpool::kStepFieldCount = static_cast<int>(sizeof kStepFields / sizeof kStepFields[0]);

JobSpool::JobSpool(const string& directory) : dir_(directory) {}

JobSpool::~JobSpool() {
    if (dirfd_ >= 0) ::close(dirfd_);
}

bool JobSpool::open(string& error) {
    if (dirfd_ >= 0) return true;
    if (::mkdir(dir_.c_str(), 0700) != 0 && errno != EEXIST) {
        error = systemError("cannot make the spool directory", dir_.str());
        return false;
    }
    dirfd_ = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd_ < 0) {
        error = systemError("cannot open the spool directory", dir_.str());
        return false;
    }
    return true;
}

std::string JobSpool::jobFileName(int number) { return "job." + std::to_string(number); }

std::vector<Step*> JobSpool::stepsOf(Job& job) {
    std::vector<Step*> out;
    UiLink<JobStep>* cursor = nullptr;
    for (JobStep* js = job.steps().getFirstJobStep(cursor); js; js = job.steps().getNextJobStep(cursor))
        if (Step* s = dynamic_cast<Step*>(js)) out.push_back(s);
    return out;
}

std::vector<char> JobSpool::encodeJob(Job& job, const ProgressMap* progress) {
    GnStream out(nullptr, false);
    int magic = kMagic, version = kVersion;
    std::vector<Step*> steps = stepsOf(job);
    int count = static_cast<int>(steps.size());
    bool ok = out.route(magic) && out.route(version) && job.route(out) && out.route(count);
    for (Step* s : steps)
        for (int i = 0; ok && i < kStepFieldCount; ++i) ok = s->route_variable(out, kStepFields[i]);
    for (Step* s : steps) {
        auto it = progress ? progress->find(s->id().str()) : ProgressMap::const_iterator();
        int has = progress && it != progress->end() ? 1 : 0;
        ok = ok && out.route(has);
        if (ok && has) {
            StepProgress copy = it->second;
            ok = copy.route(out) != 0;
        }
    }
    if (!ok || !out.endofrecord(TRUE)) return {};
    return out.output();
}

Job* JobSpool::decodeJob(const std::vector<char>& bytes, string& error, ProgressMap* progress) {
    datum d;
    d.data = const_cast<char*>(bytes.data());
    d.len = static_cast<int>(bytes.size());
    GnStream in(&d, true);
    d.data = nullptr;
    int magic = 0, version = 0;
    if (!in.route(magic) || magic != kMagic || !in.route(version) || version < 1 || version > kVersion) {
        error = "not a spool file of this format";
        return nullptr;
    }
    Job* job = Job::allocate();
    job->get_ref(__PRETTY_FUNCTION__);
    Element* e = job;
    int count = -1;
    bool ok = Element::route_decode(in, e) && in.route(count);
    std::vector<Step*> steps = stepsOf(*job);
    ok = ok && count == static_cast<int>(steps.size());
    for (size_t s = 0; ok && s < steps.size(); ++s)
        for (int i = 0; ok && i < kStepFieldCount; ++i) {
            int id = 0;
            Element* value = nullptr;
            ok = in.route(id) && id == kStepFields[i] && Element::route_decode(in, value);
            // The step takes the value and disposes of it; 0 when it does not fit the field.
            if (ok) ok = steps[s]->insert(id, value) != 0;
        }
    ProgressMap read;
    for (size_t s = 0; ok && version >= 2 && s < steps.size(); ++s) {
        int has = 0;
        ok = in.route(has) && (has == 0 || has == 1);
        StepProgress p;
        if (ok && has) ok = p.route(in) != 0;
        if (ok && has) read[steps[s]->id().str()] = p;
    }
    if (!ok) {
        error = "the job does not decode";
        job->rel_ref(__PRETTY_FUNCTION__);
        return nullptr;
    }
    if (progress)
        for (auto& entry : read) (*progress)[entry.first] = entry.second;
    return job;
}

struct JobSpool::FileWrite {
    FileWrite(std::string file, const std::vector<char>* content) : name(std::move(file)), bytes(content) {}
    std::string name;
    const std::vector<char>* bytes = nullptr;
    std::string tmp;  // the spare the bytes are written into
    int fd = -1;      // the spare, written and not yet flushed
    string error;     // the reason the file cannot be written
};

int JobSpool::openSpare(const std::string& name) {
    const int fd = ::openat(dirfd_, name.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    // Only a plain file of one link is written again, never another file's contents.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool JobSpool::makeTemporary(FileWrite& file) {
    int fd = -1;
    while (fd < 0 && !spares_.empty()) {
        file.tmp = std::move(spares_.back());
        spares_.pop_back();
        fd = openSpare(file.tmp);
    }
    if (fd < 0) {
        file.tmp = newSpareName();
        // A leftover of that name goes first; unlinking removes a link, never its target.
        if (::unlinkat(dirfd_, file.tmp.c_str(), 0) != 0 && errno != ENOENT) {
            file.error = systemError("cannot remove", file.tmp);
            return false;
        }
        fd = ::openat(dirfd_, file.tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            file.error = systemError("cannot create", fileInSpool(file));
            return false;
        }
    }
    const std::string& tmp = file.tmp;
    bool ok = ::fchmod(fd, 0600) == 0;
    const std::vector<char>& bytes = *file.bytes;
    size_t done = 0;
    while (ok && done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    if (!ok) {
        file.error = systemError("cannot write", fileInSpool(file));
        ::close(fd);
        ::unlinkat(dirfd_, tmp.c_str(), 0);
        return false;
    }
    // The data starts on its way to the disk now, so that the group's flushes, one file after
    // another, wait for writes already made together rather than each starting its own.
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    file.fd = fd;
    return true;
}

void JobSpool::writeGroup(const std::vector<Commit*>& group) {
    for (Commit* c : group) c->errors.assign(c->changes.size(), string());
    if (dirfd_ < 0) {
        for (Commit* c : group)
            for (string& e : c->errors) e = "the spool is not open";
        return;
    }
    // What the group does to each job's file: its last change, and the results of all of them.
    struct JobFile {
        const Change* last = nullptr;
        std::vector<string*> results;
        int write = -1;  // its FileWrite, for a store
    };
    std::map<int, JobFile> jobs;
    std::set<int> taken;
    std::vector<string*> taken_results;
    int next_value = 0, highest_value = 0;
    for (Commit* c : group)
        for (size_t i = 0; i < c->changes.size(); ++i) {
            const Change& change = c->changes[i];
            if (change.taken) {
                taken.insert(change.number);
                taken_results.push_back(&c->errors[i]);
                next_value = std::max(next_value, change.number + 1);
                highest_value = std::max(highest_value, change.number);
                continue;
            }
            JobFile& f = jobs[change.number];
            f.last = &change;
            f.results.push_back(&c->errors[i]);
        }
    const int highest_before = recorded_highest_;
    for (const auto& [number, f] : jobs)
        if (f.last->remove && number > highest_before) highest_value = std::max(highest_value, number);

    // The files, counters first: each made, then each flushed once.
    std::vector<FileWrite> files;
    const std::string next_text = std::to_string(next_value) + "\n";
    const std::string highest_text = std::to_string(highest_value) + "\n";
    const std::vector<char> next_bytes(next_text.begin(), next_text.end());
    const std::vector<char> highest_bytes(highest_text.begin(), highest_text.end());
    int next_file = -1, highest_file = -1;
    if (next_value > recorded_next_) {
        next_file = static_cast<int>(files.size());
        files.emplace_back(NEXT_NUMBER_FILE, &next_bytes);
    }
    if (highest_value > highest_before) {
        highest_file = static_cast<int>(files.size());
        files.emplace_back(HIGHEST_NUMBER_FILE, &highest_bytes);
    }
    for (auto& [number, f] : jobs)
        if (!f.last->remove) {
            f.write = static_cast<int>(files.size());
            files.emplace_back(jobFileName(number), &f.last->bytes);
        }
    for (FileWrite& file : files) makeTemporary(file);
    for (FileWrite& file : files) {
        if (file.fd < 0) continue;
        if (::fsync(file.fd) != 0) file.error = systemError("cannot write", fileInSpool(file));
        if (::close(file.fd) != 0 && file.error.empty()) file.error = systemError("cannot write", fileInSpool(file));
        file.fd = -1;
        if (!file.error.empty()) ::unlinkat(dirfd_, file.tmp.c_str(), 0);
    }

    // Then the renames and removals, counters first, and one flush of the directory.
    bool touched = false;
    std::vector<std::string> retired;
    const size_t spares_before = spares_.size();
    auto install = [&](FileWrite& file) {
        if (!file.error.empty()) return false;
        touched = true;
        return putInPlace(file);
    };
    string taken_error, highest_error;
    if (next_file >= 0) {
        if (install(files[next_file]))
            recorded_next_ = next_value;
        else
            taken_error = files[next_file].error;
    }
    if (highest_file >= 0) {
        if (install(files[highest_file]))
            recorded_highest_ = highest_value;
        else
            highest_error = files[highest_file].error;
    }
    // A number is given only with both of its records on disk.
    if (taken_error.empty() && !taken.empty() && *taken.rbegin() > highest_before) taken_error = highest_error;
    for (auto& [number, f] : jobs) {
        string error;
        if (f.last->remove) {
            // The job's number stays on record once its file is gone.
            const std::string name = jobFileName(number);
            touched = true;
            if (number > highest_before && !highest_error.empty())
                error = highest_error;
            else
                retire(name, retired, error);
        } else if (taken.count(number) && !taken_error.empty()) {
            // A job is kept only under a number on record; its spare goes back unused.
            error = taken_error;
            if (files[f.write].error.empty()) spares_.push_back(files[f.write].tmp);
        } else if (!install(files[f.write])) {
            error = files[f.write].error;
        }
        for (string* r : f.results) *r = error;
    }
    for (string* r : taken_results) *r = taken_error;
    // The renames and removals themselves are on disk once the directory is.
    if (touched && ::fsync(dirfd_) != 0) {
        const string why = systemError("cannot flush the spool directory", dir_.str());
        for (Commit* c : group)
            for (string& e : c->errors)
                if (e.empty()) e = why;
        // What the group made spares may still be in the files' places on disk: none is used.
        if (spares_.size() > spares_before) spares_.resize(spares_before);
        return;
    }
    // The files that went are spares on disk now: what they held is dropped.
    for (const std::string& spare : retired) {
        const int fd = openSpare(spare);
        if (fd >= 0) ::close(fd);
    }
}

std::string JobSpool::fileInSpool(const FileWrite& file) const {
    // The file the change is for, not the spare it goes through: what a submitter is told.
    return file.name + " in " + dir_.str();
}

std::string JobSpool::newSpareName() { return "spare." + std::to_string(++spare_serial_); }

bool JobSpool::putInPlace(FileWrite& file) {
    // A plain file that is there changes places with the spare, whose inode then holds the old
    // contents and is a spare itself; a new file is the spare renamed. Anything else in the
    // file's place is renamed over, as where files cannot change places.
    struct stat st {};
    const bool there = ::fstatat(dirfd_, file.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (there && S_ISREG(st.st_mode) &&
        ::renameat2(dirfd_, file.tmp.c_str(), dirfd_, file.name.c_str(), RENAME_EXCHANGE) == 0) {
        spares_.push_back(file.tmp);
        return true;
    }
    if (::renameat(dirfd_, file.tmp.c_str(), dirfd_, file.name.c_str()) == 0) return true;
    file.error = systemError("cannot rename", file.tmp + " to " + file.name);
    ::unlinkat(dirfd_, file.tmp.c_str(), 0);
    return false;
}

bool JobSpool::retire(const std::string& name, std::vector<std::string>& retired, string& error) {
    struct stat st {};
    if (::fstatat(dirfd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return true;
        error = systemError("cannot remove", name);
        return false;
    }
    if (S_ISREG(st.st_mode) && st.st_nlink == 1) {
        const std::string spare = newSpareName();
        if (::renameat(dirfd_, name.c_str(), dirfd_, spare.c_str()) == 0) {
            spares_.push_back(spare);
            retired.push_back(spare);
            return true;
        }
    }
    if (::unlinkat(dirfd_, name.c_str(), 0) == 0 || errno == ENOENT) return true;
    error = systemError("cannot remove", name);
    return false;
}

void JobSpool::enter(Commit& commit) {
    std::lock_guard<std::mutex> g(group_lock_);
    commit.ticket = ++entered_;
    pending_.push_back(&commit);
}

void JobSpool::finish(Commit& commit) { finishUpTo(commit.ticket); }

void JobSpool::drain() {
    uint64_t last = 0;
    {
        std::lock_guard<std::mutex> g(group_lock_);
        last = entered_;
    }
    finishUpTo(last);
}

void JobSpool::finishUpTo(uint64_t ticket) {
    std::unique_lock<std::mutex> g(group_lock_);
    while (finished_ < ticket) {
        if (writing_) {
            group_written_.wait(g);
            continue;
        }
        // Every commit not finished waits in pending_: they are the group.
        std::vector<Commit*> group;
        group.swap(pending_);
        writing_ = true;
        g.unlock();
        writeGroup(group);
        for (Commit* c : group)
            if (c->then) c->then(*c);
        g.lock();
        finished_ = group.back()->ticket;
        writing_ = false;
        group_written_.notify_all();
    }
}

bool JobSpool::readFile(const std::string& name, std::vector<char>& bytes, string& error) {
    int fd = ::openat(dirfd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = errno == ELOOP ? string("it is a symbolic link") : systemError("cannot open", name);
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    if (!ok || !S_ISREG(st.st_mode) || st.st_size > kMaxFile) {
        error = !ok ? systemError("cannot stat", name)
                    : string(S_ISREG(st.st_mode) ? "it is too large" : "it is not a file");
        ::close(fd);
        return false;
    }
    bytes.assign(static_cast<size_t>(st.st_size), 0);
    size_t done = 0;
    while (ok && done < bytes.size()) {
        ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    if (!ok) error = systemError("cannot read", name);
    ::close(fd);
    return ok;
}

void JobSpool::setAside(const std::string& name, const string& why) {
    std::string bad = name + ".bad";
    if (::renameat(dirfd_, name.c_str(), dirfd_, bad.c_str()) == 0) {
        ::fsync(dirfd_);
        dprintfx(D_ALWAYS, "Spool file %s/%s cannot be read (%s); it is set aside as %s.\n", dir_.c_str(), name.c_str(),
                 why.c_str(), bad.c_str());
    } else {
        dprintfx(D_ALWAYS, "Spool file %s/%s cannot be read (%s) and cannot be set aside: %s.\n", dir_.c_str(),
                 name.c_str(), why.c_str(), std::strerror(errno));
    }
}

std::vector<Job*> JobSpool::load(ProgressMap* progress) {
    std::vector<Job*> jobs;
    if (dirfd_ < 0) return jobs;
    std::vector<std::string> names;
    int fd = ::dup(dirfd_);
    DIR* d = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!d) {
        if (fd >= 0) ::close(fd);
        dprintfx(D_ALWAYS, "Cannot list the spool directory %s: %s.\n", dir_.c_str(), std::strerror(errno));
        return jobs;
    }
    ::rewinddir(d);
    while (dirent* e = ::readdir(d)) names.push_back(e->d_name);
    ::closedir(d);

    // Every number a file names has been given (or may have been): the next one lies above
    // them all, whatever the counters say.
    std::vector<std::pair<int, std::string>> files;
    std::vector<std::string> counters;
    int next = 1;
    spares_.clear();
    for (const std::string& name : names) {
        if (int n = namedJobNumber(name)) next = std::max(next, n + 1);
        if (const uint64_t serial = spareSerialOf(name)) {
            spares_.push_back(name);
            spare_serial_ = std::max(spare_serial_, serial);
        } else if (endsWith(name, ".tmp")) {
            dprintfx(D_ALWAYS, "Spool file %s/%s is an unfinished change; it is removed.\n", dir_.c_str(),
                     name.c_str());
            ::unlinkat(dirfd_, name.c_str(), 0);
        } else if (int n = jobNumberOf(name)) {
            files.emplace_back(n, name);
        } else if (name == NEXT_NUMBER_FILE || name == HIGHEST_NUMBER_FILE) {
            counters.push_back(name);
        }
    }
    std::sort(files.begin(), files.end());

    for (const std::string& name : counters) {
        std::vector<char> bytes;
        string why;
        int v = 0;
        if (readFile(name, bytes, why) && (v = counterValue(bytes)) == 0) why = "it holds no job number";
        if (!why.empty()) {
            setAside(name, why);
            continue;
        }
        if (name == NEXT_NUMBER_FILE) {
            recorded_next_ = v;
            next = std::max(next, v);
        } else {
            recorded_highest_ = v;
            next = std::max(next, v < 999999999 ? v + 1 : v);
        }
    }
    // Each number given is in both counters: one missing beside the other, or beside job files,
    // has been lost (the others still hold the numbers).
    if (counters.size() == 1 || (counters.empty() && next > 1))
        for (const char* name : {NEXT_NUMBER_FILE, HIGHEST_NUMBER_FILE})
            if (std::find(counters.begin(), counters.end(), name) == counters.end())
                dprintfx(D_ALWAYS, "Spool file %s/%s is missing; the next job number is taken from the other files.\n",
                         dir_.c_str(), name);

    for (const auto& [number, name] : files) {
        std::vector<char> bytes;
        string why;
        ProgressMap read;
        Job* job = readFile(name, bytes, why) ? decodeJob(bytes, why, &read) : nullptr;
        if (job && job->number != number) {
            why = "it holds job number " + string(job->number);
            job->rel_ref(__PRETTY_FUNCTION__);
            job = nullptr;
        }
        if (!job) {
            setAside(name, why);
            continue;
        }
        jobs.push_back(job);
        if (progress)
            for (auto& entry : read) (*progress)[entry.first] = entry.second;
    }
    next_ = next;
    return jobs;
}

int JobSpool::reserveNumber(string& error) {
    if (next_ >= 999999999) {
        error = "the job numbers are used up";
        return 0;
    }
    return next_++;
}

int JobSpool::takeNumber(string& error) {
    const int n = reserveNumber(error);
    if (n == 0) return 0;
    if (write(prepareNumber(n), error)) return n;
    if (next_ == n + 1) next_ = n;
    return 0;
}

bool JobSpool::storeJob(Job& job, string& error, const ProgressMap* progress) {
    Change change;
    return prepareStore(job, change, error, progress) && write(change, error);
}

bool JobSpool::removeJob(int number, string& error) { return write(prepareRemove(number), error); }

bool JobSpool::prepareStore(Job& job, Change& change, string& error, const ProgressMap* progress) {
    change.number = job.number;
    change.remove = false;
    change.taken = false;
    change.bytes = encodeJob(job, progress);
    if (change.bytes.empty()) {
        error = "the job does not encode";
        return false;
    }
    return true;
}

JobSpool::Change JobSpool::prepareRemove(int number) {
    Change change;
    change.number = number;
    change.remove = true;
    return change;
}

JobSpool::Change JobSpool::prepareNumber(int number) {
    Change change;
    change.number = number;
    change.taken = true;
    return change;
}

bool JobSpool::write(const Change& change, string& error) {
    Commit commit;
    commit.changes.push_back(change);
    enter(commit);
    finish(commit);
    if (commit.errors[0].empty()) return true;
    error = commit.errors[0];
    return false;
}

int JobSpool::store(Step& s) {
    Job* job = s.job();
    string why;
    if (!job) return 0;
    if (storeJob(*job, why)) return 1;
    dprintfx(D_ALWAYS, "Job %s cannot be written to the spool: %s.\n", job->id().c_str(), why.c_str());
    return 0;
}

int JobSpool::fetch(Step& s) {
    int number = 0, index = 0;
    std::vector<char> bytes;
    string why;
    if (!parseStepId(s.id(), number, index) || !readFile(jobFileName(number), bytes, why)) return 0;
    Job* job = decodeJob(bytes, why);
    if (!job) return 0;
    int rc = 0;
    for (Step* kept : stepsOf(*job)) {
        if (kept->id() != s.id()) continue;
        rc = 1;
        for (int i = 0; i < kStepFieldCount; ++i) rc = s.insert(kStepFields[i], kept->fetch(kStepFields[i])) && rc;
        break;
    }
    job->rel_ref(__PRETTY_FUNCTION__);
    return rc;
}
