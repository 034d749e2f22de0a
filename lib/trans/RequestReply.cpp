#include "trans/RequestReply.h"

#include "stream/GnStream.h"

int RequestReply::write(GnStream& s, int code, Vector<string>* messages) {
    s.encode();
    Vector<string> none(0, 5);
    return s.route(code) && s.route(messages ? *messages : none) && s.endofrecord(TRUE);
}

int RequestReply::read(GnStream& s, int& code, Vector<string>& messages) {
    s.decode();
    int c = 0;
    if (!s.route(c)) return 0;
    code = c;
    Vector<string> texts(0, 5);
    // A record that ends after the integer carries no messages.
    if (s.route(texts))
        messages = texts;
    else
        messages.clear();
    return 1;
}
