// The debug dumps of the central manager: the step dump print_cmStep and the reservation dump,
// both written through DumpFile, which makes the file afresh and never writes through a link.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "cm/model/DumpFile.h"
#include "cm/core/cm.h"
#include "cm/model/cmReservation.h"
#include "cm/model/cmStep.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/CmSteps.h"
#include "support/TempDir.h"

namespace {

// A file that cannot be opened gives "", just like an empty one, so a test that needs the file to
// exist has to check that separately.
std::string contents(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Uses lstat because stat would follow the link and describe its target. A path that does not
// exist answers false.
bool isSymlink(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

void dumpSteps(const std::string& path) {
    // The dump takes a plain char pointer, so it is handed a writable copy of the path.
    std::string p = path;
    print_cmStep(p.data());
}

void dumpReservations(const std::string& path) {
    std::string p = path;
    print_cmReservation(p.data());
}

class DumpTest : public ::testing::Test {
protected:
    // The body runs before the members are destroyed, so `process` and its trees are still there.
    // Steps leave both trees before their references go, because the step tree is searched by the
    // id stored inside the step itself.
    ~DumpTest() override {
        for (cmStep* s : orphans) process.orphanpath.dequeue(s);
        for (cmStep* s : steps) process.global_steppath.dequeue(const_cast<string*>(&s->id()));
        for (cmStep* s : made) s->rel_ref(nullptr);
    }
    cmStep* step(const char* id) {
        cmStep* s = makeStep(id);
        made.push_back(s);
        return s;
    }
    void orphan(cmStep* s) {
        // The step is recorded for removal only after it went in. A failed ASSERT leaves this
        // helper only, not the test that called it.
        ASSERT_EQ(process.orphanpath.enqueue(s, nullptr), 1);
        orphans.push_back(s);
    }
    void known(cmStep* s) {
        // The key is the address of the step's own id, so the step has to stay alive as long as it
        // is in the tree.
        ASSERT_EQ(process.global_steppath.enqueue(s, const_cast<string*>(&s->id())), 1);
        steps.push_back(s);
    }

    TempDir dir;
    cm process;
    std::vector<cmStep*> made, orphans, steps;
};

}  // namespace

TEST_F(DumpTest, WithTheDumpCategoryOffNothingIsWrittenAndNoTreeLocked) {
    known(step("h.1.0"));
    const std::string path = dir.file("CM.GnStep");
    // Every category named here is one other than D_DUMP, so the dumps have to return before they
    // open a file or ask for a lock.
    ScopedCapture log(D_ALWAYS | D_FULLDEBUG | D_LOCK);
    // Both trees held for writing: a dump that took either lock would wait for the test.
    process.orphanpath.lock.p();
    process.global_steppath.lock.p();
    // The dumps run on a thread of their own because this one holds the locks they might wait for.
    std::future<void> done = std::async(std::launch::async, [&] {
        dumpSteps(path);
        dumpReservations(dir.file("CM.GnReservation"));
    });
    // The outcome is taken while the locks are still held. They are released before the last wait,
    // so a dump that did block can finish and the test fails after ten seconds instead of hanging.
    bool finished = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    process.global_steppath.lock.v();
    process.orphanpath.lock.v();
    done.wait();
    EXPECT_TRUE(finished);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(DumpTest, TheFileHoldsTheOrphansTwoNewlinesAndEveryStep) {
    ScopedCapture log(D_DUMP);
    const std::string path = dir.file("CM.GnStep");
    dumpSteps(path);
    EXPECT_EQ(contents(path), "\n\n");

    // Orphans in their tree's order, then every step by id, each as the step describes itself.
    for (const char* id : {"h.3.0", "h.1.0", "h.2.0"}) orphan(step(id));
    cmStep* a = step("h.9.1");
    cmStep* b = step("h.9.0");
    known(a);
    known(b);
    dumpSteps(path);
    string da, db;
    b->to_string(db);
    a->to_string(da);
    // After h.3.0 one newline ends the line and two more separate the parts. Step h.9.0 comes
    // before h.9.1 although it was added second.
    EXPECT_EQ(contents(path), std::string("orphanpath: h.1.0\norphanpath: h.2.0\norphanpath: h.3.0\n\n\n") +
                                  db.c_str() + "\n" + da.c_str() + "\n");
    // Nothing of the trees changed.
    EXPECT_EQ(process.orphanpath.count(), 3);
    EXPECT_EQ(process.global_steppath.count(), 2);
}

TEST_F(DumpTest, LockLinesNameTheDumpAndTheStepTree) {
    ScopedCapture log(D_DUMP | D_LOCK);
    dumpSteps(dir.file("CM.GnStep"));
    const std::string all = log->all();
    EXPECT_NE(all.find("LOCK: (void print_cmStep(char*)) Attempting to lock global_steppath for read."),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("void print_cmStep(char*) : Got global_steppath read lock."), std::string::npos);
    EXPECT_NE(all.find("LOCK: (void print_cmStep(char*)) Releasing lock on global_steppath."), std::string::npos);
    // The lock lines name the step tree alone; the orphan tree never appears in the log.
    EXPECT_EQ(all.find("orphanpath"), std::string::npos);
}

TEST_F(DumpTest, APlantedLinkIsLeftAloneAndAFileInThePathIsMadeAfresh) {
    ScopedCapture log(D_DUMP);
    known(step("h.4.0"));
    const std::string target = dir.file("target");
    // The temporary stream closes at the end of this statement, so the text is on disk before a
    // dump runs.
    std::ofstream(target) << "precious";
    struct Dump {
        const char* name;
        std::function<void(const std::string&)> run;
    } dumps[] = {{"CM.GnStep", dumpSteps}, {"CM.GnReservation", dumpReservations}};
    for (const Dump& d : dumps) {
        const std::string path = dir.file(d.name);
        // The dump has to fail here without removing the link or writing to what it points at.
        ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
        d.run(path);
        EXPECT_TRUE(isSymlink(path)) << d.name;
        EXPECT_EQ(contents(target), "precious") << d.name;
        // The link must go first, since link() fails when the name already exists.
        ASSERT_EQ(unlink(path.c_str()), 0);

        // A hard link in the dump's place is replaced; the file it names keeps its text.
        ASSERT_EQ(link(target.c_str(), path.c_str()), 0);
        d.run(path);
        EXPECT_EQ(contents(target), "precious") << d.name;
        struct stat st;
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // A hard link shares its data with the target, so writing in place would change both. A
        // link count of 1 shows that the path now names a new file.
        EXPECT_EQ(st.st_nlink, 1u) << d.name;
    }
    EXPECT_EQ(contents(dir.file("CM.GnStep")).substr(0, 2), "\n\n");
}

TEST_F(DumpTest, AnUnwritablePathLeavesTheDumpHarmless) {
    ScopedCapture log(D_DUMP);
    orphan(step("h.5.0"));
    known(step("h.5.1"));
    const std::string sub = dir.file("adir");
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    // A directory stands where the file should be made; the next call has no parent directory at
    // all. Both dumps must return with the trees unchanged.
    dumpSteps(sub);
    dumpSteps(dir.file("missing/CM.GnStep"));
    EXPECT_TRUE(std::filesystem::is_directory(sub));
    EXPECT_TRUE(std::filesystem::is_empty(sub));
    EXPECT_EQ(process.orphanpath.count(), 1);
    EXPECT_EQ(process.global_steppath.count(), 1);

    // A null path gives an object that is not open: a write to it does nothing and close() answers
    // -1.
    DumpFile none(nullptr);
    EXPECT_FALSE(none.is_open());
    none.write("x", 1);
    EXPECT_EQ(none.close(), -1);
}
