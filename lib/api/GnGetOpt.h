#ifndef GANTREL_API_GNGETOPT_H
#define GANTREL_API_GNGETOPT_H

// GnGetOpt: the option parser of the commands.
//
// The option string lists the letters a command takes, each followed by what it takes:
//     x       a flag
//     x:      one value: the rest of its word, else the next word unless that is an option word
//     x^      a list: the rest of its word, then the words up to the next option word
//     x#      a list whose first word may begin with "+" or "-" (a sign: "-d +30", "-h -host1"):
//             the rest of its word, else the next word whatever it is; a lone "+" or "-" takes
//             the word after it as well; the list then runs up to the next option word
//     x!%     a list of category words: the rest of its word, then the words that begin with "%"
// An option word begins with "-" and has more after it; a lone "-" is a plain word.
// Several letters may share one word ("-lr"); a letter that takes a value or a list takes the
// rest of the word as its first word. A run of words that are no option, outside a list, is
// reported as the bare-word letter '@' with the run as its list. A letter that the string does
// not name is reported as itself, as a flag, so that the command can refuse it.
//
// Lists are handed over as NULL-terminated arrays of new C texts, freed with freelist.

#include <cstddef>
#include <vector>

class GnGetOpt {
public:
    // argv[0] is the program; parsing starts at argv[1]. The option string is kept by pointer.
    GnGetOpt(int argc, char** argv, const char* options);
    ~GnGetOpt();
    GnGetOpt(const GnGetOpt&) = delete;
    GnGetOpt& operator=(const GnGetOpt&) = delete;

    // 0 when the option string is well formed: every letter once, followed by nothing, ':',
    // '^', '#' or "!%". -1 otherwise (the parser still reads the letters it can).
    int check_valid_optlist();

    // The next option letter, '@' for a run of bare words, -1 at the end; also stored in *c
    // when c is given (the letter, or 0 at the end).
    int next(char* c = nullptr);
    // The value of the last ':' letter; null when it had none. It points into argv.
    const char* value() const { return value_; }
    // The words of the last list letter or bare-word run, handed over to the caller (a second
    // call gives null); null when there were none.
    char** list();
    // The number of those words.
    int listsize() const { return static_cast<int>(count_); }
    // A new copy of the same words, each call; null when there were none.
    char** get_strings() const;
    // Frees a list of this parser (each text and the array) and sets *list to null.
    static void freelist(char*** list);

private:
    enum Kind { FLAG, VALUE, LIST, SIGNED_LIST, CATEGORY_LIST };
    Kind kindOf(char letter) const;
    bool isOptionWord(const char* w) const;
    void takeList(const char* rest, Kind kind);
    char** copyWords() const;

    int argc_;
    char** argv_;
    const char* options_;
    int index_ = 1;  // the word being read
    int pos_ = 0;    // the next letter's place in an option word; 0 between words
    const char* value_ = nullptr;
    std::vector<const char*> words_;  // the last list's words (pointers into argv)
    size_t count_ = 0;
    bool handed_ = false;
};

#endif
