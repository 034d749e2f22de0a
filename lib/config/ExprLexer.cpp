#include "config/ExprLexer.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "util/cstr.h"

static bool is_name_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
static bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
static bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Reads a number at s[i]; advances i past it.
static bool number(const char* s, int& i, ExprToken& t, string& error) {
    const int start = i;
    bool is_float = false;
    while (is_digit(s[i])) ++i;
    if (s[i] == '.') {
        is_float = true;
        ++i;
        while (is_digit(s[i])) ++i;
    }
    if (s[i] == 'e' || s[i] == 'E') {
        int j = i + 1;
        if (s[j] == '+' || s[j] == '-') ++j;
        if (is_digit(s[j])) {
            is_float = true;
            i = j;
            while (is_digit(s[i])) ++i;
        }
    }
    if (is_name_char(s[i])) {
        error = "malformed number at offset " + string(start);
        return false;
    }
    const string digits(s + start, static_cast<size_t>(i - start));
    errno = 0;
    if (is_float) {
        t.kind = ExprTok::Float;
        t.fval = std::strtod(digits, nullptr);
        if (errno == ERANGE && (t.fval > 1 || t.fval < -1)) {
            error = "number out of range at offset " + string(start);
            return false;
        }
        return true;
    }
    int err = 0;
    t.kind = ExprTok::Int;
    t.ival = atoi64(digits, &err);
    if (err) {
        error = "integer out of range at offset " + string(start);
        return false;
    }
    return true;
}

bool ExprLexer::tokenize(const char* text, std::vector<ExprToken>& out, string& error) {
    const char* s = text ? text : "";
    std::vector<ExprToken> tokens;
    int i = 0;
    while (true) {
        while (s[i] && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
        ExprToken t;
        t.pos = i;
        const char c = s[i];
        if (!c) {
            tokens.push_back(t);
            break;
        }
        if (is_digit(c) || (c == '.' && is_digit(s[i + 1]))) {
            if (!number(s, i, t, error)) return false;
        } else if (is_name_start(c)) {
            const int start = i;
            while (is_name_char(s[i])) ++i;
            t.text = string(s + start, static_cast<size_t>(i - start));
            t.kind = t.text.equalsNoCase("TRUE") ? ExprTok::True
                     : t.text.equalsNoCase("FALSE") ? ExprTok::False
                                                    : ExprTok::Name;
        } else if (c == '"') {
            ++i;
            std::string value;
            while (s[i] && s[i] != '"') {
                if (s[i] == '\\' && s[i + 1]) ++i;
                value += s[i++];
            }
            if (s[i] != '"') {
                error = "unterminated string at offset " + string(t.pos);
                return false;
            }
            ++i;
            t.kind = ExprTok::String;
            t.text = string(std::move(value));
        } else {
            const char n = s[i + 1];
            int len = 1;
            switch (c) {
            case '(': t.kind = ExprTok::LParen; break;
            case ')': t.kind = ExprTok::RParen; break;
            case '+': t.kind = ExprTok::Plus; break;
            case '-': t.kind = ExprTok::Minus; break;
            case '*': t.kind = ExprTok::Star; break;
            case '/': t.kind = ExprTok::Slash; break;
            case '=': t.kind = n == '=' ? ExprTok::Eq : ExprTok::Assign; len = n == '=' ? 2 : 1; break;
            case '!': t.kind = n == '=' ? ExprTok::Ne : ExprTok::Not; len = n == '=' ? 2 : 1; break;
            case '<': t.kind = n == '=' ? ExprTok::Le : ExprTok::Lt; len = n == '=' ? 2 : 1; break;
            case '>': t.kind = n == '=' ? ExprTok::Ge : ExprTok::Gt; len = n == '=' ? 2 : 1; break;
            case '&':
            case '|':
                if (n != c) {
                    error = string("'") + c + "' at offset " + string(i) + " (write " + c + c + ")";
                    return false;
                }
                t.kind = c == '&' ? ExprTok::And : ExprTok::Or;
                len = 2;
                break;
            default:
                error = string("unexpected character '") + c + "' at offset " + string(i);
                return false;
            }
            i += len;
        }
        tokens.push_back(std::move(t));
    }
    out = std::move(tokens);
    return true;
}
