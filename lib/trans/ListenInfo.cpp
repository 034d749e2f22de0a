#include "trans/ListenInfo.h"

#include <cstdlib>
#include <cstring>

#include "stream/GnSocket.h"
#include "thread/Thread.h"
#include "util/cstr.h"

ListenInfo::~ListenInfo() {
    stop();
    close();
    delete socket;
    socket = nullptr;
}

void ListenInfo::close() {
    if (socket) socket->close();
}

int ListenInfo::stop() {
    int expected = 0;
    int stopped = compare_and_swap(&state, &expected, 2);
    if (socket) socket->shutdown();
    if (thread.joinable()) {
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();
        else
            thread.join();
    }
    close();
    return stopped;
}

bool ListenInfo::running() const { return __atomic_load_n(&state, __ATOMIC_SEQ_CST) == 0; }

InetListenInfo::~InetListenInfo() {
    std::free(service_name);
    service_name = nullptr;
}

string& InetListenInfo::identity() {
    if (identity_text.empty()) {
        identity_text += "port ";
        identity_text += port;
    }
    return identity_text;
}

void InetListenInfo::setServiceName(const char* n) {
    std::free(service_name);
    service_name = n ? strdupx(n) : nullptr;
}

UnixListenInfo::~UnixListenInfo() {
    std::free(path);
    path = nullptr;
}

void UnixListenInfo::setPath(const char* p) {
    std::free(path);
    path = p ? strdupx(p) : nullptr;
}
