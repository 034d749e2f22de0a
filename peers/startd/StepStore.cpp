/*
 * Keeps the data of each step as small files in a directory of its own, reached through directory
 * descriptors rather than paths. open must succeed before create, steps, openStep or remove can do
 * anything, since they work from fd_; the static file functions need only the descriptor of a step
 * directory. A record passes through one routing function for both writing and reading, which
 * keeps the two forms in step. The run and end files are short decimal text, checked strictly when
 * read. Most failures come back as false with a reason for the log.
 */
#include "peers/startd/StepStore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "peers/common/StepUsage.h"
#include "stream/GnStream.h"
#include "util/Vector.h"

namespace {

constexpr int kMagic = 0x474e5352;  // "GNSR"
// Version 3 adds the step's class after the groups, version 4 its torus partition after the
// class; a record of an earlier version is read without them.
constexpr int kVersion = 4;
// Fields carry no tags, so their order is the format. A new field goes at the end of routeRecord
// behind its own version test, or older records would be read out of place.
constexpr int kVersionWithClass = 3;
constexpr int kVersionWithoutClass = 2;
// A record is one start and the vectors built from it: its size is bounded by the start's.
constexpr size_t kMaxRecord = 64u << 20;
// The most entries of a list in a record, as a start may carry them (and the groups of a user).
constexpr int kMaxList = 65536;

// Reads errno, so it has to be called before any cleanup that could change it.
string systemError(const char* what, const std::string& name) {
    return string(what) + " " + name.c_str() + ": " + std::strerror(errno);
}

// Serves both directions: when writing, n is the list's own size and the list is left alone; when
// reading, n comes from the bytes and the list is resized to it. The count is checked before the
// resize, so a damaged one cannot ask for a huge allocation: 65536 entries pass, 65537 do not.
bool routeList(GnStream& s, std::vector<string>& list) {
    int n = static_cast<int>(list.size());
    if (!s.route(n) || n < 0 || n > kMaxList) return false;
    if (list.size() != static_cast<size_t>(n)) list.assign(static_cast<size_t>(n), string());
    for (string& v : list)
        if (!s.route(v)) return false;
    return true;
}

bool routeIds(GnStream& s, std::vector<uint32_t>& ids) {
    int n = static_cast<int>(ids.size());
    if (!s.route(n) || n < 0 || n > kMaxList) return false;
    if (ids.size() != static_cast<size_t>(n)) ids.assign(static_cast<size_t>(n), 0);
    for (uint32_t& v : ids) {
        unsigned u = v;
        if (!s.route(u)) return false;
        v = u;
    }
    return true;
}

bool routeLimits(GnStream& s, std::vector<StepStart::Limit>& limits) {
    int n = static_cast<int>(limits.size());
    if (!s.route(n) || n < 0 || n > kMaxList) return false;
    if (limits.size() != static_cast<size_t>(n)) limits.assign(static_cast<size_t>(n), StepStart::Limit());
    for (StepStart::Limit& l : limits)
        if (!s.route(l.resource) || !s.route(l.hard) || !s.route(l.soft)) return false;
    return true;
}

// Every field in file order, in the stream's direction, as the version has them.
bool routeRecord(GnStream& s, StepRecord& r, int version) {
    StepStart& t = r.start;
    // The ids are routed through unsigned copies and stored back afterwards, which changes nothing
    // when writing. The chain below stops at the first field that fails, so a failed read leaves
    // the record partly filled. A version 2 record ends after the groups, and version 3 adds only
    // job_class.
    unsigned uid = r.uid, gid = r.gid;
    bool ok = s.route(r.machine) && s.route(t.step_id) && s.route(t.dispatch_time) && s.route(t.schedd_host) &&
              s.route(t.owner) && s.route(t.group) && s.route(t.program) && routeList(s, t.args) &&
              routeList(s, t.env) && s.route(t.iwd) && s.route(t.input) && s.route(t.output) && s.route(t.error) &&
              s.route(t.hard_limit) && s.route(t.soft_limit) && s.route(t.instances) && s.route(t.command_file) &&
              routeLimits(s, t.limits) && s.route(t.shell) && s.route(r.started_ms) && s.route(r.program) &&
              routeList(s, r.argv) && routeList(s, r.envp) && s.route(r.command_dir) && s.route(r.script_shell) &&
              s.route(r.as_root) && s.route(uid) && s.route(gid) && routeIds(s, r.groups) &&
              (version < kVersionWithClass || s.route(t.job_class)) &&
              (version < kVersion || s.route(t.mh_partition));
    r.uid = uid;
    r.gid = gid;
    return ok;
}

// The one number of a text file "<number>\n", or of "<number> <number>\n".
bool numbersOf(const std::string& text, long* first, long* second) {
    const char* p = text.c_str();
    char* end = nullptr;
    // strtol reports overflow through errno alone and does not clear it on success, so it is reset
    // first.
    errno = 0;
    *first = std::strtol(p, &end, 10);
    if (end == p || errno) return false;
    if (second) {
        if (*end != ' ') return false;
        p = end + 1;
        *second = std::strtol(p, &end, 10);
        if (end == p || errno) return false;
    }
    // Nothing may follow the line end. For "12 34\n" with second given, the first number stops at
    // the blank, the second at the line end, and the text is accepted; without second the blank
    // makes it fail.
    return *end == '\n' && end[1] == '\0';
}

// Accepts the prefix and exactly 16 hex digits: "step.00000000000000ff" passes, "step.ff" does
// not. Since a slash or ".." cannot pass, openStep and remove stay inside the store.
bool stepName(const char* name) {
    const size_t prefix = std::strlen(StepStore::kStepPrefix);
    if (std::strncmp(name, StepStore::kStepPrefix, prefix) != 0 || std::strlen(name) != prefix + 16) return false;
    for (const char* p = name + prefix; *p; ++p)
        if (!std::isxdigit(static_cast<unsigned char>(*p))) return false;
    return true;
}

}  // namespace

