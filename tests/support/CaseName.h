#ifndef GANTREL_TESTS_CASENAME_H
#define GANTREL_TESTS_CASENAME_H

// Names the cases of a parameterised test after their `what` text, each character that cannot
// stand in a test name made '_': INSTANTIATE_TEST_SUITE_P(Cases, Suite, values, caseName<Case>).

#include <gtest/gtest.h>

#include <cctype>
#include <string>

template <class Case>
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    std::string n = info.param.what;
    for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
}

#endif
