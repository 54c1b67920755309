#include "file_version.h"

#include <windows.h>

#include <vector>

namespace qvxsetup {

FileVersion ReadFileVersion(const std::wstring& file) {
  FileVersion v;
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
  if (size == 0) return v;
  std::vector<BYTE> data(size);
  if (!GetFileVersionInfoW(file.c_str(), 0, size, data.data())) return v;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  wchar_t root[] = L"\\";
  if (!VerQueryValueW(data.data(), root, reinterpret_cast<void**>(&fixed), &length) || fixed == nullptr ||
      length < sizeof(VS_FIXEDFILEINFO) || fixed->dwSignature != VS_FFI_SIGNATURE) {
    return v;
  }
  v.found = true;
  v.parts[0] = HIWORD(fixed->dwFileVersionMS);
  v.parts[1] = LOWORD(fixed->dwFileVersionMS);
  v.parts[2] = HIWORD(fixed->dwFileVersionLS);
  v.parts[3] = LOWORD(fixed->dwFileVersionLS);
  return v;
}

}  // namespace qvxsetup
