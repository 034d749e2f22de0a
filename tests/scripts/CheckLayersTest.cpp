/*
 * Runs the check-layers script against source trees and compares its exit status and printed
 * report with what the include order demands. One test passes it the real source tree; the others
 * build small trees in temporary directories, starting from a shared list of path and text pairs
 * that breaks no rule. Each failing test copies that list, adds files that break a rule, writes
 * the tree out and then runs the script on it. Because the base tree is known to pass, whatever is
 * reported must come from the added files.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/ShellRun.h"
#include "support/TempDir.h"

namespace {

// The script comes from the source tree fixed at compile time, also when the tree being checked is
// a temporary one.
std::string script() {
    return std::string(GANTREL_SOURCE_DIR) + "/scripts/check-layers";
}

// Runs scripts/check-layers on top and returns its exit status and what it printed.
ScriptRun check(const std::string& top) {
    // Naming bash means the script needs no execute permission. The single quotes keep a path with
    // spaces one word, and 2>&1 puts both streams in the output, so a report is found whichever
    // stream it was printed on.
    return runShell("bash '" + script() + "' '" + top + "' 2>&1");
}

using Files = std::vector<std::pair<std::string, std::string>>;

// A small tree that keeps the order: every kind of include the rule lets through.
const Files kGoodTree = {
    {"lib/log/dprintf.h", "#include \"util/string.h\"\n"},  // allowed: the text type
    {"lib/util/string.h", "#include <string>\n"},
    {"lib/util/Vector.h", "#include \"stream/GnStream.h\"\n#include \"util/string.h\"\n"},  // allowed
    {"lib/util/BTree.h", "#include \"thread/Semaphore.h\"\n"},                              // allowed
    {"lib/thread/Semaphore.h", "#include \"log/dprintf.h\"\n"},
    {"lib/stream/GnStream.h", "#include \"util/string.h\"\n#include \"Local.h\"\n"},  // beside it
    {"lib/model/Context.h", "#include \"stream/GnStream.h\"\n"},
    {"lib/trans/Machine.h", "#include \"model/Context.h\"\n"},
    {"lib/config/GnConfig.h", "#include \"job/Step.h\"\n"},  // one layer, both ways
    {"lib/job/Step.h", "#include \"config/GnConfig.h\"\n#include \"trans/Machine.h\"\n"},
    {"lib/api/Query.h", "#include \"job/Step.h\"\n"},
    {"cm/model/cmStep.cpp", "#include \"cm/model/cmStep.h\"\n#include \"api/Query.h\"\n// #include \"commands/x.h\"\n"},
    {"cm/core/cm.h", "#include \"cm/model/cmStep.h\"\n"},                                    // a lower sub-folder
    {"cm/sched/Accumulator.cpp", "#include \"cm/scaleacross/MetaResourceAllocation.h\"\n"},  // allowed
    {"cm/main.cpp", "#include \"cm/core/cm.h\"\n"},  // cm/ itself sits above its sub-folders
};

// Names are relative to top. A name listed twice would leave only the later text, since opening
// the file truncates it, so an added file needs a path that the base tree does not use.
void write(const TempDir& top, const Files& files) {
    for (const auto& [name, text] : files) {
        std::filesystem::path p = std::filesystem::path(top.path()) / name;
        // An ofstream does not create missing folders, so the parents are made first; folders that
        // already exist are no error.
        std::filesystem::create_directories(p.parent_path());
        // The unnamed stream is closed at the end of this statement, so the text is in the file
        // before the script reads the tree.
        std::ofstream(p) << text;
    }
}

TEST(CheckLayersTest, TheTreeKeepsTheOrder) {
    ScriptRun r = check(std::string(GANTREL_SOURCE_DIR));
    EXPECT_EQ(r.status, 0) << r.output;
    // No count is matched here, so adding an include to the real tree does not break the test.
    EXPECT_NE(r.output.find("includes keep the order"), std::string::npos) << r.output;
}

TEST(CheckLayersTest, SmallTreeThatKeepsTheOrderPasses) {
    TempDir dir;
    write(dir, kGoodTree);
    ScriptRun r = check(dir.path());
    EXPECT_EQ(r.status, 0) << r.output;
    // The 18 are the quoted includes of kGoodTree. The <string> in lib/util/string.h and the
    // commented-out commands/x.h in cmStep.cpp are not counted, while "Local.h" is. Adding a
    // quoted include to kGoodTree means changing this number.
    EXPECT_NE(r.output.find("check-layers: 18 includes keep the order"), std::string::npos) << r.output;
}

// One planted include each; the report names the file, the line and the rule broken.
TEST(CheckLayersTest, PlantedIncludeFailsWithFileLineAndRule) {
    struct Case {
        const char* file;
        const char* text;
        // Matched as a part of the output, so a case may give just the start or the middle of a
        // message.
        const char* report;
    };
    const Case cases[] = {
        {"lib/util/List.h", "#include <vector>\n\n#include \"model/Context.h\"\n",
         "lib/util/List.h:3: #include \"model/Context.h\": util includes only its own layer and lower ones; "
         "model is above it"},
        {"lib/trans/Settings.cpp", "#include \"config/GnConfig.h\"\n",
         "lib/trans/Settings.cpp:1: #include \"config/GnConfig.h\": trans includes only its own layer and lower "
         "ones; config is above it"},
        // An allowed include is allowed only to the file it is listed for.
        {"lib/util/Other.h", "#include \"stream/GnStream.h\"\n",
         "lib/util/Other.h:1: #include \"stream/GnStream.h\": util includes only its own layer"},
        {"lib/log/Printer.h", "  #  include \"util/Vector.h\"\n",
         "lib/log/Printer.h:1: #include \"util/Vector.h\": log includes only its own layer"},
        {"lib/api/Hook.cpp", "#include \"cm/core/cm.h\"\n",
         "lib/api/Hook.cpp:1: #include \"cm/core/cm.h\": lib/ never includes a program folder (cm/)"},
        {"lib/extra/New.h", "#include \"util/string.h\"\n", "the folder of lib/extra/New.h has no place in the order"},
        {"cm/core/cm.cpp", "#include \"support/X.h\"\n",
         "cm/core/cm.cpp:1: #include \"support/X.h\": folder \"support\""},
        // The central manager's sub-folders keep their own order.
        {"cm/model/cmJob.h", "#include \"cm/core/cm.h\"\n",
         "cm/model/cmJob.h:1: #include \"cm/core/cm.h\": cm/model includes only its own layer and lower ones; cm/core "
         "is above it"},
        // The step model lists no include upward: its scale-across record's no more than any.
        {"cm/model/ScaleAcrossStepData.cpp", "#include \"cm/scaleacross/MetaData.h\"\n",
         "cm/model/ScaleAcrossStepData.cpp:1: #include \"cm/scaleacross/MetaData.h\": cm/model includes only its own "
         "layer and lower ones; cm/scaleacross is above it"},
        {"cm/model/ScaleAcrossStepData.cpp", "#include \"cm/sched/Accumulator.h\"\n",
         "cm/model/ScaleAcrossStepData.cpp:1: #include \"cm/sched/Accumulator.h\": cm/model includes only its own "
         "layer and lower ones; cm/sched is above it"},
        {"cm/sched/Slot.cpp", "#include \"cm/scaleacross/MetaResourceAllocation.h\"\n",
         "cm/sched/Slot.cpp:1: #include \"cm/scaleacross/MetaResourceAllocation.h\": cm/sched includes only its own "
         "layer and lower ones; cm/scaleacross is above it"},
        // The torus model sits below the preemption tracker that calls it.
        {"cm/torus/cmMhMachine.h", "#include \"cm/preempt/PreemptResourcesTracker.h\"\n",
         "cm/torus/cmMhMachine.h:1: #include \"cm/preempt/PreemptResourcesTracker.h\": cm/torus includes only its own "
         "layer and lower ones; cm/preempt is above it"},
        {"cm/extra/New.h", "#include \"cm/model/cmStep.h\"\n",
         "the folder of cm/extra/New.h has no place in the order"},
        {"cm/core/Other.cpp", "#include \"cm/util/List.h\"\n", "folder \"cm/util\" has no place in the order"},
        {"lib/util/Up.h", "#include \"../model/Context.h\"\n", "name the folder, not a relative or absolute path"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // A fresh copy and a fresh directory for each case keep one case's violation out of the
        // next one's count.
        Files files = kGoodTree;
        files.emplace_back(c.file, c.text);
        write(dir, files);
        ScriptRun r = check(dir.path());
        EXPECT_EQ(r.status, 1) << c.file << "\n" << r.output;
        EXPECT_NE(r.output.find(c.report), std::string::npos) << c.file << "\n" << r.output;
        // The prefix matters: a bare "1 of " would also match "11 of ". The total after it is left
        // open.
        EXPECT_NE(r.output.find("check-layers: 1 of "), std::string::npos) << c.file << "\n" << r.output;
    }
}

// A circle of includes through two sub-folders of cm/ is reported at each of its includes, on top
// of the include that goes up; one inside a sub-folder is not.
TEST(CheckLayersTest, IncludeCircleThroughTwoCmSubFoldersFails) {
    TempDir dir;
    Files files = kGoodTree;
    // These two headers include each other within cm/model, which the script accepts.
    files.emplace_back("cm/model/cmJob.h", "#include \"cm/model/cmStep.h\"\n");
    files.emplace_back("cm/model/cmStep.h", "#include \"cm/model/cmJob.h\"\n");
    write(dir, files);
    ScriptRun r = check(dir.path());
    EXPECT_EQ(r.status, 0) << r.output;

    // The second tree still holds the cm/model pair, so the count at the end also proves that this
    // pair stays unreported beside a real circle.
    TempDir circle;
    files.emplace_back("cm/model/cmMachine.h", "#include \"cm/sched/Slot.h\"\n");
    files.emplace_back("cm/sched/Slot.h", "#include \"cm/model/cmMachine.h\"\n");
    write(circle, files);
    r = check(circle.path());
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("cm/model/cmMachine.h:1: #include \"cm/sched/Slot.h\": cm/model includes only its own "
                            "layer and lower ones; cm/sched is above it"),
              std::string::npos)
        << r.output;
    // The same include is reported a second time, now for the circle. Each circle message names
    // the including file's own folder first, so the one for Slot.h has the two folders the other
    // way round.
    EXPECT_NE(r.output.find("cm/model/cmMachine.h:1: #include \"cm/sched/Slot.h\": an include circle through cm/model "
                            "and cm/sched"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("cm/sched/Slot.h:1: #include \"cm/model/cmMachine.h\": an include circle through cm/sched "
                            "and cm/model"),
              std::string::npos)
        << r.output;
    // Three reports from two includes: cmMachine.h gives one for going up and one for the circle,
    // Slot.h gives just the circle, since cm/sched may include cm/model below it.
    EXPECT_NE(r.output.find("check-layers: 3 of "), std::string::npos) << r.output;
}

}  // namespace
