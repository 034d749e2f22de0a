#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/Element.h"
#include "stream/GnStream.h"
#include "support/RoundTrip.h"
#include "support/XdrWords.h"
#include "trans/CtlParms.h"
#include "trans/PeerIdentity.h"

// The record gnctl writes and the master decodes: the requester's four entries, then the control
// code, the class list, the event name and the machine list; every field comes back.
TEST(CtlParmsTest, TravelsFieldByFieldInOrder) {
    auto* p = new CtlParms;
    p->get_ref(nullptr);
    EXPECT_EQ(p->control_code, -1);
    p->control_code = CtlParms::CTL_DRAIN_CLASS;
    p->classList.insert(string("small"));
    p->classList.insert(string("large"));
    p->event_name = "nightly";
    p->machineList.insert(string("node1"));
    std::vector<uint32_t> w = encodedWords([&](GnStream& s) { return p->route(s); });
    ASSERT_GE(w.size(), 2u);
    EXPECT_EQ(w[1], static_cast<uint32_t>(GN_CTL_PARMS));
    std::vector<uint32_t> ids;
    for (uint32_t word : w)
        if (word >= 120000 && word < 121000) ids.push_back(word);
    EXPECT_EQ(ids, (std::vector<uint32_t>{120001, 120002, 120003, 120004, 120201, 120202, 120203, 120204}));

    auto* got = dynamic_cast<CtlParms*>(roundTrip(*p));
    ASSERT_NE(got, nullptr);
    got->get_ref(nullptr);
    EXPECT_EQ(got->control_code, CtlParms::CTL_DRAIN_CLASS);
    ASSERT_EQ(got->classList.size(), 2);
    EXPECT_EQ(got->classList[1], "large");
    EXPECT_EQ(got->event_name, "nightly");
    ASSERT_EQ(got->machineList.size(), 1);
    EXPECT_EQ(got->machineList[0], "node1");
    EXPECT_EQ(encodeRecord(*got), encodeRecord(*p));
    got->rel_ref(nullptr);

    // Decoded from a connection, the requester is the connection's user, whatever the record says.
    p->user_name = "root";
    p->user_id = 0;
    auto in = decodingStream(encodeRecord(*p));
    in->setIdentity(string("nobody"), false, string("nobody"));
    CtlParms into;
    into.get_ref(nullptr);
    Element* e = &into;
    ASSERT_EQ(Element::route_decode(*in, e), 1);
    EXPECT_EQ(into.user_name, "nobody");
    EXPECT_NE(into.user_id, 0);
    EXPECT_EQ(into.control_code, CtlParms::CTL_DRAIN_CLASS);
    p->rel_ref(nullptr);
}

