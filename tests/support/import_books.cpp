#include "support/import_books.h"

#if defined(_WIN32)
#include <sddl.h>
#include <tlhelp32.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <map>
#include <string>

namespace qvxtest::books {
namespace {

enum Kind { kBlock, kHandle, kFind, kToken, kDc, kModule, kKinds };
const char* const kKindNames[kKinds] = {"heap block", "handle", "find handle", "token", "DC", "module reference"};

struct Entry {
  const void* caller = nullptr;  // the code that took it
  uint64_t count = 0;            // module references: how many
  uint64_t serial = 0;           // of its last taking, for Describe
};
uint64_t nextSerial = 1;

// Everything below is guarded by `lock`. The books' own containers take
// their memory from the C runtime, whose imports are not replaced.
SRWLOCK lock = SRWLOCK_INIT;
std::map<uintptr_t, Entry>& Items(Kind kind) {
  static auto* items = new std::map<uintptr_t, Entry>[kKinds];
  return items[kind];
}
// The modules whose entries were replaced, by base address: to name the
// taker of an item.
struct PatchedModule {
  uintptr_t size = 0;
  std::string name;
};
std::map<uintptr_t, PatchedModule>& Patched() {
  static auto* patched = new std::map<uintptr_t, PatchedModule>;
  return *patched;
}
std::map<uintptr_t, uint64_t>& Waiters() {
  static auto* waiters = new std::map<uintptr_t, uint64_t>;
  return *waiters;
}

struct Locked {
  Locked() { AcquireSRWLockExclusive(&lock); }
  ~Locked() { ReleaseSRWLockExclusive(&lock); }
};

template <typename T>
uintptr_t Value(T value) {
  return reinterpret_cast<uintptr_t>(value);
}

void Take(Kind kind, uintptr_t value, const void* caller) {
  Locked l;
  Entry& e = Items(kind)[value];
  if (e.count == 0) e.caller = caller;
  e.serial = nextSerial++;
  e.count++;
}

// Forgets one of `value` before it is given back (another thread may be given
// the same value the moment it is); true when the books held it.
bool Give(Kind kind, uintptr_t value) {
  Locked l;
  auto it = Items(kind).find(value);
  if (it == Items(kind).end()) return false;
  if (--it->second.count == 0) Items(kind).erase(it);
  return true;
}

// Puts it back when the platform refused to give it back.
void Restore(Kind kind, uintptr_t value, const void* caller) { Take(kind, value, caller); }

#define CALLER __builtin_return_address(0)

// A call that gives an item back and answers TRUE when it did: the item
// leaves the books before the call, and returns to them when it failed.
template <typename Call>
BOOL GiveBack(Kind kind, uintptr_t value, const void* caller, Call call) {
  const bool held = Give(kind, value);
  BOOL given = call();
  if (!given && held) Restore(kind, value, caller);
  return given;
}

// The platform's functions, as the replaced entries held them.
struct Real {
  decltype(&GlobalAlloc) globalAlloc = nullptr;
  decltype(&GlobalFree) globalFree = nullptr;
  decltype(&LocalFree) localFree = nullptr;
  decltype(&ConvertStringSecurityDescriptorToSecurityDescriptorW) convertSd = nullptr;
  decltype(&CreateEventW) createEvent = nullptr;
  decltype(&CreateThread) createThread = nullptr;
  decltype(&CreateNamedPipeW) createNamedPipe = nullptr;
  decltype(&CreateFileW) createFile = nullptr;
  decltype(&CloseHandle) closeHandle = nullptr;
  decltype(&FindFirstFileW) findFirstFile = nullptr;
  decltype(&FindClose) findClose = nullptr;
  HANDLE(WINAPI* revertToPrinterSelf)() = nullptr;
  BOOL(WINAPI* impersonatePrinterClient)(HANDLE) = nullptr;
  decltype(&CreateDCW) createDc = nullptr;
  decltype(&DeleteDC) deleteDc = nullptr;
  decltype(&LoadLibraryExW) loadLibraryEx = nullptr;
  decltype(&LoadLibraryW) loadLibrary = nullptr;
  decltype(&FreeLibrary) freeLibrary = nullptr;
  decltype(&WaitForSingleObject) waitOne = nullptr;
  decltype(&WaitForMultipleObjects) waitMany = nullptr;
} real;

void PatchIfOurs(HMODULE module);

HGLOBAL WINAPI HookGlobalAlloc(UINT flags, SIZE_T bytes) {
  HGLOBAL block = real.globalAlloc(flags, bytes);
  if (block != nullptr) Take(kBlock, Value(block), CALLER);
  return block;
}
HGLOBAL WINAPI HookGlobalFree(HGLOBAL block) {
  const bool held = block != nullptr && Give(kBlock, Value(block));
  HGLOBAL result = real.globalFree(block);
  if (result != nullptr && held) Restore(kBlock, Value(block), CALLER);
  return result;
}
HLOCAL WINAPI HookLocalFree(HLOCAL block) {
  const bool held = block != nullptr && Give(kBlock, Value(block));
  HLOCAL result = real.localFree(block);
  if (result != nullptr && held) Restore(kBlock, Value(block), CALLER);
  return result;
}
BOOL WINAPI HookConvertSd(LPCWSTR text, DWORD revision, PSECURITY_DESCRIPTOR* descriptor, PULONG size) {
  BOOL made = real.convertSd(text, revision, descriptor, size);
  if (made && descriptor != nullptr && *descriptor != nullptr) Take(kBlock, Value(*descriptor), CALLER);
  return made;
}

HANDLE WINAPI HookCreateEvent(LPSECURITY_ATTRIBUTES attributes, BOOL manual, BOOL initial, LPCWSTR name) {
  HANDLE h = real.createEvent(attributes, manual, initial, name);
  if (h != nullptr) Take(kHandle, Value(h), CALLER);
  return h;
}
HANDLE WINAPI HookCreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stack, LPTHREAD_START_ROUTINE start,
                               LPVOID parameter, DWORD flags, LPDWORD id) {
  HANDLE h = real.createThread(attributes, stack, start, parameter, flags, id);
  if (h != nullptr) Take(kHandle, Value(h), CALLER);
  return h;
}
HANDLE WINAPI HookCreateNamedPipe(LPCWSTR name, DWORD openMode, DWORD pipeMode, DWORD instances, DWORD out, DWORD in,
                                  DWORD timeout, LPSECURITY_ATTRIBUTES attributes) {
  HANDLE h = real.createNamedPipe(name, openMode, pipeMode, instances, out, in, timeout, attributes);
  if (h != INVALID_HANDLE_VALUE) Take(kHandle, Value(h), CALLER);
  return h;
}
HANDLE WINAPI HookCreateFile(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES attributes,
                             DWORD disposition, DWORD flags, HANDLE templateFile) {
  HANDLE h = real.createFile(name, access, share, attributes, disposition, flags, templateFile);
  if (h != INVALID_HANDLE_VALUE) Take(kHandle, Value(h), CALLER);
  return h;
}
BOOL WINAPI HookCloseHandle(HANDLE h) {
  return GiveBack(kHandle, Value(h), CALLER, [h] { return real.closeHandle(h); });
}
HANDLE WINAPI HookFindFirstFile(LPCWSTR pattern, LPWIN32_FIND_DATAW data) {
  HANDLE h = real.findFirstFile(pattern, data);
  if (h != INVALID_HANDLE_VALUE) Take(kFind, Value(h), CALLER);
  return h;
}
BOOL WINAPI HookFindClose(HANDLE h) {
  return GiveBack(kFind, Value(h), CALLER, [h] { return real.findClose(h); });
}
// The token is given back by ImpersonatePrinterClient, which cleans it up
// whatever it answers.
HANDLE WINAPI HookRevertToPrinterSelf() {
  HANDLE token = real.revertToPrinterSelf();
  if (token != nullptr) Take(kToken, Value(token), CALLER);
  return token;
}
BOOL WINAPI HookImpersonatePrinterClient(HANDLE token) {
  Give(kToken, Value(token));
  return real.impersonatePrinterClient(token);
}
HDC WINAPI HookCreateDc(LPCWSTR driver, LPCWSTR device, LPCWSTR port, const DEVMODEW* mode) {
  HDC dc = real.createDc(driver, device, port, mode);
  if (dc != nullptr) Take(kDc, Value(dc), CALLER);
  return dc;
}
BOOL WINAPI HookDeleteDc(HDC dc) {
  return GiveBack(kDc, Value(dc), CALLER, [dc] { return real.deleteDc(dc); });
}
// A module loaded: a reference taken, and its entries replaced if it is ours.
HMODULE Loaded(HMODULE module, const void* caller) {
  if (module != nullptr) {
    Take(kModule, Value(module), caller);
    PatchIfOurs(module);
  }
  return module;
}
HMODULE WINAPI HookLoadLibraryEx(LPCWSTR name, HANDLE file, DWORD flags) {
  return Loaded(real.loadLibraryEx(name, file, flags), CALLER);
}
HMODULE WINAPI HookLoadLibrary(LPCWSTR name) { return Loaded(real.loadLibrary(name), CALLER); }
BOOL WINAPI HookFreeLibrary(HMODULE module) {
  return GiveBack(kModule, Value(module), CALLER, [module] { return real.freeLibrary(module); });
}

void NoteWaiters(const HANDLE* handles, DWORD count, int change) {
  Locked l;
  for (DWORD i = 0; i < count; ++i) {
    uint64_t& n = Waiters()[Value(handles[i])];
    n += change;
    if (n == 0) Waiters().erase(Value(handles[i]));
  }
}
DWORD WINAPI HookWaitForSingleObject(HANDLE object, DWORD milliseconds) {
  NoteWaiters(&object, 1, 1);
  DWORD result = real.waitOne(object, milliseconds);
  NoteWaiters(&object, 1, -1);
  return result;
}
DWORD WINAPI HookWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL all, DWORD milliseconds) {
  const DWORD noted = handles == nullptr || count > MAXIMUM_WAIT_OBJECTS ? 0 : count;
  NoteWaiters(handles, noted, 1);
  DWORD result = real.waitMany(count, handles, all, milliseconds);
  NoteWaiters(handles, noted, -1);
  return result;
}

