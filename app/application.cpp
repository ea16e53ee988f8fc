#include "app/application.h"

#include <cstring>

#include "Exec/exec_string.h"
#include "Exec/json_text.h"
#include "Exec/registry_settings.h"
#include "platform/file_replace.h"
#include "platform/registry.h"

namespace {

struct LanguageRow {
  uint32_t lcid;
  uint32_t index;
};

constexpr LanguageRow kLanguages[] = {
    {1033, 0},  // English
    {1036, 1},  // French
    {1031, 2},  // German
    {1049, 3},  // Russian
    {1045, 4},  // Polish
};

// Copies at most size - 1 bytes of `text`, never ending inside a UTF-8
// sequence, and terminates the copy.
void CopyBounded(char* out, size_t size, const char* text) {
  CopyTextField(out, size, text, text != nullptr ? std::strlen(text) : 0);
}

}  // namespace

uint32_t LanguageIndexOfLcid(uint32_t lcid) {
  for (const LanguageRow& row : kLanguages) {
    if (row.lcid == lcid) return row.index;
  }
  return 0;
}

CApplication::CApplication() { battery_check_device_[0] = '\0'; }

// Members go in reverse order of declaration: the links, then the serial
// port, then the strings.
CApplication::~CApplication() = default;

void CApplication::LoadLanguageSetting() {
  language_value_name = "Language";
  language_id = kDefaultLanguageId;
  default_language_id = kDefaultLanguageId;
  language_index = 0;

  plat::RegistryKey key;
  if (!key.Create(kLanguageKey)) return;
  const uint32_t value = RegReadDword(&key, language_value_name.c_str(), default_language_id);
  language_id = value;
  language_index = LanguageIndexOfLcid(value);
  key.Close();
}

void CApplication::SaveMotionConfig() {
  // The lock is held across the write, so concurrent saves end with the file
  // holding the latest record, and a gain set meanwhile waits for the copy.
  motion_config.WithBytes([this](const uint8_t* bytes, uint32_t size) {
    char name[sizeof sim_motion_cfg_file];
    CopyBounded(name, sizeof name, sim_motion_cfg_file);
    if (name[0] == '\0') return false;
    return plat::ReplaceFileContents(name, bytes, size);
  });
}

void CApplication::SetMotionConfigFile(const char* name) {
  CopyBounded(sim_motion_cfg_file, sizeof sim_motion_cfg_file, name);
}

void CApplication::SetBatteryCheckDevice(const char* name) {
  // Kept as UTF-8, the form the game-device list names controllers in: a
  // name that is not (a controller's Latin-1 name stored by an older
  // version) has its other bytes read as Latin-1, so it still finds its
  // controller.
  if (name == nullptr) name = "";
  std::lock_guard<std::mutex> hold(battery_device_lock_);
  MendUtf8(battery_check_device_, sizeof battery_check_device_, name, static_cast<uint32_t>(strnlen(name, 0xFFFF)));
}

void CApplication::GetBatteryCheckDevice(char (&out)[kBatteryDeviceField]) const {
  std::lock_guard<std::mutex> hold(battery_device_lock_);
  std::memcpy(out, battery_check_device_, sizeof out);
}

CApplication& GetApplication() {
  static CApplication application;
  return application;
}

namespace {
// Builds the object during static initialisation, as the rest of the
// program expects it to exist before main runs.
struct InitApplicationGlobal {
  InitApplicationGlobal() { GetApplication(); }
} g_init_application;
}  // namespace
