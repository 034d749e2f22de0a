// gn_brennoc-checkpoint, the stand-in checkpoint program the master runs for a checkpoint
// order: "gn_brennoc-checkpoint <Halvex job id> <checkpoint file> [-k]". It writes the
// checkpoint file (its user id, then each argument on a line of its own), then the tag
// "<directory>/ckpt.tag" naming that file, appends the same lines to "<directory>/ckpt.log",
// and ends as "<directory>/ckpt.result" says: its first line the exit code (default 0), an
// optional "sleep=N" line to wait N seconds first, the other lines written to standard error.
// Without a result file it ends with 0 and writes nothing on standard error.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "Usage: gn_brennoc-checkpoint <jobid> <file> [-k]\n");
        return 2;
    }
    const std::string file = argv[2];
    const size_t slash = file.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : file.substr(0, slash);

    int code = 0;
    int sleep_seconds = 0;
    std::string text;
    std::ifstream result(dir + "/ckpt.result");
    std::string line;
    if (result && std::getline(result, line)) code = std::atoi(line.c_str());
    while (result && std::getline(result, line)) {
        if (line.rfind("sleep=", 0) == 0)
            sleep_seconds = std::atoi(line.c_str() + 6);
        else
            text += line + "\n";
    }
    if (sleep_seconds > 0) sleep(static_cast<unsigned>(sleep_seconds));

    std::ostringstream record;
    record << "uid=" << getuid() << "\n";
    for (int i = 1; i < argc; ++i) record << "arg=" << argv[i] << "\n";
    {
        std::ofstream out(file, std::ios::trunc);
        out << record.str();
        if (!out) {
            std::fprintf(stderr, "gn_brennoc-checkpoint: %s cannot be written.\n", file.c_str());
            return 3;
        }
    }
    if (code == 0) {
        std::ofstream tag(dir + "/ckpt.tag", std::ios::trunc);
        tag << file << "\n";
    }
    std::ofstream log(dir + "/ckpt.log", std::ios::app);
    log << record.str() << "end\n";
    if (!text.empty()) std::fputs(text.c_str(), stderr);
    return code;
}
