#ifndef GANTREL_TESTS_ANALYSISSERVER_H
#define GANTREL_TESTS_ANALYSISSERVER_H

// The suite base of the step-analysis tests over the fixture query server: the server started
// over a machine file and a job file of the test's, this process a command of its cluster, the
// analysis tables gathered from its answers, the quiet printer in place for the evaluations and
// what a call prints captured. Every case leaves the tables empty and no host list.

#include <fstream>
#include <string>
#include <vector>

#include "commands/gnq/analysis/AnalysisGather.h"
#include "commands/gnq/analysis/AnalysisTables.h"
#include "commands/gnq/queue.h"
#include "log/Printer.h"
#include "support/CapturePrinter.h"
#include "support/QueryCluster.h"
#include "support/TempDir.h"

class AnalysisServerTest : public QueryClusterTest {
protected:
    void TearDown() override {
        FreeAnalysisTables();
        Host_List = nullptr;
        Host_List_len = 0;
        out_printer = nullptr;
        null_printer = nullptr;
        if (quiet_) quiet_->rel_ref();
        QueryClusterTest::TearDown();
    }

    // The fixture server over the machines and jobs (with its further options), the cluster's
    // further keywords and stanzas; the tables gathered for the whole cluster.
    void serveFiles(const std::string& globals, const char* machines, const char* jobs, const char* stanzas,
                    const std::vector<std::string>& options = {}) {
        std::ofstream(files_.file("machines")) << machines;
        std::ofstream(files_.file("jobs")) << jobs;
        configure(dir_, "127.0.0.1", stanzas, "", "BACKFILL", globals);
        std::vector<std::string> args = {"-m", files_.file("machines"), "-j", files_.file("jobs")};
        args.insert(args.end(), options.begin(), options.end());
        ASSERT_TRUE(startServer(server_, dir_, args)) << server_.error();
        ASSERT_TRUE(becomeCommand(dir_));
        quiet_ = new CapturePrinter(0);
        quiet_->get_ref();
        null_printer = quiet_;
        out_printer = printer_;
        gather({});
    }
    // The tables gathered again for the host list (none: the whole cluster).
    void gather(std::vector<const char*> hosts) {
        hosts_ = hosts;
        hosts_.push_back(nullptr);
        Host_List = hosts.empty() ? nullptr : const_cast<char**>(hosts_.data());
        Host_List_len = static_cast<int>(hosts.size());
        EXPECT_EQ(GatherAnalysisTables(), 0);
        printer_->clear();
    }
    // What the call printed.
    template <class F>
    std::string printed(F call) {
        printer_->clear();
        call();
        return printer_->all();
    }

    TempDir files_;
    QueryServerChild server_;
    CapturePrinter* quiet_ = nullptr;
    std::vector<const char*> hosts_;
};

#endif
