// The resources of the Windows build as the program carries them: each
// dialog template is the one the program's own tables describe (sizes,
// styles, controls, numbers and texts), the icons come in the sizes the
// system asks for, the manifest asks for the version 6 common controls and
// the display scale, and the version information is the program's.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "app/dialogs.h"
#include "platform/dialog.h"
#include "platform/win32/text.h"

namespace {

// One control as read back from a template: the same fields the program's control table holds, so
// the two can be compared one by one.
struct ParsedControl {
  uint32_t id;
  plat::ControlKind kind;
  std::string text;
  int x, y, width, height;
  DWORD style;
};

// The dialog as read back from its template; the zeroes it starts with are what a caller sees when
// the template is not found.
struct ParsedDialog {
  DWORD style = 0, ex_style = 0;
  int width = 0, height = 0;
  std::string caption, font;
  int point_size = 0;
  std::vector<ParsedControl> controls;
};

// Reads a DLGTEMPLATEEX as the system does.
class Reader {
 public:
  explicit Reader(const uint8_t* at) : at_(at) {}
  // The copy into a local reads each field without assuming the pointer is aligned for its type.
  WORD Word() {
    WORD w;
    std::memcpy(&w, at_, 2);
    at_ += 2;
    return w;
  }
  DWORD Dword() {
    DWORD d;
    std::memcpy(&d, at_, 4);
    at_ += 4;
    return d;
  }
  // Coordinates and sizes are stored as 16-bit words but are signed, so 0xFFFF reads back as -1.
  short Short() { return static_cast<short>(Word()); }
  // A text, or an ordinal (its number in `ordinal`, the text then empty).
  std::string TextOrOrdinal(int* ordinal = nullptr) {
    // Set to -1 first, so that a caller can tell a text (or an empty field) from an ordinal, whose
    // number is never negative.
    if (ordinal != nullptr) *ordinal = -1;
    WORD first = Word();
    if (first == 0) return {};
    // 0xFFFF marks an ordinal: the next word is its number, and no text follows.
    if (first == 0xFFFF) {
      const WORD number = Word();
      if (ordinal != nullptr) *ordinal = number;
      return {};
    }
    // The word already read is the text's first character; the text then runs up to a zero word.
    std::wstring text(1, static_cast<wchar_t>(first));
    for (WORD w = Word(); w != 0; w = Word()) text += static_cast<wchar_t>(w);
    return plat::Narrow(text);
  }
  // Each control's record starts on a 4-byte boundary counted from the template's start, so
  // padding after the previous variable-length texts is skipped here.
  void AlignTo4(const uint8_t* base) {
    while ((at_ - base) % 4 != 0) at_++;
  }
  void Skip(size_t n) { at_ += n; }

 private:
  const uint8_t* at_;
};

// Walks the template in the fixed order of its fields; every field must be read, even one that is
// thrown away, because each later offset depends on it.
ParsedDialog Parse(uint32_t id) {
  ParsedDialog out;
  HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(5) /* RT_DIALOG */);
  EXPECT_NE(found, nullptr) << "template " << id;
  // Returning the empty dialog lets the caller's checks fail on each field instead of reading
  // through a null pointer.
  if (found == nullptr) return out;
  const auto* base = static_cast<const uint8_t*>(LockResource(LoadResource(nullptr, found)));
  Reader r(base);
  EXPECT_EQ(r.Word(), 1);       // version
  EXPECT_EQ(r.Word(), 0xFFFF);  // an extended template
  r.Dword();                    // help id
  out.ex_style = r.Dword();
  out.style = r.Dword();
  const WORD count = r.Word();
  // The dialog's x and y are read only to move past them.
  r.Short();
  r.Short();
  out.width = r.Short();
  out.height = r.Short();
  r.TextOrOrdinal();  // menu
  r.TextOrOrdinal();  // class
  out.caption = r.TextOrOrdinal();
  // The point size, weight, italic, character set and face name are present only when DS_SETFONT
  // is in the style; without it the controls would follow the caption directly.
  if ((out.style & DS_SETFONT) != 0) {
    out.point_size = r.Word();
    r.Word();  // weight
    r.Skip(2);  // italic, character set
    out.font = r.TextOrOrdinal();
  }
  for (WORD i = 0; i < count; i++) {
    r.AlignTo4(base);
    ParsedControl c{};
    r.Dword();  // help id
    r.Dword();  // extended style
    c.style = r.Dword();
    c.x = r.Short();
    c.y = r.Short();
    c.width = r.Short();
    c.height = r.Short();
    const DWORD control_id = r.Dword();
    int kind = -1;
    const std::string class_name = r.TextOrOrdinal(&kind);
    // The predefined classes by their ordinals or their names.
    if (kind < 0) {
      // Templates may name the predefined classes by text rather than by ordinal; these are mapped
      // to the same ordinals, ignoring case.
      for (const auto& [name, ordinal] : {std::pair<const char*, int>{"button", 0x80}, {"static", 0x82},
                                          {"combobox", 0x85}}) {
        if (lstrcmpiA(class_name.c_str(), name) == 0) kind = ordinal;
      }
    }
    int ordinal = -1;
    c.text = r.TextOrOrdinal(&ordinal);
    // The length of the control's creation data, which is skipped by that many bytes.
    const WORD extra = r.Word();
    r.Skip(extra);
    // The low four bits of a button or static style hold its type; for example BS_DEFPUSHBUTTON
    // gives 1, which falls through to push_button and passes the check below.
    const DWORD type = c.style & 0x0F;
    if (kind == 0x80) {
      c.kind = type == BS_GROUPBOX ? plat::ControlKind::group_box
               : type == BS_AUTOCHECKBOX ? plat::ControlKind::check_box
                                         : plat::ControlKind::push_button;
      if (c.kind == plat::ControlKind::push_button) {
        EXPECT_TRUE(type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON);
      }
    } else if (kind == 0x82) {
      c.kind = type == SS_ICON ? plat::ControlKind::icon : plat::ControlKind::label;
    } else {
      EXPECT_EQ(kind, 0x85) << "control " << i << " of " << id;
      c.kind = plat::ControlKind::combo_box;
    }
    // An icon is named by its icon's number; unnamed controls are -1 here
    // and 0 in the program's tables.
    c.id = c.kind == plat::ControlKind::icon ? static_cast<uint32_t>(ordinal)
           : control_id == 0xFFFFFFFF || control_id == 0xFFFF ? 0
                                                               : control_id;
    out.controls.push_back(c);
  }
  return out;
}

