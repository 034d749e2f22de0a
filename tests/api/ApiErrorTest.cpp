/*
 * Checks which errors gn_error prints, in what order, and the count it returns, with the output
 * captured under a fixed program name.
 */
#include <gtest/gtest.h>

#include "api/ApiError.h"
#include "log/GnError.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"

// gn_error prints the holder's chain when it holds one, else the pending error, and empties
// what it printed; with print 0 it only releases.
TEST(ApiErrorTest, HolderFirstThenThePendingError) {
    ScopedCapture capture(0);
    const std::string program = dprintf_command();
    set_dprintf_command("gntest");
    ApiError::clearPending();
    EXPECT_EQ(ApiError::fail(nullptr, -3, "Cannot connect to Gantr_negotiator"), -3);
    GnError* holder = nullptr;
    ApiError::fail(&holder, -5, "first.");
    string texts[] = {"from the daemon", "", "second\n"};
    ApiError::daemonMessages(&holder, texts, 3);

    // Three counts "first." and the two texts that are not empty; the empty one adds neither a
    // count nor a line.
    EXPECT_EQ(gn_error(&holder, 1), 3);
    EXPECT_EQ(holder, nullptr);
    EXPECT_EQ(capture->all(), "gntest: first.\nfrom the daemon\nsecond\n");

    capture->clear();
    // The holder is null by now, so the error left pending at the start is printed, and the next
    // call finds nothing.
    EXPECT_EQ(gn_error(&holder, 1), 1);
    EXPECT_EQ(capture->all(), "gntest: Cannot connect to Gantr_negotiator.\n");
    EXPECT_EQ(gn_error(nullptr, 1), 0);

    ApiError::fail(nullptr, -3, "released unprinted");
    capture->clear();
    EXPECT_EQ(gn_error(nullptr, 0), 1);
    EXPECT_EQ(capture->all(), "");
    EXPECT_EQ(ApiError::takePending(), nullptr);
    // The program name outlives the test, so the saved one is put back.
    set_dprintf_command(program.c_str());
}
