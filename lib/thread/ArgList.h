#ifndef GANTREL_THREAD_ARGLIST_H
#define GANTREL_THREAD_ARGLIST_H

// An argument vector made from a command line split at blanks (spaces and tabs). No shell is
// involved: quotes, semicolons and the like are ordinary characters of a word.

#include <string>
#include <vector>

class ArgList {
public:
    ArgList() { ptrs_.push_back(nullptr); }
    ArgList(const ArgList&) = delete;
    ArgList& operator=(const ArgList&) = delete;

    // Replaces the list with the words of text; returns their number.
    int make(const char* text);
    // The words, ended by a null pointer, as execv wants them.
    char* const* argv() const { return ptrs_.data(); }
    int count() const { return static_cast<int>(words_.size()); }

private:
    std::vector<std::string> words_;
    std::vector<char*> ptrs_;
};

#endif
