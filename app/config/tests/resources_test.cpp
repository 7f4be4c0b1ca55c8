// The resources of the built zelm.exe: the icon group 32512, the version
// block and the manifest, read back through the system's resource calls.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace zelm::app {
namespace {

// zelm.exe is built into the app folder, the parent of this test binary's.
std::wstring exe_path() {
  std::wstring self(MAX_PATH, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  self.resize(n);
  std::wstring dir = self.substr(0, self.find_last_of(L"\\/"));
  return dir.substr(0, dir.find_last_of(L"\\/") + 1) + L"zelm.exe";
}

struct Module {
  HMODULE h = LoadLibraryExW(exe_path().c_str(), nullptr,
                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ~Module() {
    if (h) FreeLibrary(h);
  }
};

std::string resource(HMODULE h, LPCWSTR type, LPCWSTR name, WORD lang) {
  HRSRC r = FindResourceExW(h, type, name, lang);
  if (!r) return {};
  HGLOBAL g = LoadResource(h, r);
  const char* p = static_cast<const char*>(LockResource(g));
  return p ? std::string(p, SizeofResource(h, r)) : std::string();
}

#pragma pack(push, 2)
struct GroupEntry {
  BYTE width, height, colours, reserved;
  WORD planes, bits;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

TEST(Resources, TheIconGroupHoldsSevenPngImages) {
  Module m;
  ASSERT_NE(m.h, nullptr) << "zelm.exe not loadable";
  const WORD en_us = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);  // 1033
  const std::string group = resource(m.h, RT_GROUP_ICON, MAKEINTRESOURCEW(32512), en_us);
  ASSERT_GE(group.size(), 6u);
  const WORD count = *reinterpret_cast<const WORD*>(group.data() + 4);
  ASSERT_EQ(count, 7);
  ASSERT_EQ(group.size(), 6u + 14u * count);
  const int sizes[] = {16, 24, 32, 48, 64, 128, 256};
  for (int i = 0; i < count; ++i) {
    GroupEntry e;
    std::memcpy(&e, group.data() + 6 + 14 * i, sizeof e);
    EXPECT_EQ(e.width == 0 ? 256 : e.width, sizes[i]);
    EXPECT_EQ(e.bits, 32);
    const std::string image = resource(m.h, RT_ICON, MAKEINTRESOURCEW(e.id), en_us);
    ASSERT_EQ(image.size(), e.bytes);
    EXPECT_EQ(image.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << "image " << i;
  }
  // The icon loads as the windows' default icon.
  HICON icon = static_cast<HICON>(LoadImageW(m.h, MAKEINTRESOURCEW(32512), IMAGE_ICON,
                                             GetSystemMetrics(SM_CXICON),
                                             GetSystemMetrics(SM_CYICON), 0));
  EXPECT_NE(icon, nullptr);
  if (icon) DestroyIcon(icon);
}

std::wstring version_string(const std::vector<char>& block, const wchar_t* key) {
  void* p = nullptr;
  UINT n = 0;
  std::wstring path = std::wstring(L"\\StringFileInfo\\000004b0\\") + key;
  if (!VerQueryValueW(block.data(), path.c_str(), &p, &n) || n == 0) return {};
  return std::wstring(static_cast<const wchar_t*>(p), n - 1);
}

TEST(Resources, TheVersionBlock) {
  const std::wstring exe = exe_path();
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, block.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT n = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &n));
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00000001u);  // 0.1
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00000000u);  // .0.0
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00000001u);
  EXPECT_EQ(version_string(block, L"FileVersion"), L"0.1.0");
  EXPECT_EQ(version_string(block, L"ProductVersion"), L"0.1.0");
  EXPECT_EQ(version_string(block, L"FileDescription"), L"zelm");
  EXPECT_EQ(version_string(block, L"ProductName"), L"zelm");
  EXPECT_EQ(version_string(block, L"CompanyName"), L"quorvel");
  WORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                             reinterpret_cast<void**>(&translation), &n));
  ASSERT_EQ(n, 4u);
  EXPECT_EQ(translation[0], 0x0000);
  EXPECT_EQ(translation[1], 0x04B0);
}

TEST(Resources, TheManifestOnlyAsksForCommonControlsSix) {
  Module m;
  ASSERT_NE(m.h, nullptr);
  HRSRC r = FindResourceW(m.h, MAKEINTRESOURCEW(1), RT_MANIFEST);
  ASSERT_NE(r, nullptr);
  const char* p = static_cast<const char*>(LockResource(LoadResource(m.h, r)));
  const std::string manifest(p, SizeofResource(m.h, r));
  EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""),
            std::string::npos);
  for (const char* absent : {"requestedExecutionLevel", "dpiAware", "dpiAwareness", "trustInfo"}) {
    EXPECT_EQ(manifest.find(absent), std::string::npos) << absent;
  }
}

}  // namespace
}  // namespace zelm::app
