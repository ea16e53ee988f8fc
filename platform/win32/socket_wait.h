// Waiting on one Winsock socket, for the TCP client and the server's own
// connections alike.
//
// A wait that may last is a wait on an event that the system sets when the
// socket's state changes (WSAEventSelect), never a poll of the socket with a
// time-out: a socket poll whose time-out runs out just as the socket became
// ready is a race that some systems (Wine's server) do not survive, and
// repeated short polls make it likely. The only polls are looks that do not
// wait at all.
#pragma once

#include <winsock2.h>

#include <chrono>

namespace plat {

// Looks once, without waiting, whether the socket can be written (`write`;
// for a socket being connected: whether its connection is made) or read (or
// has reached the end of its stream): 1 ready, 0 not yet, -1 failed (a
// connection refused or reset, or no socket).
int SocketReadyNow(SOCKET s, bool write);

// Waits until the socket is ready as SocketReadyNow tells it, or has failed,
// until `deadline` (one look when it has passed), or until the event `wake`
// (when given) is set: 1 ready, 0 time-out or woken, -1 failure.
//
// While it waits the socket carries this wait's event selection, which the
// system keeps for the socket, not for the handle: another handle of the
// same socket (a copy made with WSADuplicateSocket) shares it, and a second
// event selection on the socket would replace it. So at most one thread
// waits this way on a socket at a time; reads that wait go through
// overlapped receives instead, which never touch the selection. The
// selection is taken off again before the call returns; the socket stays in
// non-blocking mode, which the selection sets (the program's sockets are
// non-blocking already).
int WaitForSocket(SOCKET s, bool write, std::chrono::steady_clock::time_point deadline, HANDLE wake = nullptr);

// Ends every WaitForSocket in progress on the handle `s` (as 0, woken): for
// a socket whose traffic was ended, which changes no state that such a wait
// looks for.
void WakeSocketWaits(SOCKET s);

// The milliseconds from now until `deadline`, rounded up, for a wait on the
// system's objects: 0 once it has passed, INFINITE for time_point::max().
DWORD MillisecondsUntil(std::chrono::steady_clock::time_point deadline);

}  // namespace plat
