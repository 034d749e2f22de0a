/*
 * Writes and reads the return-data record, and lets a daemon deliver one over a new TCP
 * connection. write and read must route the fields in the same order, since the integers are told
 * apart only by position. The sender shortens a long text because the reader refuses a record that
 * exceeds the limit.
 */
#include "trans/CmdReturnData.h"

#include <memory>

#include "log/dprintf.h"
#include "stream/GnSocket.h"
#include "stream/GnStream.h"
#include "trans/GnMoveJobParms.h"
#include "trans/GnNetProcess.h"

int CmdReturnData::write(GnStream& s) {
    s.encode();
    string t = text;
    return s.route(return_type) && s.route(data_type) && s.route(command) && s.route(return_code) && s.route(t) &&
           s.endofrecord(TRUE);
}

int CmdReturnData::read(GnStream& s) {
    s.decode();
    // Decoding fills a temporary, and the caller's record is replaced only after every check has
    // passed.
    CmdReturnData r;
    if (!s.skiprecord() || !s.route(r.return_type) || !s.route(r.data_type) || !s.route(r.command) ||
        !s.route(r.return_code) || !s.route(r.text))
        return 0;
    // A text of exactly 8192 bytes is accepted; 8193 bytes fail the read.
    if (r.text.length() > MAX_TEXT) return 0;
    *this = r;
    return 1;
}

int GnNetProcess::sendCmdReturnData(RemoteCmdParms* address, int return_type, int data_type, int command, int code,
                                    const string& text) {
    // A request that named no return address gets 0 without a connection attempt or a log line.
    if (!address || !address->present()) return 0;
    string error;
    GnSocket* sock = GnSocket::connectTcp(address->host.c_str(), address->port, CmdReturnData::TIMEOUT_MS, &error);
    if (!sock) {
        dprintfx(D_ALWAYS, "Cannot send return data to %s port %d: %s\n", address->host.c_str(), address->port,
                 error.c_str());
        return 0;
    }
    sock->setWriteTimeout(CmdReturnData::TIMEOUT_MS);
    std::unique_ptr<GnStream> s(new GnStream(sock, CmdReturnData::TIMEOUT_MS));
    CmdReturnData r;
    r.return_type = return_type;
    r.data_type = data_type;
    r.command = command;
    r.return_code = code;
    r.text = text;
    // A text of 9000 bytes goes out as its first 8192, which read still accepts.
    if (r.text.length() > CmdReturnData::MAX_TEXT) r.text = r.text.substr(0, CmdReturnData::MAX_TEXT);
    if (!r.write(*s)) {
        dprintfx(D_ALWAYS, "Cannot send return data to %s port %d\n", address->host.c_str(), address->port);
        return 0;
    }
    return 1;
}
