#include "log/LocalMailer.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "log/SecureEnv.h"
#include "log/dprintf.h"

namespace {
std::mutex g_mail_lock;
// The environment may name another mail program (a site's own, or a test's recorder); it is
// read at the first mail, so that its refusal in a set-user-id process reaches the log.
bool g_program_set = false;
std::string g_program;
// With g_mail_lock held.
const std::string& mail_program() {
    if (!g_program_set) {
        const char* env = gn_secure_getenv("GANTREL_MAIL_PROGRAM");
        g_program = env && *env ? env : LocalMailer::kDefaultProgram;
        g_program_set = true;
    }
    return g_program;
}
std::string g_spool;
std::atomic<int> g_seq{0};
}  // namespace

void LocalMailer::setMailProgram(const char* path) {
    std::lock_guard<std::mutex> g(g_mail_lock);
    g_program = path ? path : "";
    g_program_set = true;
}

void LocalMailer::setSpoolDirectory(const char* dir) {
    std::lock_guard<std::mutex> g(g_mail_lock);
    g_spool = dir ? dir : "";
}

void LocalMailer::initialize(const string& recipients, const string& sender, const string& subject) {
    recipients_.clear();
    std::string all = recipients.str();
    size_t i = 0;
    while (i < all.size()) {
        while (i < all.size() && (all[i] == ' ' || all[i] == ',' || all[i] == '\t')) ++i;
        size_t b = i;
        while (i < all.size() && all[i] != ' ' && all[i] != ',' && all[i] != '\t') ++i;
        // A recipient that starts with '-' would be read as an option by the mail program.
        if (i > b && all[b] != '-') recipients_.emplace_back(all.substr(b, i - b));
    }
    sender_ = sender;
    // The subject is one header line: a line break ends it (callers pass catalogue texts that
    // end in one) and none inside may start another header.
    std::string text = subject.str();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    subject_ = text;
    body_.clear();
}

void LocalMailer::append_line(const char* fmt, ...) {
    char buf[4096];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt ? fmt : "", ap);
    va_end(ap);
    body_ += buf;
    if (body_.empty() || body_[body_.length() - 1] != '\n') body_ += '\n';
}

int LocalMailer::send() {
    if (recipients_.empty()) return -1;
    std::string program, spool;
    {
        std::lock_guard<std::mutex> g(g_mail_lock);
        program = mail_program();
        spool = g_spool;
    }
    if (!spool.empty()) {
        char path[4096];
        std::snprintf(path, sizeof path, "%s/mail.%d.%d", spool.c_str(), static_cast<int>(getpid()), ++g_seq);
        FILE* f = std::fopen(path, "w");
        if (!f) return -1;
        std::fprintf(f, "To:");
        for (const string& r : recipients_) std::fprintf(f, " %s", r.c_str());
        std::fprintf(f, "\nFrom: %s\nSubject: %s\n\n%s", sender_.c_str(), subject_.c_str(), body_.c_str());
        std::fclose(f);
        return 0;
    }
    if (program.empty()) return -1;
    // A mail program that is not there is not started: no child for a mail that cannot go.
    if (access(program.c_str(), X_OK) != 0) {
        dprintfx(D_ERROR, "%s: mail program %s cannot be run: %s\n", dprintf_command(), program.c_str(),
                 std::strerror(errno));
        return -1;
    }

    // Close-on-exec: a child another thread starts meanwhile must not keep the write end, or
    // the mail program would never see the end of the mail.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    std::vector<const char*> argv{program.c_str(), "-s", subject_.c_str()};
    for (const string& r : recipients_) argv.push_back(r.c_str());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return -1;
    }
    if (pid == 0) {
        dup2(fds[0], 0);
        close(fds[0]);
        close(fds[1]);
        execv(program.c_str(), const_cast<char* const*>(argv.data()));
        _exit(127);
    }
    close(fds[0]);
    // The mail program may exit before reading everything; that must not kill us.
    struct sigaction ign {}, old{};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ign, &old);
    const char* p = body_.c_str();
    size_t left = body_.size();
    while (left > 0) {
        ssize_t n = write(fds[1], p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        p += n;
        left -= static_cast<size_t>(n);
    }
    close(fds[1]);
    sigaction(SIGPIPE, &old, nullptr);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        dprintfx(D_ERROR, "%s: mail program %s failed, status %d\n", dprintf_command(), program.c_str(), status);
        return -1;
    }
    return 0;
}
