#ifndef GANTREL_TESTS_TEMPDIR_H
#define GANTREL_TESTS_TEMPDIR_H

// A temporary directory removed with everything in it when the object goes.
//
// The child of a death test runs its fixture afresh and ends without unwinding it, so its
// directory would stay behind: it is named after the parent test process, which removes every
// such directory of its children whenever one of its own goes.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

class TempDir {
public:
    TempDir() {
        const bool child = !GTEST_FLAG_GET(internal_run_death_test).empty();
        std::string tmpl =
            (std::filesystem::temp_directory_path() / (child ? childPrefix(getppid()) + "XXXXXX" : "gantrel-test-XXXXXX"))
                .string();
        char* p = mkdtemp(tmpl.data());
        path_ = p ? p : "";
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
        const std::string mine = childPrefix(getpid());
        std::vector<std::filesystem::path> left;
        for (std::filesystem::directory_iterator it(std::filesystem::temp_directory_path(), ec), end; !ec && it != end;
             it.increment(ec))
            if (it->path().filename().string().rfind(mine, 0) == 0) left.push_back(it->path());
        for (const auto& p : left) std::filesystem::remove_all(p, ec);
    }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    static std::string childPrefix(pid_t parent) { return "gantrel-test-" + std::to_string(parent) + "-child-"; }

    std::string path_;
};

#endif
