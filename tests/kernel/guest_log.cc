#include "guest_log.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <regex>
#include <thread>

namespace orvakernel {
namespace {

// A reader thread drains the socket as lines arrive: a datagram socket holds
// only a few queued messages, and a sender whose queue is full blocks, which
// would stop a test that logs more lines than that before reading them. A
// datagram is taken off the socket and stored under one lock, so that a
// reader who holds the lock finds every line sent so far either stored or
// still queued, never in between.
class Log {
public:
    Log() {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) {
            why_ = std::string("socket: ") + strerror(errno);
            return;
        }
        sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        strcpy(addr.sun_path, "/dev/log");
        unlink(addr.sun_path);
        if (bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
            why_ = std::string("bind /dev/log: ") + strerror(errno);
            close(fd_);
            fd_ = -1;
            return;
        }
        std::thread([this] {
            for (;;) {
                pollfd p = {fd_, POLLIN, 0};
                if (poll(&p, 1, -1) <= 0) continue;
                std::lock_guard<std::mutex> lock(mutex_);
                while (Receive()) {
                }
            }
        }).detach();
    }

    bool Ready(std::string *why) const {
        *why = why_;
        return fd_ >= 0;
    }

    // Whatever the library sent before this call is stored or queued by now.
    std::vector<GuestLogLine> Lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        while (Receive()) {
        }
        return lines_;
    }

    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        while (Receive()) {
        }
        lines_.clear();
    }

private:
    // One queued datagram into lines_, with mutex_ held; false when none.
    bool Receive() {
        if (fd_ < 0) return false;
        char buf[8192];
        ssize_t n = recv(fd_, buf, sizeof buf - 1, MSG_DONTWAIT);
        if (n <= 0) return false;
        std::string raw(buf, static_cast<size_t>(n));
        GuestLogLine line = {LOG_ERR, raw};
        // "<pri>Mmm dd hh:mm:ss tag: message", the tag being the program's
        // name (with "[pid]" after it when the caller asked for LOG_PID).
        size_t close = raw[0] == '<' ? raw.find('>') : std::string::npos;
        if (close != std::string::npos) {
            line.priority = LOG_PRI(atoi(raw.c_str() + 1));
            size_t colon = raw.find(": ", close + 16);
            if (colon != std::string::npos) line.text = raw.substr(colon + 2);
        }
        lines_.push_back(line);
        return true;
    }

    int fd_ = -1;
    std::string why_;
    std::mutex mutex_;
    std::vector<GuestLogLine> lines_;
};

Log &TheLog() {
    static Log *log = new Log;  // never destroyed: its thread outlives main
    return *log;
}

}  // namespace

bool GuestLogReady(std::string *why) { return TheLog().Ready(why); }
std::vector<GuestLogLine> GuestLog() { return TheLog().Lines(); }
void ClearGuestLog() { TheLog().Clear(); }

std::vector<std::string> GuestMessages() {
    static const std::regex head("^[A-Za-z0-9_.+-]+:[0-9]+ ");
    static const std::regex triple("\\[(0x[0-9A-F]{4}) [^\\]]*:-?[0-9]+\\]");
    std::vector<std::string> out;
    for (const GuestLogLine &line : GuestLog()) {
        std::string text = std::regex_replace(line.text, head, "", std::regex_constants::format_first_only);
        text = std::regex_replace(text, triple, "[$1 *]");
        if (!text.empty() && text.back() == '\n') text.pop_back();
        out.push_back(text);
    }
    return out;
}

}  // namespace orvakernel
