#pragma once
// Sessions on the device end of a pseudo-terminal, as a chip on the cable sees them: the
// program opens the line, talks and closes it; its next open begins a new session, which a
// chip meets freshly started (after the reset pulse, or the power cycle an STC chip needs).
// The device end is watched with inotify, which reports every open and close of it by any
// process. The PtyPair's own hold on it is opened before the watch and is not counted.

#include <QString>

namespace platform {

class PtySessions {
public:
    explicit PtySessions(const QString& devicePath);
    ~PtySessions();
    PtySessions(const PtySessions&) = delete;
    PtySessions& operator=(const PtySessions&) = delete;

    // Whether a session began since the last call: the device end was opened while no one
    // else held it. A second opener during a session (one refused as the port is in use)
    // begins none.
    bool sessionBegan();

private:
    int watch_ = -1; // the inotify descriptor; -1 when it could not be set up
    int openers_ = 0;
};

} // namespace platform
