#ifndef GANTREL_TESTS_MAILRECORDER_H
#define GANTREL_TESTS_MAILRECORDER_H

// A mail program for tests: a script in a directory that keeps, for each mail it is handed,
// its arguments (one a line) and the text it read on standard input. The test process uses it
// with LocalMailer::setMailProgram(program()), a master program started with
// "GANTREL_MAIL_PROGRAM=<program()>" in its environment. A slow mail program is one made with a
// delay: it keeps the arguments at once, then sleeps that many seconds before it reads the text,
// so that its sender waits for it meanwhile.

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/Waiting.h"

class MailRecorder {
public:
    struct Mail {
        std::vector<std::string> args;
        std::string body;
    };

    // The script and its spool in dir (which must exist); `delay` seconds of sleep per mail.
    explicit MailRecorder(const std::string& dir, int delay = 0)
        : spool_(dir + "/mail"), program_(dir + "/mailer") {
        mkdir(spool_.c_str(), 0755);
        std::ofstream(program_) << "#!/bin/sh\n"
                                   "f=\""
                                << spool_
                                << "/$(date +%s%N).$$\"\n"
                                   "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$f.args\"\n"
                                << (delay > 0 ? "sleep " + std::to_string(delay) + "\n" : std::string())
                                << "cat > \"$f.tmp\" && mv \"$f.tmp\" \"$f.mail\"\n";
        chmod(program_.c_str(), 0755);
    }

    const std::string& program() const { return program_; }

    // Every mail so far, in the order they came.
    std::vector<Mail> mails() const {
        std::vector<Mail> out;
        for (const std::string& n : names(".mail")) {
            Mail m;
            std::ifstream args(spool_ + "/" + n + ".args");
            for (std::string line; std::getline(args, line);) m.args.push_back(line);
            std::ifstream body(spool_ + "/" + n + ".mail");
            std::stringstream ss;
            ss << body.rdbuf();
            m.body = ss.str();
            out.push_back(m);
        }
        return out;
    }
    bool waitMails(size_t n, int ms = 30000) const {
        return waitUntil([&] { return mails().size() >= n; }, ms);
    }
    // How many mails the program has been started for, whether or not it has read their text.
    size_t begun() const { return names(".args").size(); }
    bool waitBegun(size_t n, int ms = 30000) const {
        return waitUntil([&] { return begun() >= n; }, ms);
    }

private:
    // The spool's files of the suffix, without it, in the order they came.
    std::vector<std::string> names(const std::string& suffix) const {
        std::vector<std::string> out;
        if (DIR* d = opendir(spool_.c_str())) {
            while (dirent* e = readdir(d)) {
                std::string n = e->d_name;
                if (n.size() > suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
                    out.push_back(n.substr(0, n.size() - suffix.size()));
            }
            closedir(d);
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    std::string spool_;
    std::string program_;
};

#endif
