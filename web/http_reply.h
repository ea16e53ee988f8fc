// How every HTTP handler of the web API answers: it writes the whole reply
// itself, status line and header included, and the body ends where the server
// closes the connection.
#pragma once

struct mg_connection;

// The header of every JSON reply, success or failure alike.
inline constexpr char kJsonReplyHeader[] =
    "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: *\r\n"
    "Content-Type: application/json\r\nConnection: close\r\n\r\n";

// The header of the page reply ("/index.html").
inline constexpr char kHtmlReplyHeader[] =
    "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: *\r\n"
    "Content-Type: text/html\r\nConnection: close\r\n\r\n";

// The program's version number (shown as 0.35).
inline constexpr int kProgramVersion = 35;

// Writes the JSON reply header alone.
void SendJsonHeader(mg_connection* conn);
