#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "api/Version.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"

TEST(VersionTest, BannerIsOneLineOfTheSixValues) {
    ScopedCapture capture(0);
    print_version_banner("gnq");
    print_version_banner("gnqres", "RHEL  5.0");
    std::vector<std::string> lines = capture->lines();
    ASSERT_EQ(lines.size(), 2u);
    const std::string date = gantrel_build_date();
    // yyyy/mm/dd
    ASSERT_EQ(date.size(), 10u) << date;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(date[i]))) << date;
    EXPECT_EQ(date[4], '/');
    EXPECT_EQ(date[7], '/');
    EXPECT_GE(std::stoi(date.substr(5, 2)), 1) << date;
    // The name padded to 16 columns, then the values two blanks apart.
    EXPECT_EQ(lines[0], std::string("gnq              ") + gantrel_release() + "  " + gantrel_service_level() + "  " +
                            date + "  " + gantrel_build_platform() + "  " + std::to_string(gantrel_build_number()) +
                            "\n");
    EXPECT_EQ(lines[1].substr(0, 17), "gnqres           ");
    EXPECT_NE(lines[1].find("  RHEL  5.0  "), std::string::npos) << lines[1];
}
