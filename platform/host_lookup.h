#pragma once
// Looking a host name up without holding the window. getaddrinfo can take as long as the
// resolver's time-outs on a broken DNS (several seconds per server and try), so the lookup
// runs on a worker thread. The caller still waits for the answer, as a connection needs
// it; on a thread that has asked for it (the window's), the wait keeps the event loop
// turning, so the window repaints and its timers run, while the user's input waits.

#include <QByteArray>
#include <functional>
#include <netdb.h>

namespace platform {

// getaddrinfo's shape; tests put a slow or failing one in its place.
using HostResolver = std::function<int(const char* host, const char* service, const addrinfo* hints,
                                       addrinfo** found)>;
// Empty: getaddrinfo. What a resolver returns is freed with freeaddrinfo.
void setHostResolver(HostResolver resolver);

// For lookups made on the calling thread from now on: wait turning the thread's event loop
// (true) or blocked (false, the default; the command line has nothing to keep turning).
void setHostLookupTurnsEvents(bool turn);

// getaddrinfo on a worker thread; returns when it has answered.
int lookUpHost(const QByteArray& host, const QByteArray& service, const addrinfo& hints,
               addrinfo** found);

} // namespace platform