struct Replacement {
  const char* name;
  void* hook;
  void** real;
};

template <typename F>
Replacement Replace(const char* name, F hook, F* realSlot) {
  return Replacement{name, reinterpret_cast<void*>(hook), reinterpret_cast<void**>(realSlot)};
}

const Replacement* Replacements(size_t* count) {
  static const Replacement table[] = {
      Replace("GlobalAlloc", &HookGlobalAlloc, &real.globalAlloc),
      Replace("GlobalFree", &HookGlobalFree, &real.globalFree),
      Replace("LocalFree", &HookLocalFree, &real.localFree),
      Replace("ConvertStringSecurityDescriptorToSecurityDescriptorW", &HookConvertSd, &real.convertSd),
      Replace("CreateEventW", &HookCreateEvent, &real.createEvent),
      Replace("CreateThread", &HookCreateThread, &real.createThread),
      Replace("CreateNamedPipeW", &HookCreateNamedPipe, &real.createNamedPipe),
      Replace("CreateFileW", &HookCreateFile, &real.createFile),
      Replace("CloseHandle", &HookCloseHandle, &real.closeHandle),
      Replace("FindFirstFileW", &HookFindFirstFile, &real.findFirstFile),
      Replace("FindClose", &HookFindClose, &real.findClose),
      Replace("RevertToPrinterSelf", &HookRevertToPrinterSelf, &real.revertToPrinterSelf),
      Replace("ImpersonatePrinterClient", &HookImpersonatePrinterClient, &real.impersonatePrinterClient),
      Replace("CreateDCW", &HookCreateDc, &real.createDc),
      Replace("DeleteDC", &HookDeleteDc, &real.deleteDc),
      Replace("LoadLibraryExW", &HookLoadLibraryEx, &real.loadLibraryEx),
      Replace("LoadLibraryW", &HookLoadLibrary, &real.loadLibrary),
      Replace("FreeLibrary", &HookFreeLibrary, &real.freeLibrary),
      Replace("WaitForSingleObject", &HookWaitForSingleObject, &real.waitOne),
      Replace("WaitForMultipleObjects", &HookWaitForMultipleObjects, &real.waitMany),
  };
  *count = sizeof(table) / sizeof(table[0]);
  return table;
}