// DS_SETFONT is added to the expected style because every template is checked to carry the font.
void ExpectSameAsTable(const plat::DialogTemplate& table, DWORD style, DWORD ex_style) {
  SCOPED_TRACE("template " + std::to_string(table.id));
  const ParsedDialog parsed = Parse(table.id);
  EXPECT_EQ(parsed.style, style | DS_SETFONT);
  EXPECT_EQ(parsed.ex_style, ex_style);
  EXPECT_EQ(parsed.width, table.width);
  EXPECT_EQ(parsed.height, table.height);
  EXPECT_EQ(parsed.caption, table.caption != nullptr ? table.caption : "");
  EXPECT_EQ(parsed.font, "MS Shell Dlg");
  EXPECT_EQ(parsed.point_size, 8);
  // An assertion, so a count mismatch stops here before the loop indexes controls the parsed list
  // lacks.
  ASSERT_EQ(parsed.controls.size(), table.control_count);
  for (size_t i = 0; i < table.control_count; i++) {
    const plat::ControlTemplate& want = table.controls[i];
    const ParsedControl& got = parsed.controls[i];
    SCOPED_TRACE("control " + std::to_string(i));
    EXPECT_EQ(got.id, want.id);
    EXPECT_EQ(got.kind, want.kind);
    EXPECT_EQ(got.text, want.text != nullptr ? want.text : "");
    EXPECT_EQ(got.x, want.x);
    EXPECT_EQ(got.y, want.y);
    EXPECT_EQ(got.width, want.width);
    EXPECT_EQ(got.height, want.height);
    EXPECT_NE(got.style & WS_CHILD, 0u);
    EXPECT_NE(got.style & WS_VISIBLE, 0u);
    if (got.kind == plat::ControlKind::combo_box) {
      // The editable drop-down kind with a vertical scroll bar.
      EXPECT_EQ(got.style & 0x3, static_cast<DWORD>(CBS_DROPDOWN));
      EXPECT_NE(got.style & WS_VSCROLL, 0u);
    }
  }
}

TEST(Win32Resources, DialogTemplatesAreTheProgramsOwn) {
  ExpectSameAsTable(MainDialogTemplate(), DS_CENTER | WS_MINIMIZEBOX | WS_VISIBLE | WS_CAPTION | WS_SYSMENU,
                    WS_EX_APPWINDOW);
  ExpectSameAsTable(SettingsTemplate(0), WS_CHILD | WS_VISIBLE, 0);
  ExpectSameAsTable(SettingsTemplate(1), WS_CHILD | WS_VISIBLE, 0);
  ExpectSameAsTable(AboutBoxTemplate(), DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU, 0);
  // Pins which template id each argument value selects.
  EXPECT_EQ(SettingsTemplate(1).id, 168u);
  EXPECT_EQ(SettingsTemplate(1033).id, 167u);
}

TEST(Win32Resources, IconsManifestAndVersion) {
  for (uint32_t id : {3u, 154u, 160u, 156u, 158u, 159u}) {
    // Each icon must load at every listed size; LoadImageW returns null when the resource is
    // missing.
    for (int size : {16, 20, 24, 32, 48}) {
      HICON icon = static_cast<HICON>(
          LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
      EXPECT_NE(icon, nullptr) << "icon " << id << " at " << size;
      if (icon != nullptr) DestroyIcon(icon);
    }
  }

  HRSRC manifest = FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24) /* RT_MANIFEST */);
  ASSERT_NE(manifest, nullptr);
  // The manifest is not null-terminated, so its length comes from SizeofResource.
  const std::string text(static_cast<const char*>(LockResource(LoadResource(nullptr, manifest))),
                         SizeofResource(nullptr, manifest));
  EXPECT_NE(text.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos);
  EXPECT_NE(text.find("<dpiAware"), std::string::npos);

  wchar_t self[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(self, &ignored);
  ASSERT_GT(size, 0u);
  std::vector<uint8_t> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(self, 0, size, info.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The root block gives the fixed-size version record.
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  // The MS word holds the major number in its high 16 bits and the minor in its low 16, so 35 is
  // major 0, minor 35.
  EXPECT_EQ(fixed->dwProductVersionMS, 35u);  // 0.35
  EXPECT_EQ(fixed->dwFileVersionMS, 35u);
  wchar_t* product = nullptr;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\StringFileInfo\\040904B0\\ProductName",
                             reinterpret_cast<void**>(&product), &length));
  EXPECT_STREQ(product, L"Quorvane");
}

}  // namespace
