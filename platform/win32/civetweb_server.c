/* The server library, compiled from its source as it is, and one function
 * more: the socket of a connection that the server has handed to one of its
 * workers. The system offers no list of a process's sockets, so this is how
 * the program knows which socket a connection is, without looking among its
 * handles. */
#include "civetweb.c"

uintptr_t qv_server_connection_socket(const struct mg_connection *conn)
{
	return conn != NULL ? (uintptr_t)conn->client.sock : (uintptr_t)INVALID_SOCKET;
}