std::vector<char> StepRecord::encode() const {
    GnStream out(nullptr, false);
    int magic = kMagic, version = kVersion;
    // Routing takes references it may write to, so a const record has to be routed through a copy.
    StepRecord copy = *this;
    if (!out.route(magic) || !out.route(version) || !routeRecord(out, copy, version) || !out.endofrecord(TRUE))
        return {};
    return out.output();
}

bool StepRecord::decode(const std::vector<char>& bytes, string& why) {
    datum d;
    d.data = const_cast<char*>(bytes.data());
    d.len = static_cast<int>(bytes.size());
    GnStream in(&d, true);
    // d only borrowed the bytes of the caller's vector, so it lets go of them here.
    d.data = nullptr;
    int magic = 0, version = 0;
    if (!in.route(magic) || magic != kMagic || !in.route(version) ||
        version < kVersionWithoutClass || version > kVersion) {
        why = "not a step record of this format";
        return false;
    }
    // A record that reads well is still refused without at least one instance and a program in
    // argv[0].
    if (!routeRecord(in, *this, version) || start.instances < 1 || argv.empty()) {
        why = "the step record does not decode";
        return false;
    }
    return true;
}

// A store that was not kept is emptied first, because rmdir takes only an empty directory. The
// descriptor is closed last, as steps and remove both work through it.
StepStore::~StepStore() {
    if (fd_ < 0) return;
    if (!kept_) {
        for (const string& name : steps()) remove(name);
        ::rmdir(path_.c_str());
    }
    ::close(fd_);
}

bool StepStore::open(const string& path, string& why) {
    if (!openStore(path, why)) {
        // The reason is kept so that a later create can give it again, as the daemon may go on
        // without a store.
        error_ = why;
        return false;
    }
    return true;
}

bool StepStore::openStore(const string& path, string& why) {
    std::string dir = path.c_str();
    // Set before anything is opened, so kept() tells which kind of store was asked for even when
    // opening it fails.
    kept_ = !dir.empty();
    if (!kept_) {
        const char* tmp = std::getenv("TMPDIR");
        dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/gantrel-steps.XXXXXX";
        // mkdtemp replaces the X's in dir itself, so dir holds the real name from here on. For a
        // given path, a directory that already exists is accepted instead, since a restarted
        // daemon has to find the one it left.
        if (!::mkdtemp(dir.data())) {
            why = systemError("cannot make a step directory", dir);
            return false;
        }
    } else if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        why = systemError("cannot make the step directory", dir);
        return false;
    }
    // The owner and mode are checked on the open descriptor, so the directory checked is the one
    // used later, even if the path is renamed meanwhile. O_NOFOLLOW refuses a link as the last
    // part of the path.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        why = systemError("cannot open the step directory", dir);
        if (fd >= 0) ::close(fd);
        return false;
    }
    // Any permission bit for group or others is enough to refuse: 0700 passes, 0750 does not.
    if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        why = "the step directory " + string(dir.c_str()) + " is not the daemon's own (owner " + string(int(st.st_uid)) +
              ", mode " + string(int(st.st_mode & 0777)) + ")";
        ::close(fd);
        return false;
    }
    // The members are set only after every check, so isOpen stays false after a failure.
    fd_ = fd;
    path_ = dir.c_str();
    return true;
}

