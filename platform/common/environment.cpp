/*
 * Reads the program's settings from environment variables on each call, without caching, and falls
 * back to a built-in value when a variable is unset or empty. An unreadable test setting counts as
 * absent.
 */
#include "platform/environment.h"

#include <cerrno>
#include <cstdlib>

namespace plat {

std::string WebListenAddress() {
  const char* v = std::getenv("QUORVANE_LISTEN");
  if (v != nullptr && *v != '\0') return v;
  return "127.0.0.1:8081";
}

std::vector<std::string> ExtraAllowedOrigins() {
  std::vector<std::string> out;
  const char* v = std::getenv("QUORVANE_ORIGINS");
  if (v == nullptr) return out;
  std::string all(v);
  size_t pos = 0;
  // Splits on commas, trims spaces and tabs, and drops empty items. The loop runs while pos <=
  // size so that the item after the last comma is read: "a.com, ,b " gives "a.com" and "b". A
  // variable set to "" yields no items.
  while (pos <= all.size()) {
    size_t comma = all.find(',', pos);
    if (comma == std::string::npos) comma = all.size();
    std::string item = all.substr(pos, comma - pos);
    size_t b = item.find_first_not_of(" \t");
    size_t e = item.find_last_not_of(" \t");
    if (b != std::string::npos) out.push_back(item.substr(b, e - b + 1));
    pos = comma + 1;
  }
  return out;
}

std::string UpdateHost(const char* built_in) {
  const char* v = std::getenv("QUORVANE_UPDATE_HOST");
  if (v != nullptr && *v != '\0') return v;
  return built_in != nullptr ? built_in : "";
}

// Takes only "silence,run" as two decimal numbers, both nonzero and within 32 bits: "500,2000"
// gives 500 and 2000. Any other form returns false and leaves both outputs untouched.
bool UploaderDeadlinesForTest(uint32_t* silence_ms, uint32_t* run_ms) {
  const char* v = std::getenv("QUORVANE_TEST_UPLOADER_DEADLINES");
  if (v == nullptr) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long silence = std::strtoul(v, &end, 10);
  if (end == v || *end != ',' || errno != 0) return false;
  const char* second = end + 1;
  const unsigned long run = std::strtoul(second, &end, 10);
  if (end == second || *end != '\0' || errno != 0) return false;
  if (silence == 0 || run == 0 || silence > UINT32_MAX || run > UINT32_MAX) return false;
  *silence_ms = static_cast<uint32_t>(silence);
  *run_ms = static_cast<uint32_t>(run);
  return true;
}

}  // namespace plat
