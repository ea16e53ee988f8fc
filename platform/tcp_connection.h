// What the system knows about a TCP connection between two programs on this
// machine: which user owns the socket at the other end, and a way for another
// thread to end the reads (or all traffic) on this process's own socket of it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>


namespace plat {

// One TCP connection as the accepting side sees it; addresses are numeric
// texts ("127.0.0.1", "::1").
struct TcpConnectionEnds {
  std::string local_address;
  int local_port = 0;
  std::string remote_address;
  int remote_port = 0;
  // This process's own socket of the connection (a descriptor, a SOCKET
  // handle), as the server library names it; -1 when not known. The calls
  // below that act on the process's own socket act on this one, and only
  // while it still has these ends. The caller makes sure that the
  // connection is not closed meanwhile (its number could be reused).
  intptr_t socket = -1;
};

// Whose program holds the socket at the remote end of a connection.
enum class SocketUser {
  same,     // the user this program runs as (on Linux also root, who may act as anyone)
  other,    // another user
  unknown,  // cannot be told: the remote socket is not on this machine, its
            // program has closed it already, or the system's socket tables
            // cannot be read (under Wine also: a program that is no Windows
            // program, and an IPv6 socket)
  not_yet,  // cannot be told before the remote program has sent on the
            // connection, and nothing has come from it yet: under Wine the
            // system knows a socket's process only once the process has used
            // it. Answered only for ends that carry their socket, which
            // has nothing waiting to be read; never on Linux.
};

// The owner of the remote end of the connection, measured against the user
// this program runs as. Looks at the remote socket alone: on Linux one query
// of the kernel's socket diagnostics (the socket tables, read line by line,
// only on a system without them); on Windows one row of the system's
// connection table, whose reading serves every connection that asks while
// it is read.
SocketUser RemoteSocketUser(const TcpConnectionEnds& ends);

// Ends the reads on this process's own socket of the connection (its
// `socket`): a read that waits on it returns at once as at the end of the
// stream, as does every later one; writes still go out. False when the ends
// name no socket, or one that no longer has these ends.
// On Windows the socket's waits are cancelled from then on until its owner
// closes it: a wait for it to become readable fails within moments, and so
// may a send's wait for room (a send that finds room goes out); bytes that
// come later reset the connection.
bool EndSocketReads(const TcpConnectionEnds& ends);

// Ends both directions of this process's own socket of the connection: a
// send blocked on it fails at once and its reader sees the end of the stream,
// after which its owner closes it as usual. False as above. On Windows, as
// above: waits in progress fail, and later sends fail at once.
bool ShutDownConnection(const TcpConnectionEnds& ends);

// True when `bytes` written to the socket now go into its send buffer whole,
// without waiting for the other end (true as well when the system cannot
// tell). A writer that must be able to add a short message later (a closing
// frame) asks for that much more. Windows tells only whether the socket
// takes a send now, not how much room it has: there this is true while the
// socket is writable (under Wine: while at least a third of the host's
// buffer is free, which has room for many frames), whatever `bytes` is.
bool SendBufferTakes(intptr_t socket, size_t bytes);

// Waits until the socket's send buffer has room again, at most `timeout_ms`,
// and then a moment more: a buffer with some room, but not enough, is not
// looked at again and again.
void WaitForSendRoom(intptr_t socket, uint32_t timeout_ms);

// This process's own socket of a connection, read directly: for a connection
// that the server library hands over once it has answered its handshake.
// One thread reads; EndReads may come from any thread. The reader holds a
// copy of the socket, so that what it reads stays that connection's whatever
// the server library does with its own; the copy goes with the reader.
class OwnSocketReader {
 public:
  // Null when the ends name no socket, or one that no longer has these ends.
  static std::unique_ptr<OwnSocketReader> Open(const TcpConnectionEnds& ends);
  ~OwnSocketReader();
  OwnSocketReader(const OwnSocketReader&) = delete;
  OwnSocketReader& operator=(const OwnSocketReader&) = delete;

  // Reads up to `size` bytes, waiting at most until `deadline`
  // (time_point::max() waits as long as it takes): the count; 0 when the
  // deadline passed first; -1 at the end of the stream or on an error.
  int Read(std::uint8_t* into, std::size_t size, std::chrono::steady_clock::time_point deadline);

  // Ends the reads on the socket: a Read waiting on another thread returns
  // -1 at once, and so does every later read of anyone (the server
  // library's own included); writes still go out. On Windows, where ending
  // the reads wakes no wait, the socket's waits are cancelled from then on
  // until its owner closes it: a later wait of the server library for input
  // fails within moments, and so may a send's wait for room.
  void EndReads();

 private:
  struct Impl;
  explicit OwnSocketReader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace plat
