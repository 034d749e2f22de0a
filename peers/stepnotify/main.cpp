// gnstepnotify: the stand-in step notifier. The job-queue daemon runs it, as the job's owner,
// when a step of a job submitted with gnsubmit -s has ended:
//
//   gnstepnotify <host>:<port> <step identifier>
//
// It connects to the address and sends one report, "FOOBAR" and a blank, the step identifier
// and a newline, then closes the connection. Status 0 when the report was sent, 1 otherwise
// (the reason on standard error), 2 for a wrong command line.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "stream/GnSocket.h"

namespace {

constexpr int kConnectMs = 30000;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <host>:<port> <step identifier>\n", argv[0]);
        return 2;
    }
    const std::string address = argv[1];
    const size_t colon = address.rfind(':');
    char* end = nullptr;
    const long port = colon == std::string::npos ? 0 : std::strtol(address.c_str() + colon + 1, &end, 10);
    if (colon == std::string::npos || colon == 0 || !end || *end || port <= 0 || port > 65535) {
        std::fprintf(stderr, "%s: \"%s\" is no <host>:<port> address.\n", argv[0], address.c_str());
        return 2;
    }
    const std::string host = address.substr(0, colon);
    string why;
    std::unique_ptr<GnSocket> s(GnSocket::connectTcp(host.c_str(), static_cast<int>(port), kConnectMs, &why));
    if (!s) {
        std::fprintf(stderr, "%s: cannot connect to %s: %s\n", argv[0], address.c_str(), why.c_str());
        return 1;
    }
    const std::string report = std::string("FOOBAR ") + argv[2] + "\n";
    size_t sent = 0;
    while (sent < report.size()) {
        const int n = s->write(report.data() + sent, static_cast<unsigned>(report.size() - sent));
        if (n <= 0) {
            std::fprintf(stderr, "%s: cannot send the report to %s.\n", argv[0], address.c_str());
            return 1;
        }
        sent += static_cast<size_t>(n);
    }
    return 0;
}
