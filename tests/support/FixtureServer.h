#ifndef GANTREL_TESTS_FIXTURESERVER_H
#define GANTREL_TESTS_FIXTURESERVER_H

// The accept-and-answer loop of the fixture servers that the interface tests run as real
// programs in place of a daemon (the query server, the recording submission peer): a process
// on the framework that reads the configuration GANTR_CONFIG names (it exits with status 2
// when it cannot), serves the commands its subclass enters in the table on its port and on
// its Unix socket in COMM, writes DIR/ready once it listens, and stops on SIGTERM. What it
// records goes to files in DIR, one line at a time under one lock.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "config/GnConfig.h"
#include "log/dprintf.h"
#include "trans/CommandTable.h"
#include "trans/GnNetProcess.h"
#include "trans/TransSettings.h"

class FixtureServer : public GnNetProcess {
public:
    // Records go to `dir`; `unix_socket` is its socket's file in COMM (null: none); `port`
    // chooses the TCP port from the settings in force (null: none).
    FixtureServer(const std::string& dir, const char* unix_socket, int (*port)()) :
        GnNetProcess(1), dir_(dir), unix_socket_(unix_socket), port_(port) {}

    GnConfig* allocateConfig() override { return new GnConfigCM; }
    const char* netprocessUnixPath() override {
        if (!unix_socket_) return nullptr;
        if (unix_path_.empty()) unix_path_ = commDirectory() + "/" + unix_socket_;
        return unix_path_.c_str();
    }
    int netprocessStreamPort() override { return port_ ? port_() : GnNetProcess::netprocessStreamPort(); }
    void initialize(int argc, char** argv) override {
        GnNetProcess::initialize(argc, argv);
        if (!theConfig || !theConfig->read() || !GnConfig::this_cluster) {
            dprintfx(D_ALWAYS, "The configuration %s cannot be read.\n", GnConfig::configFile());
            ::exit(2);
        }
        enterCommands(*commandTable());
    }
    void set_sigs() override {
        registerSignal(SIGTERM);
        GnNetProcess::set_sigs();
    }
    void startThreads() override {
        GnNetProcess::startThreads();
        if (FILE* f = std::fopen((dir_ + "/ready").c_str(), "w")) std::fclose(f);
    }
    void handleSigterm() override { shutdown(); }

    // Appends one line (a line end is added) to DIR/file.
    static void appendLine(const std::string& dir, const std::string& file, const std::string& line) {
        std::lock_guard<std::mutex> hold(recordLock());
        if (FILE* f = std::fopen((dir + "/" + file).c_str(), "a")) {
            std::fputs((line + "\n").c_str(), f);
            std::fclose(f);
        }
    }
    // The lock of the records, for a subclass that writes more than one line at a time.
    static std::mutex& recordLock() {
        static std::mutex m;
        return m;
    }

protected:
    // The subclass's commands.
    virtual void enterCommands(CommandTable& table) = 0;

private:
    std::string dir_;
    const char* unix_socket_;
    int (*port_)();
    string unix_path_;
};

#endif
