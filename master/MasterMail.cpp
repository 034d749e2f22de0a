// The master's mail to the administrators: a dead daemon's obituary with the last lines of its
// log, the notice of a daemon that died too often, and the general administrator mail with the
// last lines of the master's own log. The lines are read here, from the log file itself.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "config/AdminRecipients.h"
#include "log/LocalMailer.h"
#include "log/dprintf.h"
#include "master/Failover.h"
#include "master/Master.h"
#include "thread/SemaphoreConfig.h"
#include "thread/Thread.h"

namespace {

// The last n lines of a regular file (the last one may lack its line end). False when the
// file cannot be opened or is not a regular file: a log path may name anything, and reading
// a pipe or a device would never end.
bool last_lines(const char* path, int n, std::vector<std::string>& lines) {
    lines.clear();
    int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    if (n <= 0) {
        ::close(fd);
        return true;
    }
    // Read backwards from the end, a block at a time, until the line end before the first
    // wanted line; a line end that ends the file does not start another line.
    std::vector<std::string> blocks;  // last block first
    off_t end = st.st_size;
    int ends = 0;
    bool at_file_end = true;
    char buf[8192];
    while (end > 0) {
        off_t from = end > static_cast<off_t>(sizeof buf) ? end - static_cast<off_t>(sizeof buf) : 0;
        size_t len = static_cast<size_t>(end - from);
        if (pread(fd, buf, len, from) != static_cast<ssize_t>(len)) break;
        size_t scan = len;
        if (at_file_end && buf[len - 1] == '\n') --scan;
        at_file_end = false;
        size_t cut = 0;
        bool found = false;
        for (size_t i = scan; i-- > 0;) {
            if (buf[i] == '\n' && ++ends == n) {
                cut = i + 1;
                found = true;
                break;
            }
        }
        blocks.emplace_back(buf + cut, len - cut);
        if (found) break;
        end = from;
    }
    std::string tail;
    for (size_t i = blocks.size(); i-- > 0;) tail += blocks[i];
    ::close(fd);
    size_t at = 0;
    while (at < tail.size()) {
        size_t nl = tail.find('\n', at);
        size_t stop = nl == std::string::npos ? tail.size() : nl + 1;
        lines.emplace_back(tail, at, stop - at);
        at = stop;
    }
    return true;
}

// Appends the last lines of a log to the mail, or, when the log cannot be read, says so in the
// mail and in the master's log.
void append_log_tail(LocalMailer& mail, const char* path, int n) {
    std::vector<std::string> lines;
    if (!last_lines(path, n, lines)) {
        dprintfx(D_ALWAYS, "Can't open %s\n", path);
        mail.append_line("Can't open %s\n", path);
        return;
    }
    // The mailer takes at most a few thousand bytes a piece: long lines go in parts.
    constexpr size_t kPiece = 4000;
    for (const std::string& line : lines)
        for (size_t at = 0; at < line.size(); at += kPiece) mail.append_line("%s", line.substr(at, kPiece).c_str());
}

// Sends the mail. The mail program is a child the mailer waits for: the caller's holds of
// "Configuration" are given up meanwhile.
void send_mail(LocalMailer& mail) {
    ConfigReleased released(Thread::config_lock, "void Master::send_mail(LocalMailer&)");
    mail.send();
}

}  // namespace

