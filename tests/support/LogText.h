#ifndef GANTREL_TESTS_LOGTEXT_H
#define GANTREL_TESTS_LOGTEXT_H

// Searches of a captured log: how often a text appears, whether it appears, and whether texts
// appear in a given order.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

inline int count(const std::string& log, const std::string& text) {
    int n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) n++;
    return n;
}

inline bool has(const std::string& log, const std::string& text) { return count(log, text) > 0; }

template <class Texts>
::testing::AssertionResult inOrderOf(const std::string& log, const Texts& texts) {
    size_t at = 0;
    for (const std::string& t : texts) {
        size_t found = log.find(t, at);
        if (found == std::string::npos) return ::testing::AssertionFailure() << "not found in order: " << t;
        at = found + t.size();
    }
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult inOrder(const std::string& log, std::initializer_list<std::string> texts) {
    return inOrderOf(log, texts);
}
inline ::testing::AssertionResult inOrder(const std::string& log, const std::vector<std::string>& texts) {
    return inOrderOf(log, texts);
}

#endif
