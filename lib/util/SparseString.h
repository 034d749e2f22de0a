#ifndef GANTREL_UTIL_SPARSESTRING_H
#define GANTREL_UTIL_SPARSESTRING_H

// A text that most of its owners leave empty (a record's rarely used fields): one pointer while
// it was never given a non-empty value, the text itself made at the first such assignment and
// kept from then on (a later empty value empties it in place). It reads as `string` through its
// conversion and the forwarding members below. Like a `string` member, it takes no lock: its
// owner serialises writes against reads.

#include <memory>

#include "util/string.h"

class SparseString {
public:
    SparseString() = default;
    SparseString(const SparseString& o) { *this = o.get(); }
    SparseString& operator=(const SparseString& o) { return *this = o.get(); }
    SparseString& operator=(const string& v) {
        if (text_)
            *text_ = v;
        else if (!v.empty())
            text_ = std::make_unique<string>(v);
        return *this;
    }
    SparseString& operator=(const char* v) { return *this = string(v); }
    ~SparseString() = default;

    const string& get() const {
        static const string empty_text;
        return text_ ? *text_ : empty_text;
    }
    operator const string&() const { return get(); }
    // The text for writing in place; makes it.
    string& edit() {
        if (!text_) text_ = std::make_unique<string>();
        return *text_;
    }
    // Whether the text has been made.
    bool held() const { return text_ != nullptr; }

    const char* c_str() const { return get().c_str(); }
    int length() const { return get().length(); }
    size_t size() const { return get().size(); }
    bool empty() const { return !text_ || text_->empty(); }
    const std::string& str() const { return get().str(); }
    int compare(const string& o) const { return get().compare(o); }

private:
    std::unique_ptr<string> text_;
};

inline bool operator==(const SparseString& a, const SparseString& b) { return a.get() == b.get(); }
inline bool operator==(const SparseString& a, const string& b) { return a.get() == b; }
inline bool operator==(const SparseString& a, const char* b) { return a.get() == b; }

#endif
