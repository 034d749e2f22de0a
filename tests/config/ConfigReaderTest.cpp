/*
 * Feeds configuration text to ConfigReader and checks the globals, the typed stanzas and the error
 * messages that come out. read_text takes the text and a file name that it uses for messages,
 * while read_file takes a path; both fill a ConfigFileText or return false with an error. Values
 * are then looked up with global() or with stanza() followed by find(), where keywords ignore
 * case.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "support/TempDir.h"
#include "config/ConfigReader.h"

static const char* kSample =
    "# sample\n"
    "RELEASEDIR = /opt/gantrel\n"
    "bin = $(RELEASEDIR)/bin\n"
    "START_CLASS[batch] = batch < 2\n"
    "GANTR_ADMIN = root \\\n"
    "    alice\\\n"
    "bob\n"
    "   # indented comment\n"
    "\n"
    "default: type = class\n"
    "    priority = 10\n"
    "batch: TYPE = Class\n"
    "    Priority = 20\n"
    "    comment = uses $(priority) and $(BIN)\n"
    "Batch: type = class\n"
    "node1.example.org: type = machine\n"
    "    START = (LoadAvg < 2) # stays in the value\n"
    "alice: type = user\n"
    "staff: type = group\n"
    "local: type = cluster\n"
    "ib0: type = adapter\r\n"
    "    empty =\n";

TEST(ConfigReaderTest, ReadsGlobalsStanzasContinuationAndSubstitution) {
    ConfigFileText f;
    string err;
    ASSERT_TRUE(ConfigReader::read_text(kSample, "sample.cfg", f, err)) << err;
    EXPECT_EQ(f.file, "sample.cfg");
    ASSERT_EQ(f.globals.size(), 4u);
    EXPECT_EQ(f.globals[2].keyword, "START_CLASS[batch]");
    EXPECT_EQ(f.global("BIN")->value, "/opt/gantrel/bin");
    // Joining drops only the backslash and the line end. The blank before the backslash and the
    // four that indent "alice" make five, while "alice" and "bob" meet with none.
    EXPECT_EQ(f.global("gantr_admin")->value, "root     alicebob");
    // A joined line carries the number of its first physical line, here 5 out of 5 to 7.
    EXPECT_EQ(f.global("GANTR_ADMIN")->line, 5);
    EXPECT_EQ(f.global("missing"), nullptr);

    ASSERT_EQ(f.stanzas.size(), 8u);
    const ConfigStanzaText* batch = f.stanza("batch", ConfigStanzaKind::Class);
    ASSERT_NE(batch, nullptr);
    EXPECT_EQ(batch->line, 12);
    EXPECT_EQ(batch->find("PRIORITY")->value, "20");
    // The stanza's own earlier keyword comes before the globals; globals are found too.
    EXPECT_EQ(batch->find("comment")->value, "uses 20 and /opt/gantrel/bin");
    // Stanza names are exact: "Batch" is a stanza of its own.
    ASSERT_NE(f.stanza("Batch", ConfigStanzaKind::Class), nullptr);
    // The reader does not copy the default stanza's priority into a class that lacks one; the
    // entries hold just what the stanza itself says.
    EXPECT_TRUE(f.stanza("Batch", ConfigStanzaKind::Class)->entries.empty());
    // A stanza is found by name and kind together, so the class "batch" does not answer for a
    // user.
    EXPECT_EQ(f.stanza("batch", ConfigStanzaKind::User), nullptr);
    EXPECT_EQ(f.stanza("default", ConfigStanzaKind::Class)->find("priority")->value, "10");
    // A "#" starts a comment only as the first non-blank character of a line; after a value has
    // begun it is ordinary text.
    EXPECT_EQ(f.stanza("node1.example.org", ConfigStanzaKind::Machine)->find("start")->value,
              "(LoadAvg < 2) # stays in the value");
    EXPECT_NE(f.stanza("alice", ConfigStanzaKind::User), nullptr);
    EXPECT_NE(f.stanza("staff", ConfigStanzaKind::Group), nullptr);
    EXPECT_NE(f.stanza("local", ConfigStanzaKind::Cluster), nullptr);
    // The header of ib0 ends in "\r\n"; the carriage return must be dropped or "adapter\r" would
    // not match a stanza type.
    const ConfigStanzaText* ib0 = f.stanza("ib0", ConfigStanzaKind::Adapter);
    ASSERT_NE(ib0, nullptr);
    // A keyword with nothing after its "=" is still an entry with an empty value, which differs
    // from the null pointer for a missing keyword.
    EXPECT_EQ(ib0->find("empty")->value, "");
}

TEST(ConfigReaderTest, LaterValueOfAKeywordWins) {
    ConfigFileText f;
    string err;
    // References are resolved as each line is read: B takes the 1 that A holds at that moment and
    // keeps it after the second assignment, while C sees 2.
    ASSERT_TRUE(ConfigReader::read_text("A = 1\nB = $(a)\na = 2\nC = $(A)\n", "x", f, err)) << err;
    EXPECT_EQ(f.global("A")->value, "2");
    EXPECT_EQ(f.global("B")->value, "1");
    EXPECT_EQ(f.global("C")->value, "2");
}

// A ':' makes a stanza header only before the line's first '='; blanks of every kind around the
// parts are dropped, and a line joined to the next keeps the blanks between them.
TEST(ConfigReaderTest, AColonAfterTheEqualsSignIsPartOfTheValue) {
    ConfigFileText f;
    string err;
    ASSERT_TRUE(ConfigReader::read_text("URL = http://host:80/x\n\t\vB\f =\tb:c \r\n"
                                        "m1 :\ttype=MACHINE\n  C = c1 \\\n   : c2\n",
                                        "x", f, err))
        << err;
    EXPECT_EQ(f.global("URL")->value, "http://host:80/x");
    EXPECT_EQ(f.global("b")->value, "b:c");
    ASSERT_EQ(f.stanzas.size(), 1u);
    EXPECT_EQ(f.stanzas[0].name, "m1");
    EXPECT_EQ(f.stanzas[0].kind, ConfigStanzaKind::Machine);
    // The second physical line begins with a colon, but it is judged as part of the joined line,
    // whose "=" comes first. One blank before the backslash and three after the line end give the
    // four in the value.
    EXPECT_EQ(f.stanzas[0].find("c")->value, "c1    : c2");
    EXPECT_EQ(f.stanzas[0].find("c")->line, 4);
    // Without an '=' a line with a ':' is a header that lacks its type.
    EXPECT_FALSE(ConfigReader::read_text("m2: machine\n", "x", f, err));
    EXPECT_EQ(err, "x, line 1: a stanza header reads \"name: type = kind\"");
}

TEST(ConfigReaderTest, BadLineRefusesTheWholeFileWithFileAndLine) {
    // message holds just the beginning of the expected error, so an entry may stop once it has
    // named the line and the offending text.
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"A = 1\nno equals sign\n", "f.cfg, line 2: expected"},
        {"A = 1\n\n3bad = x\n", "f.cfg, line 3: \"3bad\" is not a keyword"},
        {"START_CLASS[] = x\n", "f.cfg, line 1: \"START_CLASS[]\" is not a keyword"},
        {"START_CLASS[a b] = x\n", "f.cfg, line 1: \"START_CLASS[a b]\" is not a keyword"},
        {"x: type = printer\n", "f.cfg, line 1: \"printer\" is not a stanza type"},
        {"x: kind = class\n", "f.cfg, line 1: a stanza header reads"},
        {"two words: type = class\n", "f.cfg, line 1: \"two words\" is not a stanza name"},
        {"A = $(B)\n", "f.cfg, line 1: $(B) names no earlier keyword"},
        {"A = $(B\n", "f.cfg, line 1: \"$(\" without"},
        {"A = 1 \\\n  $(NOPE)\n", "f.cfg, line 1: $(NOPE) names"},
        {"c: type = class\nx = 1\nc: type = class\n", "f.cfg, line 3: the class stanza \"c\" is already defined on line 1"},
        // A later keyword is not "earlier": no forward references.
        {"A = $(B)\nB = 1\n", "f.cfg, line 1: $(B)"},
        // A stanza's own keyword cannot be seen from another stanza.
        {"a: type = user\nP = 1\nb: type = user\nQ = $(P)\n", "f.cfg, line 4: $(P)"},
    };
    for (const Case& c : cases) {
        ConfigFileText f;
        f.globals.push_back({"KEPT", "yes", 1});
        string err;
        EXPECT_FALSE(ConfigReader::read_text(c.text, "f.cfg", f, err)) << c.text;
        // Position 0 means that the error begins with the message; a match further along would not
        // do.
        EXPECT_EQ(err.find(c.message), 0) << err.str();
        // The caller's data is untouched by a refused file.
        ASSERT_EQ(f.globals.size(), 1u);
        EXPECT_EQ(f.globals[0].value, "yes");
    }
}

TEST(ConfigReaderTest, ReadsAFileAndReportsAMissingOne) {
    TempDir dir;
    const std::string path = dir.file("gantrel.cfg");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before read_file opens it.
    std::ofstream(path) << "COMM = /tmp\nm1: type = machine\n  bad line\n";
    ConfigFileText f;
    string err;
    EXPECT_FALSE(ConfigReader::read_file(path.c_str(), f, err));
    EXPECT_EQ(err, string(path) + ", line 3: expected \"KEYWORD = value\" or a stanza header \"name: type = kind\"");

    // Opening the path again truncates it, so the bad third line is gone and the same name now
    // reads well.
    std::ofstream(path) << "COMM = /tmp\nm1: type = machine\n";
    ASSERT_TRUE(ConfigReader::read_file(path.c_str(), f, err)) << err;
    EXPECT_EQ(f.global("COMM")->value, "/tmp");
    EXPECT_EQ(f.file, string(path));

    EXPECT_FALSE(ConfigReader::read_file(dir.file("none.cfg").c_str(), f, err));
    EXPECT_TRUE(err.contains("cannot open"));
}
