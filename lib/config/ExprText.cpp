#include "config/ExprText.h"

#include "config/ExprParser.h"

bool ExprText::refuse(const string& why) {
    if (valid_) error_ = why;
    valid_ = false;
    return false;
}

ExprText& ExprText::append(const char* fixed) {
    text_ += fixed;
    return *this;
}

bool ExprText::embed(const char* user) {
    std::unique_ptr<ExprNode> alone;
    string why;
    const bool whole = ExprParser::expression(user, alone, why);
    text_ += "(";
    text_ += user;
    text_ += ")";
    return whole || refuse("the text \"" + string(user) + "\" is not one expression: " + why);
}

bool ExprText::format(const char* fmt, const char* user) {
    text_.clear();
    valid_ = true;
    error_.clear();
    int used = 0;
    for (const char* p = fmt ? fmt : ""; *p; ++p) {
        if (*p != '%') {
            text_ += *p;
        } else if (p[1] == '%') {
            text_ += '%';
            ++p;
        } else if (p[1] == 's' && used == 0) {
            embed(user);
            ++used;
            ++p;
        } else {
            return refuse("the format \"" + string(fmt) + "\" does not take one text");
        }
    }
    if (used != 1) return refuse("the format \"" + string(fmt) + "\" does not take one text");
    return valid_;
}

Expr* ExprText::scan() const {
    if (!valid_) return nullptr;
    return ::scan(text_.c_str());
}
