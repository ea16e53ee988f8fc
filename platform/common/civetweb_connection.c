/* The web server library, compiled from its source as it is, and the few
 * looks at a connection that its interface lacks (civetweb_connection.h).
 * They read the library's own connection object, so they are compiled here,
 * with it. */
#include "civetweb.c"

#include "platform/civetweb_connection.h"

intptr_t qv_connection_socket(const struct mg_connection *conn)
{
	if (conn == NULL || conn->client.sock == INVALID_SOCKET) {
		return -1;
	}
	return (intptr_t)conn->client.sock;
}

/* One socket address as a numeric address and port. */
static int qv_end_of(const union usa *address, struct qv_connection_end *end)
{
	end->address[0] = '\0';
	end->port = 0;
	if (address->sa.sa_family != AF_INET
#if defined(USE_IPV6)
	    && address->sa.sa_family != AF_INET6
#endif
	) {
		return 0;
	}
	sockaddr_to_string(end->address, sizeof(end->address), address);
	end->port = (int)ntohs(USA_IN_PORT_UNSAFE(address));
	return end->address[0] != '\0';
}

int qv_connection_ends(const struct mg_connection *conn,
                       struct qv_connection_end *local,
                       struct qv_connection_end *remote)
{
	int known;
	local->address[0] = remote->address[0] = '\0';
	local->port = remote->port = 0;
	if (conn == NULL || conn->client.sock == INVALID_SOCKET) {
		return 0;
	}
	/* Both are filled in when the connection is accepted, before a worker
	 * takes it. */
	known = qv_end_of(&conn->client.lsa, local);
	known = qv_end_of(&conn->client.rsa, remote) && known;
	if (!known) {
		local->address[0] = remote->address[0] = '\0';
		local->port = remote->port = 0;
	}
	return known;
}

size_t qv_connection_bytes_ahead(const struct mg_connection *conn, const char **bytes)
{
	*bytes = NULL;
	if (conn == NULL || conn->buf == NULL || conn->request_len <= 0
	    || conn->data_len <= conn->request_len
	    || conn->data_len > conn->buf_size) {
		return 0;
	}
	*bytes = conn->buf + conn->request_len;
	return (size_t)(conn->data_len - conn->request_len);
}
