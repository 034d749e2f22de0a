#include "commands/gnsubmit/StepListener.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "log/dprintf.h"

namespace {

constexpr int kBacklog = 5;
constexpr size_t kReportBytes = 256;
constexpr char kReportMark[] = "FOOBAR";

void closeConnection(int fd) {
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

}  // namespace

StepListener::StepListener(const char* program) : program_(program) {}

StepListener::~StepListener() { closeListener(); }

void StepListener::cannotListen() {
    dprintfx(0x83, 56, 35, "%s2539-860 %s cannot create a listen socket.\n", "", program_);
}

void StepListener::closeListener() {
    if (fd_ < 0) return;
    closeConnection(fd_);
    fd_ = -1;
}

bool StepListener::prepare() {
    bool ok = true;
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        cannotListen();
        ok = false;
    }
    // A socket that could not be made cannot be bound either: that failure is told too.
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = 0;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
        cannotListen();
        closeListener();
        return false;
    }
    char host[257] = {};
    if (::gethostname(host, 256) != 0) {
        cannotListen();
        ok = false;
    }
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &len) != 0) {
        cannotListen();
        ok = false;
    }
    if (ok && ::listen(fd_, kBacklog) != 0) {
        cannotListen();
        ok = false;
    }
    if (!ok) {
        closeListener();
        return false;
    }
    address_ = std::string(host) + ":" + std::to_string(ntohs(bound.sin_port));
    return true;
}

int StepListener::wait(int count) {
    int result = 0;
    while (count > 0 && fd_ >= 0) {
        int conn;
        do {
            conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        } while (conn < 0 && errno == EINTR);
        ssize_t n = -1;
        char buf[kReportBytes];
        std::memset(buf, 0, sizeof buf);
        if (conn >= 0) {
            do {
                n = ::recv(conn, buf, sizeof buf, 0);
            } while (n < 0 && errno == EINTR);
            closeConnection(conn);
        }
        if (n < 0) {
            dprintfx(0x83, 2, 106, "%1s: 2512-096 Error receiving notification of job step completion.\n", program_);
            result = -1;
            break;
        }
        if (std::memcmp(buf, kReportMark, sizeof kReportMark - 1) == 0) --count;
    }
    closeListener();
    return result;
}