// Replaces the module's import entries named in the table. The first entry
// replaced for a name gives the platform's function (every module imports
// the same one).
void Patch(HMODULE module) {
  BYTE* base = reinterpret_cast<BYTE*>(module);
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return;
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (dir.VirtualAddress == 0) return;
  size_t count = 0;
  const Replacement* table = Replacements(&count);
  for (auto* import = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); import->Name != 0;
       ++import) {
    if (import->OriginalFirstThunk == 0) continue;  // no names to go by
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + import->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + import->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const char* name = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData)->Name;
      for (size_t i = 0; i < count; ++i) {
        if (std::strcmp(name, table[i].name) != 0) continue;
        void* current = reinterpret_cast<void*>(slots->u1.Function);
        if (current == table[i].hook) break;
        {
          Locked l;
          if (*table[i].real == nullptr) *table[i].real = current;
        }
        DWORD old = 0;
        if (VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), PAGE_READWRITE, &old)) {
          InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&slots->u1.Function), table[i].hook);
          VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), old, &old);
        }
        break;
      }
    }
  }
}

std::wstring Lower(std::wstring s) {
  for (wchar_t& c : s) c = static_cast<wchar_t>(towlower(c));
  return s;
}

std::wstring ModulePath(HMODULE module) {
  WCHAR path[MAX_PATH] = {};
  DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
  return std::wstring(path, n);
}

