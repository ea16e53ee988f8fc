#include "app/update_check.h"

#include <cstdio>
#include <cstring>

#include "Exec/exec_base.h"
#include "Exec/exec_init.h"
#include "Exec/log.h"
#include "Exec/memory.h"
#include "Exec/message_tables.h"
#include "Exec/resources.h"
#include "Exec/script_reader.h"
#include "Exec/time_base.h"
#include "app/application.h"
#include "app/http_client.h"
#include "platform/environment.h"
#include "platform/message_box.h"
#include "platform/message_loop.h"
#include "platform/url_opener.h"
#include "web/http_reply.h"

#ifndef QV_UPDATE_HOST
#define QV_UPDATE_HOST ""
#endif

namespace {

// The address text the description starts with; the script may replace it.
constexpr const char* kDefaultServerAddress = "192.168.1.10";
constexpr uint32_t kDefaultServerPort = 4207;

// The server table: the script file of each row, all on the update host.
constexpr uint32_t kUpdateServerCount = 3;
constexpr const char* kServerFiles[kUpdateServerCount] = {"qv_servers.ini", "beta_servers.ini", "servers.ini"};

enum ServerKey : uint32_t { kKeyAddress = 0, kKeyPort = 1, kKeyVersion = 2, kKeyUpdate = 3, kKeyFwUpdate = 5 };

constexpr ScriptKeyword kServerKeywords[] = {
    {"ADRESS", KeywordValue(1, kKeyAddress)},
    {"PORT", KeywordValue(1, kKeyPort)},
    {"VERSION", KeywordValue(4, kKeyVersion)},
    {"UPDATE", KeywordValue(6, kKeyUpdate)},
    {"FW_UPDATE", KeywordValue(6, kKeyFwUpdate)},
    {nullptr, 0},
};

// Message indices of the message table.
constexpr uint32_t kMessageCheckFailed = 1;
constexpr uint32_t kMessageNewerVersion = 8;
constexpr uint32_t kMessageUpToDate = 9;

constexpr uint32_t kMaxBoxCharacters = 255;  // the box's text buffer holds 256 with the terminator

// The description being read; set while ParseSection runs on it (one check
// at a time, on the GUI thread).
ServerInfo* g_reading = nullptr;

// The number of characters of a valid UTF-8 text, or -1 when it is not valid
// (overlong forms, surrogates and values past U+10FFFF included).
long Utf8Characters(const char* text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  long count = 0;
  while (*p != 0) {
    const unsigned char c = *p;
    int more = 0;
    uint32_t value = 0;
    if (c < 0x80) {
      value = c;
    } else if (c >= 0xC2 && c <= 0xDF) {
      more = 1;
      value = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      more = 2;
      value = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3;
      value = c & 0x07;
    } else {
      return -1;
    }
    ++p;
    for (int i = 0; i < more; ++i, ++p) {
      if ((*p & 0xC0) != 0x80) return -1;
      value = (value << 6) | (*p & 0x3F);
    }
    if ((more == 2 && (value < 0x800 || (value >= 0xD800 && value <= 0xDFFF))) ||
        (more == 3 && (value < 0x10000 || value > 0x10FFFF)))
      return -1;
    // Characters past U+FFFF take two UTF-16 units.
    count += more == 3 ? 2 : 1;
  }
  return count;
}

}  // namespace

ServerInfo::ServerInfo() : port(kDefaultServerPort), version(0), has_version(false) {
  std::snprintf(address, sizeof address, "%s", kDefaultServerAddress);
  url[0] = '\0';
}

int ServerInfo::ReadScript(Script* script) {
  script->user[0] = reinterpret_cast<uintptr_t>(this);
  ServerInfo* outer = g_reading;
  g_reading = this;
  ParseSection(script, "SERVER", kServerKeywords, ServerKeyCallback);
  ParseSection(script, "UPDATE", kServerKeywords, ServerKeyCallback);
  g_reading = outer;
  return has_version ? 1 : 0;
}