// What is not a control record does not decode into one.
TEST(CtlParmsTest, OtherRecordsDoNotDecode) {
    struct Case {
        const char* name;
        Words words;
    } cases[] = {
        {"an integer element", Words().el(1)},
        {"another record", Words().i(GN_CONTEXT).i(GN_QUERY_PARMS).i(GN_END_OF_CONTEXT)},
        {"a record cut short", Words().i(GN_CONTEXT).i(GN_CTL_PARMS).i(CtlParms::SPEC_CONTROL_CODE).i(29)},
        {"a class list beyond the record",
         Words().i(GN_CONTEXT).i(GN_CTL_PARMS).i(CtlParms::SPEC_CLASS_LIST).i(GN_ARRAY).i(GN_STRING).i(1000000).i(5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto in = decodingStream(c.words.w);
        CtlParms got;
        got.get_ref(nullptr);
        Element* e = &got;
        EXPECT_EQ(Element::route_decode(*in, e), 0);
        EXPECT_EQ(got.classList.size(), 0);
    }
}

// gnctl's keyword parser: each keyword line gives its code and arguments, or its refusal; a
// refused line leaves the code as it was.
TEST(CtlParmsTest, KeywordParserGivesCodesAndRefusals) {
    struct Case {
        std::vector<std::string> words;  // from the keyword on
        int result;
        int code;
        std::vector<std::string> classes;
        std::string event;
        std::vector<std::string> machines;
    } cases[] = {
        {{"start"}, 0, CtlParms::CTL_START, {}, "", {}},
        {{"start", "drained"}, 0, CtlParms::CTL_START_DRAINED, {}, "", {}},
        {{"start", "now"}, -2, -1, {}, "", {}},
        {{"stop"}, 0, CtlParms::CTL_STOP, {}, "", {}},
        {{"stop", "extra"}, -2, -1, {}, "", {}},
        {{"recycle"}, 0, CtlParms::CTL_RECYCLE, {}, "", {}},
        {{"reconfig"}, 0, CtlParms::CTL_RECONFIG, {}, "", {}},
        {{"flush"}, 0, CtlParms::CTL_FLUSH, {}, "", {}},
        {{"suspend"}, 0, CtlParms::CTL_SUSPEND, {}, "", {}},
        {{"version"}, 0, CtlParms::CTL_VERSION, {}, "", {}},
        {{"dumplogs"}, 0, CtlParms::CTL_DUMPLOGS, {}, "", {}},
        {{"ckconfig"}, 0, CtlParms::CTL_CKCONFIG, {}, "", {}},
        {{"rmshm"}, 0, CtlParms::CTL_RMSHM, {}, "", {}},
        {{"drain"}, 0, CtlParms::CTL_DRAIN, {}, "", {}},
        {{"drain", "schedd"}, 0, CtlParms::CTL_DRAIN_SCHEDD, {}, "", {}},
        {{"drain", "startd"}, 0, CtlParms::CTL_DRAIN_STARTD, {}, "", {}},
        {{"drain", "startd", "small", "large"}, 0, CtlParms::CTL_DRAIN_CLASS, {"small", "large"}, "", {}},
        {{"drain", "startd", "allclasses"}, 0, CtlParms::CTL_DRAIN_CLASS, {"allclasses"}, "", {}},
        {{"drain", "schedd", "small"}, -2, -1, {}, "", {}},
        {{"drain", "everything"}, -2, -1, {}, "", {}},
        {{"resume"}, 0, CtlParms::CTL_RESUME, {}, "", {}},
        {{"resume", "schedd"}, 0, CtlParms::CTL_RESUME_SCHEDD, {}, "", {}},
        {{"resume", "startd"}, 0, CtlParms::CTL_RESUME_STARTD, {}, "", {}},
        {{"resume", "startd", "small"}, 0, CtlParms::CTL_RESUME_CLASS, {"small"}, "", {}},
        {{"purge", "node1", "node2"}, 0, CtlParms::CTL_PURGE, {}, "", {"node1", "node2"}},
        {{"purge"}, -1, -1, {}, "", {}},
        {{"capture", "nightly"}, 0, CtlParms::CTL_CAPTURE, {}, "nightly", {}},
        {{"capture"}, -3, -1, {}, "", {}},
        {{"capture", "a", "b"}, -2, -1, {}, "", {}},
        {{"Stop"}, -2, -1, {}, "", {}},
        {{"restart"}, -2, -1, {}, "", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words = {"gnctl", "-q"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        CtlParms p;
        p.get_ref(nullptr);
        const std::string line = c.words[0] + (c.words.size() > 1 ? " " + c.words[1] : "");
        EXPECT_EQ(p.setCtlParms(static_cast<int>(words.size()), argv.data(), 2), c.result) << line;
        EXPECT_EQ(p.control_code, c.code) << line;
        ASSERT_EQ(p.classList.size(), static_cast<int>(c.classes.size())) << line;
        for (size_t i = 0; i < c.classes.size(); ++i) EXPECT_EQ(p.classList[static_cast<int>(i)], c.classes[i].c_str());
        EXPECT_EQ(p.event_name, c.event.c_str()) << line;
        ASSERT_EQ(p.machineList.size(), static_cast<int>(c.machines.size())) << line;
        for (size_t i = 0; i < c.machines.size(); ++i)
            EXPECT_EQ(p.machineList[static_cast<int>(i)], c.machines[i].c_str());
    }
}
