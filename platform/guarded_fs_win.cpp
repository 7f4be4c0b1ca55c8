// Prepared places, Win32 half: a handle opened on the reparse point itself,
// deletion by that handle, and the owner from the security descriptor.
#include "platform/guarded_fs.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <vector>

#include "platform/support_win.h"

namespace zelm::os {
namespace {

// The service account that owns the system's own files.
constexpr wchar_t kTrustedInstallerSid[] =
    L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

win::ScopedHandle open_itself(const Path& path, DWORD access) {
  return win::ScopedHandle(
      ::CreateFileW(path.wstring().c_str(), access,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// The SID of this process's token that `kind` names (its user, its default
// owner for new objects) equals `owner`.
bool token_sid_is(PSID owner, TOKEN_INFORMATION_CLASS kind) {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
  win::ScopedHandle token(raw);
  DWORD size = 0;
  (void)::GetTokenInformation(token.get(), kind, nullptr, 0, &size);
  if (size == 0) return false;
  std::vector<unsigned char> buf(size);
  if (!::GetTokenInformation(token.get(), kind, buf.data(), size, &size)) return false;
  const PSID sid = kind == TokenUser ? reinterpret_cast<const TOKEN_USER*>(buf.data())->User.Sid
                                     : reinterpret_cast<const TOKEN_OWNER*>(buf.data())->Owner;
  return ::EqualSid(owner, sid) != FALSE;
}

bool is_trusted_installer(PSID owner) {
  PSID sid = nullptr;
  if (!::ConvertStringSidToSidW(kTrustedInstallerSid, &sid)) return false;
  const bool same = ::EqualSid(owner, sid) != FALSE;
  ::LocalFree(sid);
  return same;
}

}  // namespace

Result<bool, OsError> remove_if_regular_file(const Path& path) {
  win::ScopedHandle h = open_itself(path, DELETE | FILE_READ_ATTRIBUTES);
  if (!h.valid()) {
    const OsError e = last_os_error();
    if (e.is_not_found()) return false;
    return Err(e);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h.get(), &info)) return Err(last_os_error());
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
    return false;
  }
  if (::GetFileType(h.get()) != FILE_TYPE_DISK) return false;
  FILE_DISPOSITION_INFO dispose{};
  dispose.DeleteFile = TRUE;
  if (!::SetFileInformationByHandle(h.get(), FileDispositionInfo, &dispose, sizeof dispose)) {
    return Err(last_os_error());
  }
  return true;
}

Result<bool, OsError> owned_by_system(const Path& path) {
  win::ScopedHandle h = open_itself(path, READ_CONTROL);
  if (!h.valid()) return Err(last_os_error());
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  const DWORD rc = ::GetSecurityInfo(h.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                     nullptr, nullptr, nullptr, &sd);
  if (rc != ERROR_SUCCESS) return Err(os_error_from_code(static_cast<int>(rc)));
  const bool trusted = owner != nullptr &&
                       (::IsWellKnownSid(owner, WinLocalSystemSid) ||
                        ::IsWellKnownSid(owner, WinBuiltinAdministratorsSid) ||
                        is_trusted_installer(owner) || token_sid_is(owner, TokenOwner) ||
                        token_sid_is(owner, TokenUser));
  ::LocalFree(sd);
  return trusted;
}

}  // namespace zelm::os
