/*
 * Runs the query server as a child process and waits until a file named "ready" appears in the
 * work directory, which the server is given with -d. The server's output and its request log are
 * read back from that same directory.
 */
#include "support/QueryServerChild.h"

#include <unistd.h>

#include <sstream>

#include "support/Waiting.h"

std::string QueryServerChild::program() { return DaemonChild::program("tests/api_query_server"); }

bool QueryServerChild::start(const ClusterDir& dir, const std::string& munge_socket,
                             const std::vector<std::string>& extra, const std::string& address) {
    std::vector<std::string> args = {"-d", work_.path(), "-l", address};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<std::string> env = {dir.configEnv(), "GANTREL_MUNGE_SOCKET=" + munge_socket};
    if (!child_.start(program(), args, env, work_.file("server.out"))) {
        error_ = "cannot start " + program();
        return false;
    }
    // The wait also ends when the child exits, so a server that dies at once does not use up the
    // 60 seconds.
    const std::string ready = work_.file("ready");
    // Start-up may take long under the sanitizers; the bound only keeps a broken build from hanging.
    bool up = waitUntil([&] { return !child_.running() || access(ready.c_str(), F_OK) == 0; }, 60000);
    if (up && child_.running()) return true;
    error_ = "the query server did not get ready; its output:\n" + output();
    child_.stop(SIGKILL);
    return false;
}

std::vector<std::string> QueryServerChild::requests() const {
    std::vector<std::string> lines;
    std::istringstream in(DaemonChild::slurp(work_.file("requests.log")));
    // A last line without a newline still counts; empty text gives no lines.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}
