/*
 * Mails gather under the mutex; send swaps the whole queue into a local list, so add and count
 * never wait for a mail program.
 */
#include "cm/model/PendingMail.h"

#include "thread/Thread.h"

void PendingMail::add(const LocalMailer& mail) {
    std::lock_guard<std::mutex> g(m_);
    mails_.push_back(mail);
}

void PendingMail::send() {
    std::deque<LocalMailer> out;
    {
        std::lock_guard<std::mutex> g(m_);
        out.swap(mails_);
    }
    // An empty queue returns before control is given up.
    if (out.empty()) return;
    ControlReleased released;
    for (LocalMailer& mail : out) mail.send();
}

int PendingMail::count() {
    std::lock_guard<std::mutex> g(m_);
    return static_cast<int>(mails_.size());
}
