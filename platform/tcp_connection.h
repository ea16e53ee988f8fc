// What the system knows about a TCP connection between two programs on this
// machine: which user owns the socket at the other end, and a way for another
// thread to end the reads (or all traffic) on this process's own socket of it.
#pragma once

#include <cstdint>
#include <string>

namespace plat {

// One TCP connection as the accepting side sees it; addresses are numeric
// texts ("127.0.0.1", "::1").
struct TcpConnectionEnds {
  std::string local_address;
  int local_port = 0;
  std::string remote_address;
  int remote_port = 0;
};

// Whose program holds the socket at the remote end of a connection.
enum class SocketUser {
  same,     // the user this program runs as (on Linux also root, who may act as anyone)
  other,    // another user
  unknown,  // cannot be told: the remote socket is not on this machine, its
            // program has closed it already, or the system's socket tables
            // cannot be read (under Wine also: a program that is no Windows
            // program, an IPv6 socket, and a socket its program has not yet
            // sent on)
};

// The owner of the remote end of the connection, measured against the user
// this program runs as.
SocketUser RemoteSocketUser(const TcpConnectionEnds& ends);

// Ends the reads on this process's own socket of the connection: a read that
// waits on it returns at once as at the end of the stream, as does every later
// one; writes still go out. False when the process holds no such socket.
// On Windows a wait on the socket in progress (for it to become readable)
// fails at once, and bytes that come later reset the connection.
bool EndSocketReads(const TcpConnectionEnds& ends);

// Ends both directions of this process's own socket of the connection: a
// send blocked on it fails at once and its reader sees the end of the stream,
// after which its owner closes it as usual. False when the process holds no
// such socket. The caller makes sure that the connection is not closed
// meanwhile (its descriptor could be reused). On Windows, as above: waits in
// progress fail, and later sends fail at once.
bool ShutDownConnection(const TcpConnectionEnds& ends);

}  // namespace plat
