#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <cctype>
#include <fstream>
#include <string>

#include "api/Version.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/TempDir.h"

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

// The machine's operating system as the os-release file names it, its values unquoted; without
// the file, the kernel's name and release.
TEST(VersionTest, TheHostSystemIsWhatTheMachineCallsItself) {
    TempDir dir;
    const struct {
        const char* file;
        const char* shown;
    } cases[] = {
        {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n",
         "Debian GNU/Linux 12"},
        {"NAME='Arch Linux'\nID=arch\n", "Arch Linux"},
        {"NAME=Fedora\nVERSION_ID=40\n", "Fedora 40"},
        // Escapes of a double-quoted value, and no control character reaches the banner line.
        {"NAME=\"My \\\"Own\\\" OS\x01\"\nVERSION_ID=\"1.2\"\n", "My \"Own\" OS 1.2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::ofstream(dir.file("os-release")) << c.file;
        EXPECT_EQ(gantrel_host_system(dir.file("os-release").c_str()), c.shown);
    }
    // No NAME: the next file; where none names the system, uname does.
    std::ofstream(dir.file("os-release")) << "ID=x\n";
    struct utsname u {};
    ASSERT_EQ(uname(&u), 0);
    const std::string kernel = std::string(u.sysname) + " " + u.release;
    const std::string host = gantrel_host_system(dir.file("os-release").c_str());
    if (!std::ifstream("/etc/os-release") && !std::ifstream("/usr/lib/os-release")) {
        EXPECT_EQ(host, kernel);
    }
    EXPECT_FALSE(host.empty());
    EXPECT_EQ(host.find("RHEL"), std::string::npos) << host;
}

// A daemon's -v prints its banner on standard output, under the last part of its path.
TEST(VersionTest, ADaemonsVersionOptionPrintsItsBanner) {
    char prog[] = "/opt/bin/Gantr_schedd";
    char f[] = "-f";
    char v[] = "-v";
    char* without[] = {prog, f, nullptr};
    char* with[] = {prog, f, v, nullptr};
    testing::internal::CaptureStdout();
    EXPECT_FALSE(print_version_if_asked(2, without));
    EXPECT_TRUE(print_version_if_asked(3, with));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, std::string("Gantr_schedd     ") + gantrel_release() + "  " + gantrel_service_level() + "  " +
                       gantrel_build_date() + "  " + gantrel_build_platform() + "  " +
                       std::to_string(gantrel_build_number()) + "\n");
}