bool StepStore::create(string& name, int& dir, string& why) {
    if (fd_ < 0) {
        why = error_.empty() ? string("the step directory is not open") : error_;
        return false;
    }
    // Only a name already taken leads to another try; any other error ends the call at once. On
    // success the caller owns the descriptor in dir and has to close it.
    for (int attempt = 0; attempt < 8; ++attempt) {
        uint64_t token = 0;
        if (::getrandom(&token, sizeof token, 0) != static_cast<ssize_t>(sizeof token)) {
            why = systemError("no random name for a step", path_.str());
            return false;
        }
        char text[40];
        // Padding to 16 digits makes every name one that stepName accepts: a token of 255 gives
        // "step.00000000000000ff". Without it steps() would miss directories with small tokens.
        std::snprintf(text, sizeof text, "%s%016llx", kStepPrefix, static_cast<unsigned long long>(token));
        if (::mkdirat(fd_, text, 0700) != 0) {
            if (errno == EEXIST) continue;
            why = systemError("cannot make the step's directory in", path_.str());
            return false;
        }
        dir = ::openat(fd_, text, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dir < 0) {
            // The reason is built before the directory is removed again, because that call may
            // change errno.
            why = systemError("cannot open the step's directory", text);
            ::unlinkat(fd_, text, AT_REMOVEDIR);
            return false;
        }
        name = text;
        return true;
    }
    why = "no free name for a step's directory";
    return false;
}

std::vector<string> StepStore::steps() const {
    std::vector<string> names;
    if (fd_ < 0) return names;
    // closedir closes the descriptor it was given, so a duplicate is used and fd_ stays open. The
    // duplicate shares its read position with fd_, which is why the directory is rewound: a second
    // call would otherwise start at the end and find nothing.
    const int fd = ::dup(fd_);
    DIR* d = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!d) {
        if (fd >= 0) ::close(fd);
        return names;
    }
    ::rewinddir(d);
    while (dirent* e = ::readdir(d))
        if (stepName(e->d_name)) names.push_back(string(e->d_name));
    ::closedir(d);
    return names;
}

// The caller closes the descriptor. A name not of the store's form gives -1 without touching the
// disk.
int StepStore::openStep(const string& name) const {
    if (fd_ < 0 || !stepName(name.c_str())) return -1;
    return ::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

void StepStore::remove(const string& name) const {
    const int dir = openStep(name);
    if (dir < 0) return;
    const int fd = ::dup(dir);
    if (DIR* d = fd >= 0 ? ::fdopendir(fd) : nullptr) {
        // The names are gathered before anything is deleted, so the directory does not change
        // while it is being read. Only plain entries are unlinked; a subdirectory would stay and
        // keep the step's directory from being removed. Failures are not reported.
        std::vector<std::string> files;
        while (dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) files.push_back(e->d_name);
        ::closedir(d);
        for (const std::string& f : files) ::unlinkat(dir, f.c_str(), 0);
    } else if (fd >= 0) {
        ::close(fd);
    }
    ::close(dir);
    ::unlinkat(fd_, name.c_str(), AT_REMOVEDIR);
}

bool StepStore::writeFile(int dir, const std::string& name, const std::string& bytes, string& why) {
    // The temporary file lies in the same directory because a rename cannot cross file systems.
    // One left by a writer that was killed is removed first, or O_EXCL would refuse to create it.
    const std::string tmp = name + ".tmp";
    ::unlinkat(dir, tmp.c_str(), 0);
    const int fd = ::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        why = systemError("cannot create", tmp);
        return false;
    }
    bool ok = true;
    size_t done = 0;
    // A write may take only part of the bytes: if 60 of 100 go out, the next turn sends the
    // remaining 40. An interrupted call is repeated, and a write of nothing counts as a failure.
    while (ok && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    if (!ok) why = systemError("cannot write", tmp);
    // close can report a write error that came late, so it is checked before the rename. An
    // earlier reason is not overwritten.
    if (::close(fd) != 0 && ok) {
        ok = false;
        why = systemError("cannot write", tmp);
    }
    // The rename replaces an older file of that name in one step, so readers get the old content
    // or the new, not a mixture.
    if (ok && ::renameat(dir, tmp.c_str(), dir, name.c_str()) != 0) {
        ok = false;
        why = systemError("cannot rename", tmp);
    }
    if (!ok) ::unlinkat(dir, tmp.c_str(), 0);
    return ok;
}

bool StepStore::readFile(int dir, const std::string& name, std::string& bytes, size_t max, string& why) {
    const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        why = systemError("cannot open", name);
        return false;
    }
    struct stat st {};
    // The size is compared with max before any memory is taken for it.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > max) {
        why = string("cannot read ") + name.c_str() + ": not a file of its size";
        ::close(fd);
        return false;
    }
    bytes.assign(static_cast<size_t>(st.st_size), '\0');
    bool ok = true;
    size_t done = 0;
    // Exactly the size measured above is read. A file that has shrunk since gives a read of 0 and
    // fails; bytes added since are left out.
    while (ok && done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    if (!ok) why = systemError("cannot read", name);
    ::close(fd);
    return ok;
}

