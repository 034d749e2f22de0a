// The request-call frame and the command-object frame against the fixture query server's
// request (command 134: 0 for an administrator, else -7 with a message).

#include <gtest/gtest.h>

#include <string>

#include "api/ApiCodes.h"
#include "api/ApiRequest.h"
#include "log/GnError.h"
#include "support/QueryCluster.h"
#include "trans/CmdParms.h"

namespace {

class ApiRequestTest : public QueryClusterTest {
protected:
    // The printer is cleared first, so the text returned comes from this call alone. gn_error also
    // empties the holder, which is why a test can expect a null pointer after printing.
    std::string print(GnError** holder) {
        printer_->clear();
        gn_error(holder, 1);
        return printer_->all();
    }
};

constexpr int kRunScheduler = 134;

}  // namespace

TEST_F(ApiRequestTest, RequestCallGivesTheDaemonsAnswerAndItsMessages) {
    struct Case {
        const char* name;
        bool admin;
        int expected;
        const char* message;  // in the holder
    } cases[] = {
        {"administrator", true, 0, nullptr},
        {"other user", false, -7, "is not a Gantrel administrator."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The last argument names the administrator, and empty stands for the user running the
        // test. Naming someone else makes this user an ordinary one, whom the server answers with
        // -7.
        configure(dir_, "127.0.0.1", "", c.admin ? "" : "someone-else");
        QueryServerChild server;
        ASSERT_TRUE(startServer(server, dir_)) << server.error();
        ASSERT_TRUE(becomeCommand(dir_));
        CmdParms parms;
        // parms is a local object, so the test holds a reference of its own: the count must not
        // fall to zero when a reference taken during the call is released.
        parms.get_ref(nullptr);
        GnError* error = nullptr;
        EXPECT_EQ(gn_request_call(GN_API_VERSION, &error, GN_CM, nullptr, kRunScheduler, parms), c.expected);
        if (!c.message) {
            // The streamed print runs only when the check fails, and then shows the message nobody
            // expected.
            EXPECT_EQ(error, nullptr) << print(&error);
        } else {
            std::string text = print(&error);
            EXPECT_NE(text.find(std::string("The user ") + me() + " " + c.message), std::string::npos) << text;
            EXPECT_EQ(error, nullptr);
        }
        EXPECT_EQ(server.stop(), 0) << server.output();
        // The next round writes another configuration, so the process object that read this one
        // must go first.
        delete ApiProcess::theApiProcess;
    }
}

TEST_F(ApiRequestTest, RequestCallFailuresOfTheFrame) {
    configure(dir_, "127.0.0.1");
    QueryServerChild server;
    ASSERT_TRUE(startServer(server, dir_)) << server.error();
    ASSERT_TRUE(becomeCommand(dir_));
    CmdParms parms;
    parms.get_ref(nullptr);
    GnError* error = nullptr;
    // The server is running here, so the refusal can come only from the version number and not
    // from a missing connection.
    EXPECT_EQ(gn_request_call(409, &error, GN_CM, nullptr, kRunScheduler, parms), GN_API_BAD_ARGUMENT);
    EXPECT_NE(print(&error).find("The interface version 409 is not supported"), std::string::npos);

    // From here on nothing listens, while configuration and arguments stay valid: the same call
    // now gets as far as connecting and fails there.
    EXPECT_EQ(server.stop(), 0) << server.output();
    EXPECT_EQ(gn_request_call(GN_API_VERSION, &error, GN_CM, nullptr, kRunScheduler, parms), GN_API_NO_CONNECTION);
    EXPECT_NE(print(&error).find("Cannot connect to Gantr_negotiator on host 127.0.0.1"), std::string::npos);
    // Without a holder the message is left pending.
    EXPECT_EQ(gn_request_call(GN_API_VERSION, nullptr, GN_CM, nullptr, kRunScheduler, parms), GN_API_NO_CONNECTION);
    EXPECT_NE(errorText().find("Cannot connect to Gantr_negotiator"), std::string::npos);
}

TEST_F(ApiRequestTest, CommandObjectTakenRefusedOrNotSent) {
    struct Case {
        const char* name;
        const char* admin;  // empty: this user
        bool stopped;
        int expected;
    } cases[] = {
        {"taken", "", false, 1},
        {"refused", "someone-else", false, -1},
        {"not sent", "", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        configure(dir_, "127.0.0.1", "", c.admin);
        QueryServerChild server;
        ASSERT_TRUE(startServer(server, dir_)) << server.error();
        // Stopping a server that had started leaves a valid configuration behind, so that only the
        // connection is missing and the result is 0, not -1.
        if (c.stopped) server.stop();
        // Unlike the tests above, this one does not call becomeCommand: it only names the file,
        // and constructing the ApiCommand has to load the configuration, as the assertion after it
        // checks.
        GnConfig::setConfigFile(dir_.configFile().c_str());
        ApiCommand command(kRunScheduler);
        ASSERT_NE(GnNetProcess::theConfig, nullptr);
        CmdParms parms;
        parms.get_ref(nullptr);
        EXPECT_EQ(command.sendTransaction(&parms, GN_CM, nullptr), c.expected);
        std::string text = errorText();
        // Only a command that was taken leaves no text; a refusal (-1) and a failed connection (0)
        // must both explain themselves.
        if (c.expected == 1) {
            EXPECT_EQ(text, "");
        } else {
            EXPECT_FALSE(text.empty());
        }
        delete ApiProcess::theApiProcess;
    }
}