void Master::obituary(int status, const string& name, const string& program, const string& log) {
    dprintfx(D_FULLDEBUG, "Entering Master::obituary\n");
    string recipients;
    if (publish_obituaries == 0 || !admin_recipients(recipients)) return;
    dprintfx(D_FULLDEBUG, "Sending obituary to %s\n", recipients.c_str());
    const string machine = machineName();
    string subject, text;
    dprintfToBuf(subject, D_CATALOG | D_ALWAYS, 20, 32, "Gantrel Problem\n");
    LocalMailer mail;
    mail.initialize(recipients, string(), subject);
    const int sig = status & 0x7f;
    if (sig != 0)
        dprintfToBuf(text, D_CATALOG | D_ALWAYS, 20, 33, "\"%s\" on \"%s\" died due to signal %d\n\n", name.c_str(),
                     machine.c_str(), sig);
    else
        dprintfToBuf(text, D_CATALOG | D_ALWAYS, 20, 34,
                     "\"%s (configured as %s)\" on \"%s\" exited with status %d.\n\n", name.c_str(), program.c_str(),
                     machine.c_str(), (status >> 8) & 0xff);
    mail.append_line("%s", text.c_str());
    dprintfToBuf(text, D_CATALOG | D_ALWAYS, 20, 35, "***** The last %d lines of the \"%s\" logfile follow: *****\n\n",
                 obituary_lines, name.c_str());
    mail.append_line("%s", text.c_str());
    append_log_tail(mail, log.c_str(), obituary_lines);
    dprintfToBuf(text, D_CATALOG | D_ALWAYS, 20, 36,
                 "\n ***** End of the last %d lines of the \"%s\" logfile *****\n\n", obituary_lines, name.c_str());
    mail.append_line("%s", text.c_str());
    send_mail(mail);
    dprintfx(D_FULLDEBUG, "Leaving Master::obituary\n");
}

void Master::mail_exceeded_restarts_per_hour(const char* name) {
    dprintfx(D_FULLDEBUG, "Entering Master::mail_exceeded_restarts_per_hour\n");
    string recipients;
    if (!admin_recipients(recipients)) return;
    dprintfx(D_FULLDEBUG, "Sending mail to %s\n", recipients.c_str());
    string subject, text;
    dprintfToBuf(subject, D_CATALOG | D_ALWAYS, 20, 32, "Gantrel Problem\n");
    LocalMailer mail;
    mail.initialize(recipients, string(), subject);
    dprintfToBuf(text, D_CATALOG | D_ALWAYS, 20, 37, "HELP!\n\n");
    mail.append_line("%s", text.c_str());
    dprintfToBuf(text, D_CATALOG | D_ALWAYS, 20, 38,
                 "The Gantr_master Daemon on [%s] has exceeded %d restarts/hour for [%s]\n", machineName().c_str(),
                 restarts_per_hour, name ? name : "");
    mail.append_line("%s", text.c_str());
    dprintfToBuf(text, D_CATALOG | D_ALWAYS, 20, 39, "Gantrel will be terminated.\n");
    mail.append_line("%s", text.c_str());
    send_mail(mail);
    dprintfx(D_ALWAYS, "%s daemon exceeded Restarts_Per_Hour\n", name ? name : "");
    dprintfx(D_ALWAYS, "Gantrel will be terminated.\n");
    dprintfx(D_FULLDEBUG, "Leaving Master::mail_exceeded_restarts_per_hour\n");
}

void Master::mail_to_admin(const char* subject, const char* text, int lines) {
    dprintfx(D_FULLDEBUG, "Entering Master::mail_to_admin\n");
    string recipients;
    if (!admin_recipients(recipients)) return;
    dprintfx(D_FULLDEBUG, "Sending mail to %s\n", recipients.c_str());
    LocalMailer mail;
    mail.initialize(recipients, string(), string(subject));
    mail.append_line("%s\n\n", text ? text : "");
    if (lines > 0) {
        string line;
        dprintfToBuf(line, D_CATALOG | D_ALWAYS, 20, 35,
                     "***** The last %d lines of the \"%s\" logfile follow: *****\n\n", lines, master_log.c_str());
        mail.append_line("%s", line.c_str());
        append_log_tail(mail, master_log.c_str(), lines);
        dprintfToBuf(line, D_CATALOG | D_ALWAYS, 20, 36, "\n ***** End of the last %d lines of the \"%s\"  *****\n\n",
                     lines, master_log.c_str());
        mail.append_line("%s", line.c_str());
    }
    send_mail(mail);
    dprintfx(D_FULLDEBUG, "Leaving Master::mail_to_admin\n");
}
