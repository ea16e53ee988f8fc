// The tests' look at the program's windows and the messages Windows sends
// them, from another process as the system and other programs reach them:
//
//   window_tool list PROGRAM.exe
//     one line per top-level window of every process of that name ("*":
//     of every process): "window <class>|<title>|<visible 0/1>|<program>",
//     and below it one line per child: "  child <class>|<text>" (a message
//     box's text is a child);
//   window_tool close CLASS TITLE
//     posts WM_CLOSE to that window (CLASS "*": any window of that title);
//   window_tool end-session CLASS TITLE FILE
//     sends WM_QUERYENDSESSION and then WM_ENDSESSION (the session ends) to
//     that window as Windows does when the user logs off, and says after
//     each answer whether FILE exists and how many bytes it holds:
//     "query <answer> <size or -1>", "end <handled 0/1> <size or -1>
//     <FILE's text>" (handled: the window answered before the time-out).
// Exit code 0 on success, 1 when the window is not there, 2 on bad use.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

namespace {

std::string Utf8(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return "";
  std::string out(static_cast<size_t>(n - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring Wide(const char* text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  std::wstring out(static_cast<size_t>(n > 0 ? n : 1), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), n);
  out.resize(std::wcslen(out.c_str()));
  return out;
}

std::string ClassOf(HWND window) {
  wchar_t name[256] = {};
  GetClassNameW(window, name, 256);
  return Utf8(name);
}

std::string TextOf(HWND window) {
  wchar_t text[4096] = {};
  // WM_GETTEXT reaches controls of other processes, GetWindowText does not.
  SendMessageTimeoutW(window, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 5000, nullptr);
  return Utf8(text);
}

std::wstring ImageNameOf(DWORD pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return L"";
  wchar_t path[MAX_PATH * 4] = {};
  DWORD size = MAX_PATH * 4;
  const bool ok = QueryFullProcessImageNameW(process, 0, path, &size) != FALSE;
  CloseHandle(process);
  if (!ok) return L"";
  const wchar_t* slash = std::wcsrchr(path, L'\\');
  return slash != nullptr ? slash + 1 : path;
}

BOOL CALLBACK ListChild(HWND child, LPARAM) {
  std::printf("  child %s|%s\n", ClassOf(child).c_str(), TextOf(child).c_str());
  return TRUE;
}

struct ListRequest {
  std::wstring program;
  int found = 0;
};

BOOL CALLBACK ListWindow(HWND window, LPARAM data) {
  auto* request = reinterpret_cast<ListRequest*>(data);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  const std::wstring image = ImageNameOf(pid);
  if (request->program != L"*" && _wcsicmp(image.c_str(), request->program.c_str()) != 0) return TRUE;
  ++request->found;
  std::printf("window %s|%s|%d|%s\n", ClassOf(window).c_str(), TextOf(window).c_str(),
              IsWindowVisible(window) ? 1 : 0, Utf8(image.c_str()).c_str());
  EnumChildWindows(window, ListChild, 0);
  return TRUE;
}

long long SizeOf(const std::wstring& file) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data)) return -1;
  return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::string ContentsOf(const std::wstring& file) {
  HANDLE h = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "";
  std::string text(65536, '\0');
  DWORD n = 0;
  ReadFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
  CloseHandle(h);
  text.resize(n);
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "list") == 0) {
    ListRequest request{Wide(argv[2])};
    EnumWindows(ListWindow, reinterpret_cast<LPARAM>(&request));
    std::fflush(stdout);
    return request.found > 0 ? 0 : 1;
  }
  if (argc >= 4) {
    const std::wstring window_class = Wide(argv[2]);
    HWND window = FindWindowW(window_class == L"*" ? nullptr : window_class.c_str(), Wide(argv[3]).c_str());
    if (window == nullptr) {
      std::printf("no window %s|%s\n", argv[2], argv[3]);
      return 1;
    }
    if (argc == 4 && std::strcmp(argv[1], "close") == 0) {
      return PostMessageW(window, WM_CLOSE, 0, 0) ? 0 : 1;
    }
    if (argc == 5 && std::strcmp(argv[1], "end-session") == 0) {
      const std::wstring file = Wide(argv[4]);
      DWORD_PTR answer = 0;
      SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 60000, &answer);
      std::printf("query %d %lld\n", static_cast<int>(answer), SizeOf(file));
      std::fflush(stdout);
      DWORD_PTR ignored = 0;
      const bool handled =
          SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, 120000, &ignored) != 0;
      std::printf("end %d %lld %s\n", handled ? 1 : 0, SizeOf(file), ContentsOf(file).c_str());
      std::fflush(stdout);
      return 0;
    }
  }
  std::fprintf(stderr, "usage: window_tool list PROGRAM | close CLASS TITLE | end-session CLASS TITLE FILE\n");
  return 2;
}