bool StepStore::writeRecord(int dir, const StepRecord& record, string& why) {
    const std::vector<char> bytes = record.encode();
    if (bytes.empty()) {
        why = "the step record does not encode";
        return false;
    }
    // The file gets its final name only when complete, so a "step" file that exists holds a whole
    // record.
    return writeFile(dir, "step", std::string(bytes.begin(), bytes.end()), why);
}

bool StepStore::readRecord(int dir, StepRecord& record, string& why) {
    std::string bytes;
    if (!readFile(dir, "step", bytes, kMaxRecord, why)) return false;
    return record.decode(std::vector<char>(bytes.begin(), bytes.end()), why);
}

bool StepStore::readRun(int dir, int index, int& keeper, int& program) {
    std::string text;
    string why;
    long k = 0, p = 0;
    // Both pids have to be positive, because kill takes 0 or a negative number as a process group;
    // the upper bound keeps them within an int. The caller's values change only when the whole
    // text is accepted.
    if (!readFile(dir, runName(index), text, 64, why) || !numbersOf(text, &k, &p) || k <= 0 || p <= 0 ||
        k > 0x3fffffff || p > 0x3fffffff)
        return false;
    keeper = static_cast<int>(k);
    program = static_cast<int>(p);
    return true;
}

namespace {

void appendUsageLine(std::string& text, const rusage64& usage) {
    // values() hands over a vector that the caller has to delete, hence the unique_ptr.
    const std::unique_ptr<Vector<int64_t>> values(usage.values());
    for (int i = 0; i < values->size(); ++i) text += (i ? " " : "") + std::to_string((*values)[i]);
    text += "\n";
}

// One usage line (its line end included): exactly the block's values, each a decimal that fits
// its word, of a usage a process could have.
bool parseUsageLine(const std::string& line, rusage64& got) {
    // The line end must be there and be the only one, so two lines passed together are refused.
    if (line.empty() || line.back() != '\n' || line.find('\n') != line.size() - 1) return false;
    Vector<int64_t> values(0, rusage64::FIELDS);
    const char* p = line.c_str();
    for (int i = 0; i < rusage64::FIELDS; ++i) {
        if (i > 0 && *p++ != ' ') return false;
        // strtoll would skip blanks and take a sign, so "+5", "-5" or a doubled blank has to be
        // stopped here by asking for a digit.
        if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
        char* end = nullptr;
        errno = 0;
        const long long n = std::strtoll(p, &end, 10);
        if (errno) return false;
        values.insert(n);
        p = end;
    }
    // A line with one value too few fails above at the missing blank, one with a value too many
    // fails here because a blank stands where the line end should be.
    return *p == '\n' && got.from(values) && plausibleUsage(got);
}

}  // namespace

std::string StepStore::endText(int wait_status, const rusage64& usage, const rusage64& starter) {
    std::string text = std::to_string(wait_status) + "\n";
    appendUsageLine(text, usage);
    appendUsageLine(text, starter);
    return text;
}

bool StepStore::parseEnd(const std::string& text, int& wait_status, rusage64& usage, rusage64* starter) {
    // For "256\n", the status of a program that exited with code 1, first is 3 and the text ends
    // right after it, so both usages stay as constructed. With more text, the second line is the
    // program's usage and the rest must be exactly one more line.
    const size_t first = text.find('\n');
    long v = 0;
    if (first == std::string::npos || !numbersOf(text.substr(0, first + 1), &v, nullptr) || v < 0 || v > 0xffff)
        return false;
    rusage64 got, got_starter;
    if (first + 1 < text.size()) {
        // The program's usage line, then (from keepers that keep it) the keeper's own.
        const size_t second = text.find('\n', first + 1);
        if (second == std::string::npos || !parseUsageLine(text.substr(first + 1, second - first), got)) return false;
        if (second + 1 < text.size() && !parseUsageLine(text.substr(second + 1), got_starter)) return false;
    }
    // The results are handed out only after everything parsed, so a false return leaves the
    // caller's values as they were.
    wait_status = static_cast<int>(v);
    usage = got;
    if (starter) *starter = got_starter;
    return true;
}

bool StepStore::readEnd(int dir, int index, int& wait_status, rusage64* usage, rusage64* starter) {
    std::string text;
    string why;
    int status = 0;
    rusage64 used, own;
    // The limit leaves room for the longest text: a status line of 6 bytes and 36 values of up to
    // 19 digits with a separator each make 726 bytes.
    if (!readFile(dir, endName(index), text, 1024, why) || !parseEnd(text, status, used, &own)) return false;
    wait_status = status;
    if (usage) *usage = used;
    if (starter) *starter = own;
    return true;
}
