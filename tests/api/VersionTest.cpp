#include <gtest/gtest.h>

#include <regex>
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
    EXPECT_TRUE(std::regex_match(date, std::regex("[0-9]{4}/[01][0-9]/[0-3][0-9]"))) << date;
    // The name padded to 16 columns, then the values two blanks apart.
    EXPECT_EQ(lines[0], std::string("gnq              ") + gantrel_release() + "  " + gantrel_service_level() + "  " +
                            date + "  " + gantrel_build_platform() + "  " + std::to_string(gantrel_build_number()) + "\n");
    EXPECT_EQ(lines[1].substr(0, 17), "gnqres           ");
    EXPECT_NE(lines[1].find("  RHEL  5.0  "), std::string::npos) << lines[1];
}
