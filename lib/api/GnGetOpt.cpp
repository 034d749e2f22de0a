#include "api/GnGetOpt.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "log/Printer.h"

namespace {
bool isModifier(char c) { return c == ':' || c == '^' || c == '#' || c == '!' || c == '%' || c == '@'; }
}  // namespace

GnGetOpt::GnGetOpt(int argc, char** argv, const char* options)
    : argc_(argv ? argc : 0),
      argv_(argv),
      options_(options ? options : "") {}

GnGetOpt::~GnGetOpt() = default;

int GnGetOpt::check_valid_optlist() {
    bool seen[256] = {};
    for (const char* p = options_; *p;) {
        const unsigned char letter = static_cast<unsigned char>(*p);
        if (isModifier(*p) || seen[letter]) return -1;
        seen[letter] = true;
        ++p;
        if (*p == ':' || *p == '^' || *p == '#') {
            ++p;
        } else if (*p == '!') {
            if (p[1] != '%') return -1;
            p += 2;
        } else if (isModifier(*p)) {
            return -1;
        }
    }
    return 0;
}

GnGetOpt::Kind GnGetOpt::kindOf(char letter) const {
    for (const char* p = options_; *p; ++p) {
        if (isModifier(*p)) continue;
        if (*p != letter) continue;
        switch (p[1]) {
        case ':': return VALUE;
        case '^': return LIST;
        case '#': return SIGNED_LIST;
        case '!': return p[2] == '%' ? CATEGORY_LIST : FLAG;
        default: return FLAG;
        }
    }
    return FLAG;
}

bool GnGetOpt::isOptionWord(const char* w) const { return w && w[0] == '-' && w[1] != '\0'; }

void GnGetOpt::takeList(const char* rest, Kind kind) {
    if (rest && *rest) words_.push_back(rest);
    if (kind == CATEGORY_LIST) {
        while (index_ < argc_ && argv_[index_] && argv_[index_][0] == '%') words_.push_back(argv_[index_++]);
        return;
    }
    if (kind == SIGNED_LIST && words_.empty() && index_ < argc_ && argv_[index_]) {
        // The sign's place: the first word is taken whatever it begins with, a lone sign with
        // the word after it.
        const char* first = argv_[index_++];
        words_.push_back(first);
        const bool lone_sign = (first[0] == '+' || first[0] == '-') && first[1] == '\0';
        if (lone_sign && index_ < argc_ && argv_[index_]) words_.push_back(argv_[index_++]);
    }
    while (index_ < argc_ && argv_[index_] && !isOptionWord(argv_[index_])) words_.push_back(argv_[index_++]);
}

int GnGetOpt::next(char* c) {
    value_ = nullptr;
    words_.clear();
    count_ = 0;
    handed_ = false;
    if (pos_ == 0) {
        if (index_ >= argc_ || !argv_[index_]) {
            if (c) *c = 0;
            return -1;
        }
        if (!isOptionWord(argv_[index_])) {
            takeList(nullptr, LIST);
            count_ = words_.size();
            if (c) *c = '@';
            return '@';
        }
        pos_ = 1;
    }
    const char* word = argv_[index_];
    const char letter = word[pos_++];
    const char* rest = word + pos_;
    const Kind kind = kindOf(letter);
    if (kind == FLAG) {
        if (*rest == '\0') {
            ++index_;
            pos_ = 0;
        }
    } else {
        // The letter takes the rest of its word and what follows.
        ++index_;
        pos_ = 0;
        if (kind == VALUE) {
            if (*rest)
                value_ = rest;
            else if (index_ < argc_ && argv_[index_] && !isOptionWord(argv_[index_]))
                value_ = argv_[index_++];
        } else {
            takeList(rest, kind);
            count_ = words_.size();
        }
    }
    if (c) *c = letter;
    return static_cast<unsigned char>(letter);
}

char** GnGetOpt::copyWords() const {
    if (words_.empty()) return nullptr;
    char** list = static_cast<char**>(std::calloc(words_.size() + 1, sizeof(char*)));
    if (!list) gn_out_of_memory("GnGetOpt: no memory for an option list");
    for (size_t i = 0; i < words_.size(); ++i) {
        if ((list[i] = strdup(words_[i]))) continue;
        freelist(&list);
        gn_out_of_memory("GnGetOpt: no memory for an option list");
    }
    return list;
}

char** GnGetOpt::list() {
    if (handed_) return nullptr;
    handed_ = true;
    return copyWords();
}

char** GnGetOpt::get_strings() const { return copyWords(); }

void GnGetOpt::freelist(char*** list) {
    if (!list || !*list) return;
    for (char** p = *list; *p; ++p) std::free(*p);
    std::free(*list);
    *list = nullptr;
}
