/*
 * Splits a line into owned words and lists pointers to them.
 */
#include "thread/ArgList.h"

int ArgList::make(const char* text) {
    words_.clear();
    ptrs_.clear();
    const char* p = text ? text : "";
    while (*p) {
        while (*p == ' ' || *p == '\t') ++p;
        const char* start = p;
        while (*p && *p != ' ' && *p != '\t') ++p;
        if (p > start) words_.emplace_back(start, p);
    }
    // Taken only after the last insertion, since a growing words_ moves its strings.
    for (auto& w : words_) ptrs_.push_back(w.data());
    ptrs_.push_back(nullptr);
    return count();
}
