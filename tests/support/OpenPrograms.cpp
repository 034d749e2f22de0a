#include "support/OpenPrograms.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "support/DaemonChild.h"
#include "support/TempDir.h"

namespace {

// The open tree, made at the first hold and removed with the last. What was put in it, by its
// relative path: empty once there, else why it could not be.
struct Tree {
    std::mutex lock;
    int holds = 0;
    std::unique_ptr<TempDir> dir;
    std::map<std::string, std::string> placed;
    int copies = 0;
};

// Never destroyed: a hold of a static object may outlive any other static.
Tree& tree() {
    static Tree* t = new Tree;
    return *t;
}

// The directory and those above it up to the tree's root, each made open to every user.
std::string openDirs(const std::string& root, const std::string& relative) {
    std::string at = root;
    size_t from = 0;
    for (size_t slash; (slash = relative.find('/', from)) != std::string::npos; from = slash + 1) {
        if (slash == from) continue;
        at += "/" + relative.substr(from, slash - from);
        if (::mkdir(at.c_str(), 0755) != 0 && errno != EEXIST) return "cannot make " + at + ": " + std::strerror(errno);
        if (::chmod(at.c_str(), 0755) != 0) return "cannot open " + at + ": " + std::strerror(errno);
    }
    return std::string();
}

// A copy of the file at `to`, readable and executable by every user.
std::string copyOpen(const std::string& from, const std::string& to) {
    std::error_code ec;
    if (!std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec))
        return "cannot copy " + from + " to " + to + ": " + ec.message();
    if (::chmod(to.c_str(), 0755) != 0) return "cannot open " + to + " to every user: " + std::strerror(errno);
    return std::string();
}

// The file at `to`: the same file when every user may read and run it and it is on the same
// file system (a link costs nothing), else a copy.
std::string putFile(const std::string& from, const struct stat& st, const std::string& to) {
    if ((st.st_mode & (S_IROTH | S_IXOTH)) == (S_IROTH | S_IXOTH) && ::link(from.c_str(), to.c_str()) == 0)
        return std::string();
    return copyOpen(from, to);
}

// Puts `from` at `relative` in the tree (the caller holds the lock): a file, or a directory with
// the programs in it. Why it could not, empty when it is there.
std::string putLocked(Tree& t, const std::string& from, const std::string& relative) {
    auto known = t.placed.find(relative);
    if (known != t.placed.end()) return known->second;
    struct stat st {};
    if (::stat(from.c_str(), &st) != 0) return "nothing at " + from;
    const std::string root = t.dir->path();
    const std::string to = root + "/" + relative;
    std::string why = openDirs(root, relative);
    if (why.empty() && S_ISDIR(st.st_mode)) {
        if (::mkdir(to.c_str(), 0755) != 0 && errno != EEXIST)
            why = "cannot make " + to + ": " + std::strerror(errno);
        else if (::chmod(to.c_str(), 0755) != 0)
            why = "cannot open " + to + ": " + std::strerror(errno);
        std::vector<std::string> names;
        if (DIR* d = why.empty() ? ::opendir(from.c_str()) : nullptr) {
            while (const dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
            ::closedir(d);
        }
        for (const std::string& name : names) {
            struct stat entry {};
            const std::string path = from + "/" + name;
            if (::stat(path.c_str(), &entry) != 0 || !S_ISREG(entry.st_mode) || !(entry.st_mode & S_IXUSR)) continue;
            const std::string under = (relative.empty() || relative.back() == '/' ? relative : relative + "/") + name;
            const std::string failed = putLocked(t, path, under);
            if (why.empty()) why = failed;
        }
    } else if (why.empty()) {
        why = putFile(from, st, to);
    }
    t.placed[relative] = why;
    return why;
}

}  // namespace

OpenPrograms::Hold::Hold() {
    Tree& t = tree();
    std::lock_guard<std::mutex> g(t.lock);
    if (t.holds++ > 0) return;
    t.dir = std::make_unique<TempDir>();
    if (!t.dir->path().empty()) ::chmod(t.dir->path().c_str(), 0755);
}

OpenPrograms::Hold::Hold(const Hold&) : Hold() {}

OpenPrograms::Hold::~Hold() {
    Tree& t = tree();
    std::lock_guard<std::mutex> g(t.lock);
    if (--t.holds > 0) return;
    t.dir.reset();
    t.placed.clear();
}

std::string OpenPrograms::put(const std::string& from, const std::string& relative) {
    Tree& t = tree();
    std::lock_guard<std::mutex> g(t.lock);
    if (!t.dir || t.dir->path().empty()) return from;
    struct stat st {};
    if (::stat(from.c_str(), &st) != 0) return from;
    const std::string why = putLocked(t, from, relative);
    if (!why.empty()) {
        ADD_FAILURE() << "the program " << from << " cannot be put where every user can reach it: " << why;
        return from;
    }
    return t.dir->path() + "/" + relative;
}

std::string OpenPrograms::place(const std::string& relative) {
    return put(DaemonChild::buildDir() + "/" + relative, relative);
}

std::string OpenPrograms::ownCopy(const std::string& relative) {
    Tree& t = tree();
    std::lock_guard<std::mutex> g(t.lock);
    if (!t.dir || t.dir->path().empty()) {
        ADD_FAILURE() << "a copy of " << relative << " of its own needs a PlainUser (an OpenPrograms::Hold)";
        return std::string();
    }
    const std::string dir = t.dir->path() + "/own-" + std::to_string(++t.copies);
    const std::string to = dir + "/" + std::filesystem::path(relative).filename().string();
    std::string why;
    if (::mkdir(dir.c_str(), 0755) != 0 || ::chmod(dir.c_str(), 0755) != 0)
        why = "cannot make " + dir + ": " + std::strerror(errno);
    else
        why = copyOpen(DaemonChild::buildDir() + "/" + relative, to);
    if (!why.empty()) {
        ADD_FAILURE() << why;
        return std::string();
    }
    return to;
}

std::string OpenPrograms::root() {
    Tree& t = tree();
    std::lock_guard<std::mutex> g(t.lock);
    return t.dir ? t.dir->path() : std::string();
}

std::string OpenPrograms::whyUnreachable(uid_t uid, gid_t gid) {
    if (::geteuid() != 0) return std::string();
    const std::string dir = root();
    if (dir.empty()) return "no open tree for the programs (no temporary directory could be made)";
    // The child becomes the user and asks the kernel whether it may enter the tree; its exit
    // status is the errno of the refusal.
    const pid_t pid = ::fork();
    if (pid < 0) return std::string("no child could be made: ") + std::strerror(errno);
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) _exit(255);
        _exit(::access(dir.c_str(), X_OK) == 0 ? 0 : errno & 0xff);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code == 0) return std::string();
    if (code == 255) return "cannot become uid " + std::to_string(uid) + " to try " + dir;
    return "uid " + std::to_string(uid) + " cannot enter " + dir + ": " +
           (code > 0 ? std::strerror(code) : "the check did not end") +
           " (a folder above it is closed to that user; TMPDIR may name another)";
}

void OpenPrograms::noteCase() {
    const char* file = std::getenv("GANTREL_OTHER_USER_CASES");
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (!file || !*file || !info) return;
    const std::string line = std::string(info->test_suite_name()) + "." + info->name() + "\n";
    const int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    // One write of one line: the cases that run at once each append whole lines.
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        ADD_FAILURE() << "cannot note the case in " << file;
    ::close(fd);
}
