// How every HTTP handler of the web API answers: it writes the whole reply
// itself, status line and header included, and the body ends where the server
// closes the connection.
#pragma once

struct mg_connection;

// Every reply of the program tells the browser to drop what it keeps for
// the program's origin (cached pages, storage, service workers): another
// user's program may have served pages there while this one was not
// running, and those must not live on in the origin once it answers.
#define QV_CLEAR_SITE_DATA "Clear-Site-Data: \"cache\", \"storage\""

// The header of every JSON reply, success or failure alike.
inline constexpr char kJsonReplyHeader[] =
    "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: *\r\n"
    "Content-Type: application/json\r\n" QV_CLEAR_SITE_DATA "\r\nConnection: close\r\n\r\n";

// The header of the page reply ("/index.html").
inline constexpr char kHtmlReplyHeader[] =
    "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: *\r\n"
    "Content-Type: text/html\r\n" QV_CLEAR_SITE_DATA "\r\nConnection: close\r\n\r\n";

// The same header line for the files and error pages the server library
// answers itself.
inline constexpr char kClearSiteDataLine[] = QV_CLEAR_SITE_DATA;

// The program's version number (shown as 0.35).
inline constexpr int kProgramVersion = 35;

// Writes the JSON reply header alone.
void SendJsonHeader(mg_connection* conn);