int ServerKeyCallback(uint32_t id, ValueCursor* cursor) {
  ServerInfo* info = g_reading;
  if (info == nullptr) return 1;
  switch (id & 0xFFFF) {
    case kKeyAddress:
      std::snprintf(info->address, sizeof info->address, "%s", NextStringParam(cursor));
      break;
    case kKeyPort:
      info->port = static_cast<uint32_t>(NextIntParam(cursor));
      break;
    case kKeyVersion: {
      // Each number shifted as read, without masking, in unsigned arithmetic.
      info->version = 0;
      for (uint32_t shift : {24u, 16u, 8u, 0u}) info->version |= static_cast<uint32_t>(NextIntParam(cursor)) << shift;
      info->has_version = true;
      break;
    }
    case kKeyUpdate: {
      for (int i = 0; i < 4; ++i) NextStringParam(cursor);
      const char* base = NextStringParam(cursor);
      const char* name = NextStringParam(cursor);
      // An address that does not fit is no address: a cut one would lead
      // somewhere else.
      const int length = std::snprintf(info->url, sizeof info->url, "%s%s", base, name);
      if (length < 0 || static_cast<size_t>(length) >= sizeof info->url) info->url[0] = '\0';
      break;
    }
    default:
      break;  // FW_UPDATE is read and has no effect
  }
  return 1;
}

int GetOnlineScript(ServerInfo* info, const char* host, const char* file) {
  const uint64_t start = GetTimeMicros();
  uint32_t size = 0;
  void* block = HttpGetToMemory(host, file, &size);
  if (block == nullptr) {
    Log(0, "Could not read Online script");
    return 0;
  }
  Log(3, "Got Online script in %lu ms ", static_cast<unsigned long>((GetTimeMicros() - start) / 1000));
  // The script keeps a copy of the text, so the block goes either way.
  Script* script = OpenScript(file, block, size);
  FreeMem(block);
  if (script == nullptr) return 0;
  const int read = info->ReadScript(script);
  RemoveResource(script);
  return read;
}

std::string UpdateServerHost() { return plat::UpdateHost(QV_UPDATE_HOST); }

int MessageBoxUtf8(void* owner, const char* text, const char* caption, uint32_t type) {
  (void)owner;  // boxes are centred on the screen: the owner may be hidden
  if (text == nullptr || caption == nullptr) return plat::kAnswerCancel;
  const long text_chars = Utf8Characters(text);
  const long caption_chars = Utf8Characters(caption);
  if (text_chars < 0 || caption_chars < 0 || text_chars > static_cast<long>(kMaxBoxCharacters) ||
      caption_chars > static_cast<long>(kMaxBoxCharacters))
    return plat::kAnswerCancel;
  return plat::ShowMessageBox(text, caption, type);
}

int CheckForUpdate(CApplication& app, void* owner, int automatic) {
  ServerInfo info;
  uint32_t row = AppIdByName(GetExecBase().applicationName);
  if (row >= kUpdateServerCount) row = 0;
  const std::string host = UpdateServerHost();
  const char* caption = GetExecBase().applicationTitle;

  if (!GetOnlineScript(&info, host.c_str(), kServerFiles[row])) {
    if (!automatic)
      MessageBoxUtf8(owner, GetLangString(kMessageCheckFailed), caption, plat::kBoxOk | plat::kBoxIconWarning);
  } else if (info.version > static_cast<uint32_t>(kProgramVersion)) {
    // Only a web address is offered: anything else could start a program.
    // A yes that comes after the program was asked to end starts nothing.
    if (plat::IsOpenableUrl(info.url) &&
        MessageBoxUtf8(owner, GetLangString(kMessageNewerVersion), caption,
                       plat::kBoxYesNo | plat::kBoxIconQuestion) == plat::kAnswerYes &&
        !plat::QuitRequested()) {
      plat::OpenUrl(info.url);
      app.quit_for_update = 1;
    }
  } else if (!automatic) {
    MessageBoxUtf8(owner, GetLangString(kMessageUpToDate), caption, plat::kBoxOk | plat::kBoxIconWarning);
  }

  if (app.quit_for_update) plat::QuitMessageLoop(0);
  return 0;
}
