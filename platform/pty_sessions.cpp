/*
 * Counts opens and closes of a pseudo-terminal's device end through inotify, so sessionBegan can
 * report a fresh open by the program.
 */
#include "pty_sessions.h"

#include <QFile>
#include <sys/inotify.h>
#include <unistd.h>

namespace platform {

PtySessions::PtySessions(const QString& devicePath) {
    watch_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch_ < 0) return;
    if (::inotify_add_watch(watch_, QFile::encodeName(devicePath).constData(), IN_OPEN | IN_CLOSE) <
        0) {
        ::close(watch_);
        watch_ = -1;
    }
}

PtySessions::~PtySessions() {
    if (watch_ >= 0) ::close(watch_);
}

bool PtySessions::sessionBegan() {
    if (watch_ < 0) return false;
    bool began = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(watch_, buffer, sizeof buffer);
        // The descriptor is non-blocking, so once no events are left the read fails and the drain
        // ends.
        if (got <= 0) break;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->mask & IN_OPEN) {
                // Only an open made while the count is zero begins a session: open, open, close,
                // close counts 1, 2, 1, 0 and reports one.
                began = began || openers_ == 0;
                ++openers_;
            }
            if ((event->mask & IN_CLOSE) && openers_ > 0) --openers_;
            // Events vary in length: a header followed by len bytes of name.
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    return began;
}

} // namespace platform
