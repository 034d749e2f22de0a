#ifndef GANTREL_CONFIG_EXPRLEXER_H
#define GANTREL_CONFIG_EXPRLEXER_H

// Tokens of the expression language.
//
//   integers      42            floats   1.5  .5  2e3  1.5E-2
//   strings       "text"        (a '\' takes the next character as it is: "a\"b")
//   booleans      TRUE FALSE    (any case)
//   names         [A-Za-z_][A-Za-z0-9_]*
//   operators     ( ) = == != < <= > >= + - * / ! && ||
//
// Lexing depends on nothing but the text itself, so a text that lexes alone lexes to the same
// tokens wherever it is pasted between two blanks or parentheses.

#include <cstdint>
#include <vector>

#include "util/string.h"

enum class ExprTok {
    End, Int, Float, String, Name, True, False,
    LParen, RParen, Assign, Plus, Minus, Star, Slash, Not, And, Or, Eq, Ne, Lt, Le, Gt, Ge,
};

struct ExprToken {
    ExprTok kind = ExprTok::End;
    string text;        // a name, or a string literal's value
    int64_t ival = 0;
    double fval = 0;
    int pos = 0;        // offset in the source text
};

class ExprLexer {
public:
    // Splits `text` into tokens ending with one End token. False with a message on a character
    // or literal that is not part of the language (an integer that does not fit 64 bits, an
    // unterminated string, a lone '&' or '|', ...).
    static bool tokenize(const char* text, std::vector<ExprToken>& out, string& error);
};

#endif
