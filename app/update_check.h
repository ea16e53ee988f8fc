// The update check: fetches the update-server script (an INI text) from the
// update server, reads the latest version and the download address from it,
// and when that version is newer than the program's own asks the user
// whether to download it; on yes it opens the address in the browser and
// ends the program.
//
// The update server is a setting of the build (none by default) that
// QUORVANE_UPDATE_HOST overrides; without one every check fails quietly, as
// with a server that cannot be reached.
#pragma once

#include <cstdint>
#include <string>

class CApplication;
struct Script;
struct ValueCursor;

// What the update-server script says about the server.
struct ServerInfo {
  ServerInfo();
  // Reads the sections "SERVER" and "UPDATE" of an opened script: 1 when it
  // gave a version, else 0.
  int ReadScript(Script* script);

  char address[64];    // ADRESS; not used further
  uint32_t port;       // PORT; not used further
  uint32_t version;    // VERSION, four numbers packed into one word; 0 until read
  char url[128];       // UPDATE's download address; "" until read or when unusable
  bool has_version;    // a VERSION key was read
};

// The configured update host ("" when there is none).
std::string UpdateServerHost();

// The check; `automatic` is 1 at start-up (failures and "up to date" are not
// reported) and 0 for "Check now". `owner` is the settings window. Returns 0.
int CheckForUpdate(CApplication& app, void* owner, int automatic);

// Downloads `file` from `host` and reads it into `info`: 1 when the script
// was downloaded and read, else 0.
int GetOnlineScript(ServerInfo* info, const char* host, const char* file);

// The key callback of the script's two sections.
int ServerKeyCallback(uint32_t id, ValueCursor* cursor);

// Shows a box with a UTF-8 text and caption: the answer, or 2 (Cancel)
// without showing anything when either is missing, is not valid UTF-8 or
// holds more than 255 characters.
int MessageBoxUtf8(void* owner, const char* text, const char* caption, uint32_t type);
