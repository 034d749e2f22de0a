#ifndef GANTREL_TRANS_LISTENINFO_H
#define GANTREL_TRANS_LISTENINFO_H

// What the process knows of one of its listeners: the listening socket, the listener thread,
// the state word (0 while running; shutdown sets 2) and a text naming the listener in logs.
// InetListenInfo listens on a port (stream or datagram), UnixListenInfo on a Unix socket path.
//
// A listener stops cleanly: the state word goes from 0 to 2, the socket is shut down, which
// wakes the thread blocked on it, and the thread is joined.

#include <thread>

#include "util/string.h"

class GnSocket;

class ListenInfo {
public:
    ListenInfo() = default;
    virtual ~ListenInfo();
    ListenInfo(const ListenInfo&) = delete;
    ListenInfo& operator=(const ListenInfo&) = delete;

    // Closes the listening socket when there is one.
    virtual void close();
    virtual string& identity() { return identity_text; }

    // Stops the listener: state 0 -> 2, the socket shut down, the thread joined, the socket
    // closed. Returns 1 when this call stopped it, 0 when its state was not 0.
    int stop();
    bool running() const;

    GnSocket* socket = nullptr;  // owned
    string identity_text;
    int state = 0;
    std::thread thread;
};

class InetListenInfo : public ListenInfo {
public:
    InetListenInfo() = default;
    ~InetListenInfo() override;

    // "port N" appended to the identity text when it is still empty.
    string& identity() override;
    // Keeps a heap copy of the service name.
    void setServiceName(const char* name);

    int port = 0;
    char* service_name = nullptr;
    bool datagram = false;
};

class UnixListenInfo : public ListenInfo {
public:
    UnixListenInfo() = default;
    ~UnixListenInfo() override;

    void setPath(const char* p);

    char* path = nullptr;  // heap buffer
    string name;
};

#endif