// Ours: outside the Windows folder, and not the test spooler, which keeps
// books of its own.
bool IsOurs(const std::wstring& path) {
  static const std::wstring windows = [] {
    WCHAR dir[MAX_PATH] = {};
    GetWindowsDirectoryW(dir, MAX_PATH);
    return Lower(dir) + L"\\";
  }();
  std::wstring lower = Lower(path);
  if (lower.empty() || lower.compare(0, windows.size(), windows) == 0) return false;
  size_t slash = lower.find_last_of(L"\\/");
  std::wstring file = slash == std::wstring::npos ? lower : lower.substr(slash + 1);
  return file != L"spoolss.dll";
}

std::string Narrow(const std::wstring& text);

void PatchIfOurs(HMODULE module) {
  std::wstring path = ModulePath(module);
  if (!IsOurs(path)) return;
  BYTE* base = reinterpret_cast<BYTE*>(module);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
  size_t slash = path.find_last_of(L"\\/");
  {
    Locked l;
    Patched()[Value(module)] = PatchedModule{nt->OptionalHeader.SizeOfImage,
                                             Narrow(slash == std::wstring::npos ? path : path.substr(slash + 1))};
  }
  Patch(module);
}

std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out.push_back(c < 128 ? static_cast<char>(c) : '?');
  return out;
}

std::string TakerOf(const void* caller) {
  const uintptr_t at = Value(caller);
  Locked l;
  for (const auto& [base, module] : Patched()) {
    if (at >= base && at < base + module.size) {
      char offset[32];
      std::snprintf(offset, sizeof(offset), "+%#llx", static_cast<unsigned long long>(at - base));
      return module.name + offset;
    }
  }
  char raw[32];
  std::snprintf(raw, sizeof(raw), "%p", caller);
  return raw;
}

}  // namespace

void Install() {
  // Later modules of ours come through the replaced LoadLibrary entries; the
  // look at every loaded module is made once per pass (Rescan) and at first.
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return;
  Rescan();
}

void Rescan() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0);
  if (snapshot == INVALID_HANDLE_VALUE) {
    PatchIfOurs(GetModuleHandleW(nullptr));
    return;
  }
  MODULEENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Module32FirstW(snapshot, &entry); more; more = Module32NextW(snapshot, &entry)) {
    PatchIfOurs(entry.hModule);
  }
  // The snapshot is the platform's, not ours: closed past the books.
  (real.closeHandle != nullptr ? real.closeHandle : &CloseHandle)(snapshot);
}

Held Current() {
  Locked l;
  auto sum = [](Kind kind) {
    uint64_t n = 0;
    for (const auto& [value, e] : Items(kind)) n += e.count;
    return n;
  };
  Held h;
  h.blocks = sum(kBlock);
  h.handles = sum(kHandle);
  h.finds = sum(kFind);
  h.tokens = sum(kToken);
  h.dcs = sum(kDc);
  h.modules = sum(kModule);
  return h;
}

uint64_t Mark() {
  Locked l;
  return nextSerial;
}

std::string Describe(uint64_t since) {
  std::map<uintptr_t, Entry> copies[kKinds];
  {
    Locked l;
    for (int k = 0; k < kKinds; ++k) copies[k] = Items(static_cast<Kind>(k));
  }
  std::string text = "held through the import tables:";
  bool any = false;
  uint64_t older = 0;
  for (int k = 0; k < kKinds; ++k) {
    for (const auto& [value, e] : copies[k]) {
      if (e.serial < since) {
        older += e.count;
        continue;
      }
      char line[96];
      std::snprintf(line, sizeof(line), " %s %#llx", kKindNames[k], static_cast<unsigned long long>(value));
      text.append(line);
      if (e.count > 1) text.append(" x").append(std::to_string(e.count));
      text.append(" (taken by ").append(TakerOf(e.caller)).append(")");
      any = true;
    }
  }
  if (!any) text.append(" nothing new");
  if (older != 0) text.append(", and ").append(std::to_string(older)).append(" taken before");
  return text;
}

uint64_t WaitersOn(HANDLE object) {
  Locked l;
  auto it = Waiters().find(Value(object));
  return it == Waiters().end() ? 0 : it->second;
}

}  // namespace qvxtest::books
#endif
