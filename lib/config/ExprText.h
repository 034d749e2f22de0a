#ifndef GANTREL_CONFIG_EXPRTEXT_H
#define GANTREL_CONFIG_EXPRTEXT_H

// A growable text for building an expression statement around a user's text, in place of a
// fixed buffer and sprintf:
//
//     ExprText t;
//     t.format("REQUIREMENTS = (%s)", step_requirements);
//     Expr* e = t.scan();          // null when the user's text was refused
//
// The %s of the format receives the user's text as one parenthesised sub-expression, and only
// when that text is, by itself, one complete expression. A text that is not ("1) || (1",
// "x = 1", an unbalanced quote) is refused: the statement is marked invalid and `scan` gives
// null, so no text can close the parenthesis, add a statement or change the expression around
// it. Nothing is ever cut, whatever the length.

#include "config/Expr.h"
#include "util/string.h"

class ExprText {
public:
    ExprText() = default;

    // Replaces the text: the format with its one "%s" filled by the user's text as "(text)"
    // and "%%" written as "%". False, and the statement invalid, when the user's text is
    // refused or the format holds another '%' directive or not exactly one "%s".
    bool format(const char* fmt, const char* user);

    // Appends program text as it is.
    ExprText& append(const char* fixed);
    // Appends "(user)" when the user's text is one expression by itself; else marks the
    // statement invalid. Returns whether it was taken.
    bool embed(const char* user);

    bool valid() const { return valid_; }
    // Why the statement is invalid (empty while it is valid).
    const string& error() const { return error_; }
    // The text built so far (also when invalid, for messages).
    const char* text() const { return text_.c_str(); }
    int length() const { return text_.length(); }

    // Parses the statement; null when it is invalid or does not parse.
    Expr* scan() const;

private:
    bool refuse(const string& why);

    string text_;
    bool valid_ = true;
    string error_;
};

#endif
