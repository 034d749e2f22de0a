#ifndef GANTREL_TESTS_MASTER_MASTERFIXTURE_H
#define GANTREL_TESTS_MASTER_MASTERFIXTURE_H

// The master object in the test process: its settings in a temporary directory and a
// configuration put in force for one test.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "config/GnConfig.h"
#include "master/Master.h"
#include "support/TempDir.h"
#include "thread/Thread.h"
#include "trans/TransSettings.h"

// Loopback listeners on ports of the system's choosing, a communication directory every user
// may use and an installation home, all in a temporary directory.
class MasterFixture : public ::testing::Test {
protected:
    void SetUp() override {
        TransSettings& t = TransSettings::current();
        saved_ = {t.listen_address, t.comm_directory, t.home, t.master_stream_port, t.master_dgram_port};
        comm = dir.file("comm");
        home = dir.file("home");
        mkdir(comm.c_str(), 0700);
        chmod(comm.c_str(), 01777);
        mkdir(home.c_str(), 0755);
        t.listen_address = "127.0.0.1";
        t.comm_directory = comm;
        t.home = home;
        t.master_stream_port = 0;
        t.master_dgram_port = 0;
        quietmode = 0;
    }
    void TearDown() override {
        if (installed_) {
            struct Uninstall : GnConfigMaster {
                using GnConfig::install;
            };
            Uninstall::install(nullptr);
        }
        TransSettings& t = TransSettings::current();
        t.listen_address = saved_.listen;
        t.comm_directory = saved_.comm;
        t.home = saved_.home;
        t.master_stream_port = saved_.stream;
        t.master_dgram_port = saved_.dgram;
    }
    std::string writeScript(const std::string& in, const std::string& text) {
        std::string path = in + "/.gnrc";
        std::ofstream(path) << text;
        chmod(path.c_str(), 0755);
        return path;
    }

    // Writes the configuration file with settings the master accepts, then the extra lines.
    std::string writeConfig(const std::string& extra) {
        std::string cfg = dir.file("gantrel.cfg");
        std::ofstream(cfg) << "COMM = " << comm << "\nMASTER = /bin/sh\nMASTER_LOG = " << dir.file("MasterLog")
                           << "\nGANTR_ADMIN = root\nGantrUserid = root\nBIN = /opt/gantrel/bin\nGantrHome = " << home
                           << "\nMASTER_STREAM_PORT = 0\nMASTER_DGRAM_PORT = 0\n"
                           << extra;
        return cfg;
    }
    // Puts that configuration in force; the fixture takes it out of force again.
    bool useConfig(const std::string& extra) {
        GnConfig::setConfigFile(writeConfig(extra).c_str());
        GnConfigMaster reader;
        installed_ = reader.read() == 1;
        return installed_;
    }

    TempDir dir;
    std::string comm, home;

private:
    bool installed_ = false;
    struct {
        string listen, comm, home;
        int stream, dgram;
    } saved_;
};

// Holds the master's shutdown back until release(): the shutdown thread starts holding
// "Configuration" for reading, and this holds it for writing.
struct HeldShutdown {
    explicit HeldShutdown(Master& m) : master(m) {
        Thread::config_lock = &m.config_lock;
        m.config_lock.p();
    }
    void release() { master.config_lock.v(); }
    Master& master;
};

// Runs initialize on an argument list.
inline void initialize(Master& m, std::vector<std::string> words) {
    words.insert(words.begin(), "/opt/gantrel/bin/Gantr_master");
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    m.initialize(static_cast<int>(words.size()), argv.data());
}

#endif
