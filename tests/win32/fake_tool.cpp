// A stand-in for the uploaders and other programs that the Windows build
// starts. It carries out the steps its arguments name, in order:
//   out=TEXT  err=TEXT   TEXT to standard output or error ("\xHH" is a byte)
//   exit=N               ends with exit code N
//   args                 prints each later argument as [ARG], UTF-8
//   handle=N             prints whether handle value N is open here
//   stdin                prints how many bytes standard input gives
//   spawn                starts a copy of itself that sleeps; prints its id
//   sleep                waits for ever
//   tick                 prints "tick" every 100 ms, for ever
//   loud=N               prints N bytes "z"
//   quiet                closes standard output and error
//   crash                writes through a null pointer (an access violation)
// Called with anything else first (as an uploader is), it prints its
// arguments, starts a copy of itself and waits for ever.
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

namespace {

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return "";
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

void Write(DWORD which, const std::string& bytes) {
  DWORD done = 0;
  WriteFile(GetStdHandle(which), bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
}

// "\xHH" stands for the byte HH.
std::string Decode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "\\x") == 0 && i + 3 < text.size()) {
      out.push_back(static_cast<char>(std::strtoul(text.substr(i + 2, 2).c_str(), nullptr, 16)));
      i += 3;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

void Spawn() {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring line = L"\"" + std::wstring(self) + L"\" sleep";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                     &started)) {
    Write(STD_OUTPUT_HANDLE, "child " + std::to_string(started.dwProcessId) + "\n");
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
  }
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(Utf8(wide[i]));
  static const char* const kSteps[] = {"out=", "err=", "exit=", "args", "handle=", "stdin", "spawn",
                                       "sleep", "tick", "loud=", "quiet", "crash"};
  bool known = false;
  for (const char* step : kSteps)
    if (!args.empty() && args[0].rfind(step, 0) == 0) known = true;
  if (!known) {
    std::string line = "uploader";
    for (const std::string& a : args) line += " [" + a + "]";
    Write(STD_OUTPUT_HANDLE, line + "\n");
    Spawn();
    Sleep(INFINITE);
  }
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.rfind("out=", 0) == 0) Write(STD_OUTPUT_HANDLE, Decode(a.substr(4)));
    else if (a.rfind("err=", 0) == 0) Write(STD_ERROR_HANDLE, Decode(a.substr(4)));
    else if (a.rfind("exit=", 0) == 0) return std::atoi(a.c_str() + 5);
    else if (a == "args") {
      std::string line;
      for (size_t j = i + 1; j < args.size(); ++j) line += "[" + args[j] + "]";
      Write(STD_OUTPUT_HANDLE, line);
      break;
    } else if (a.rfind("handle=", 0) == 0) {
      DWORD flags = 0;
      const HANDLE h = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::strtoull(a.c_str() + 7, nullptr, 10)));
      Write(STD_OUTPUT_HANDLE, GetHandleInformation(h, &flags) ? "open\n" : "closed\n");
    } else if (a == "stdin") {
      char buffer[256];
      DWORD got = 0, total = 0;
      while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) && got > 0) total += got;
      Write(STD_OUTPUT_HANDLE, "stdin " + std::to_string(total) + "\n");
    } else if (a == "spawn") Spawn();
    else if (a == "sleep") Sleep(INFINITE);
    else if (a == "tick") {
      for (;;) {
        Write(STD_OUTPUT_HANDLE, "tick\n");
        Sleep(100);
      }
    } else if (a.rfind("loud=", 0) == 0) {
      Write(STD_OUTPUT_HANDLE, std::string(std::strtoul(a.c_str() + 5, nullptr, 10), 'z'));
    } else if (a == "quiet") {
      CloseHandle(GetStdHandle(STD_OUTPUT_HANDLE));
      CloseHandle(GetStdHandle(STD_ERROR_HANDLE));
    } else if (a == "crash") {
      *static_cast<volatile int*>(nullptr) = 1;
    }
  }
  return 0;
}
