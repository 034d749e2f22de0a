#ifndef GANTREL_TESTS_CMFILEFIXTURE_H
#define GANTREL_TESTS_CMFILEFIXTURE_H

// The "Gantr_CM" file of a communication directory as the tests write it, and the installation's
// account made the test's own user for the lifetime of an object, so that a file the test wrote
// counts as written by the installation whoever runs the tests.

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "trans/PeerIdentity.h"
#include "trans/TransSettings.h"

// Writes text as dir/Gantr_CM (replacing it) with the permissions mode; the path.
inline std::string writeCmFile(const std::string& dir, const std::string& text, mode_t mode = 0644) {
    const std::string path = dir + "/Gantr_CM";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    chmod(path.c_str(), mode);
    return path;
}

class OwnUserIsInstallation {
public:
    OwnUserIsInstallation() : saved_(TransSettings::current().uid_name) {
        string me;
        if (PeerIdentity::userName(geteuid(), me)) TransSettings::current().uid_name = me;
    }
    ~OwnUserIsInstallation() { TransSettings::current().uid_name = saved_; }
    OwnUserIsInstallation(const OwnUserIsInstallation&) = delete;
    OwnUserIsInstallation& operator=(const OwnUserIsInstallation&) = delete;

private:
    string saved_;
};

#endif
