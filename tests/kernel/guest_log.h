// The guest's syslog: the guest runs no syslog daemon, so a test program binds
// the datagram socket /dev/log itself and reads what the library's real
// syslog() calls send there.
#ifndef ORVA_TESTS_KERNEL_GUEST_LOG_H
#define ORVA_TESTS_KERNEL_GUEST_LOG_H

#include <string>
#include <vector>

namespace orvakernel {

struct GuestLogLine {
    int priority;      // LOG_ERR, LOG_DEBUG, ... (facility bits removed)
    std::string text;  // the message after the "<pri>date tag[pid]: " header
};

// Lines received since the last call of ClearGuestLog, oldest first. The first
// call of either binds /dev/log; false from GuestLogReady tells why it could
// not (then no line is ever received).
bool GuestLogReady(std::string *why);
std::vector<GuestLogLine> GuestLog();
void ClearGuestLog();

// The messages of GuestLog with the locations that change with every edit
// left out: the leading "unit:line " is cut and every error triple
// "[0xXXXX unit:line]" reads "[0xXXXX *]". A trailing newline is dropped.
std::vector<std::string> GuestMessages();

}  // namespace orvakernel

#endif
