// Files beneath the folders a test maps. Windows paths are resolved one name
// at a time without regard to case; what lies on the way is followed as the
// platform follows junctions and links on the way to a file. Handles hold an
// O_PATH descriptor, so that what a handle names stays the object it opened,
// whatever happens to the names meanwhile.
#include "sim_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "sim_control.h"
#include "sim_control_files.h"
#include "sim_control_identity.h"
#include "sim_handles.h"
#include "sim_kernel.h"
#include "sim_pipes_internal.h"
#include "sim_shell.h"
#include "sim_text.h"

namespace {

// The platform's extra wildcards, into which FindFirstFileW turns * ? and .
constexpr WCHAR kDosStar = u'<';
constexpr WCHAR kDosQm = u'>';
constexpr WCHAR kDosDot = u'"';

struct Mapping {
  std::u16string windows;  // without a trailing backslash
  std::string real;
};

struct Rule {
  std::u16string pattern;
  sim::DeletionRefused when;
};

struct FileObject;

// The handles open on one file (by device and inode) and whether the file is
// to go when the last of them closes, as the platform keeps them per file.
struct OpenFile {
  std::vector<FileObject*> handles;
  bool deletePending = false;
};
using FileKey = std::pair<dev_t, ino_t>;

struct FileSystem {
  std::mutex mutex;
  std::map<FileKey, OpenFile> open;
  std::vector<Mapping> mappings;
  bool appDataSet = false;
  std::u16string appData;
  std::vector<Rule> rules;
  std::vector<sim::DeletionAttempt> attempts;
  std::function<void(const std::u16string&)> beforeOpen;
};

FileSystem& Fs() {
  static FileSystem* fs = new FileSystem;  // never destroyed
  return *fs;
}

std::atomic<sim::PipeOpenFunction> pipeOpen{nullptr};

struct FileObject : sim::Object {
  FileObject(int d, DWORD a, DWORD s, FileKey k, std::u16string name)
      : sim::Object(sim::HandleKind::File), fd(d), access(a), share(s), key(k), openedAs(std::move(name)) {}
  ~FileObject() override;
  void OnClose() override;
  const int fd;
  const DWORD access;
  const DWORD share;
  const FileKey key;
  const std::u16string openedAs;
};

// Access rights that sharing governs; the attributes are read whatever the
// sharing (FILE_READ_DATA 1, FILE_WRITE_DATA 2, FILE_APPEND_DATA 4).
constexpr DWORD kReadData = GENERIC_READ | GENERIC_ALL | 0x1u;
constexpr DWORD kWriteData = GENERIC_WRITE | GENERIC_ALL | 0x2u | 0x4u;
constexpr DWORD kDeleteAccess = DELETE | GENERIC_ALL;

// Whether an open with `access` and `share` may stand beside one already open.
// Opens for neither data nor deletion (the attributes alone) take no part.
bool SharesWith(DWORD access, DWORD share, const FileObject& other) {
  constexpr DWORD kShared = kReadData | kWriteData | kDeleteAccess;
  if ((access & kShared) == 0 || (other.access & kShared) == 0) return true;
  auto refused = [](DWORD wants, DWORD allowed) {
    return ((wants & kReadData) != 0 && (allowed & FILE_SHARE_READ) == 0) ||
           ((wants & kWriteData) != 0 && (allowed & FILE_SHARE_WRITE) == 0) ||
           ((wants & kDeleteAccess) != 0 && (allowed & FILE_SHARE_DELETE) == 0);
  };
  return !refused(access, other.share) && !refused(other.access, share);
}

struct FindObject : sim::Object {
  FindObject() : sim::Object(sim::HandleKind::Find) {}
  std::vector<WIN32_FIND_DATAW> entries;
  size_t next = 0;
};

DWORD ErrorFromErrno(int error) {
  switch (error) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ELOOP:
      return ERROR_PATH_NOT_FOUND;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case ENAMETOOLONG:
      return ERROR_INVALID_NAME;
    default:
      return ERROR_ACCESS_DENIED;
  }
}

std::u16string WithBackslashes(std::u16string path) {
  std::replace(path.begin(), path.end(), u'/', u'\\');
  return path;
}

std::string ParentOf(const std::string& real) {
  size_t slash = real.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : real.substr(0, slash);
}

std::string BaseNameOf(const std::string& real) {
  size_t slash = real.rfind('/');
  return slash == std::string::npos ? real : real.substr(slash + 1);
}

// The entry of `directory` whose name is `name` without regard to case; the
// name itself when there is none.
std::string LookUpEntry(const std::string& directory, const std::string& name) {
  struct stat st;
  if (::lstat((directory + "/" + name).c_str(), &st) == 0) return name;
  std::u16string wanted = sim::Utf16FromUtf8(name);
  std::string found = name;
  if (DIR* dir = ::opendir(directory.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      if (sim::EqualNoCase(sim::Utf16FromUtf8(entry->d_name), wanted)) {
        found = entry->d_name;
        break;
      }
    }
    ::closedir(dir);
  }
  return found;
}

// The real path of a Windows path; false when no mapping covers it (the
// simulation has no current folder, so relative paths name nothing).
bool Resolve(const std::u16string& path, std::string* real) {
  std::u16string p = WithBackslashes(path);
  if (p.rfind(u"\\\\?\\", 0) == 0) p = p.substr(4);
  const Mapping* best = nullptr;
  {
    FileSystem& fs = Fs();
    std::lock_guard<std::mutex> lock(fs.mutex);
    for (const Mapping& m : fs.mappings) {
      size_t n = m.windows.size();
      if (n == 0 || n > p.size() || !sim::EqualNoCase(p.substr(0, n), m.windows)) continue;
      if (n < p.size() && p[n] != u'\\') continue;
      if (best == nullptr || n > best->windows.size()) best = &m;
    }
    if (best == nullptr) return false;
    *real = best->real;
    p = p.substr(best->windows.size());
  }
  std::vector<std::u16string> names;
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find(u'\\', start);
    if (end == std::u16string::npos) end = p.size();
    std::u16string name = p.substr(start, end - start);
    if (name == u"..") {
      if (!names.empty()) names.pop_back();
    } else if (!name.empty() && name != u".") {
      names.push_back(name);
    }
    start = end + 1;
  }
  for (const std::u16string& name : names) *real += "/" + LookUpEntry(*real, sim::Utf8FromUtf16(name));
  return true;
}

// The error for a path whose last name does not exist.
DWORD MissingError(const std::string& real) {
  struct stat st;
  return ::stat(ParentOf(real).c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

bool IsDirectory(const std::string& real) {
  struct stat st;
  return ::stat(real.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The current path of what a descriptor names.
bool CurrentPath(int fd, std::string* real) {
  char buffer[PATH_MAX + 1];
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = ::readlink(link.c_str(), buffer, PATH_MAX);
  if (n <= 0) return false;
  real->assign(buffer, static_cast<size_t>(n));
  return true;
}

// Whether the symbolic link a descriptor names points to a folder.
bool LinkPointsToDirectory(int fd) {
  char target[PATH_MAX + 1];
  ssize_t n = ::readlinkat(fd, "", target, PATH_MAX);
  std::string self;
  if (n <= 0 || !CurrentPath(fd, &self)) return false;
  std::string t(target, static_cast<size_t>(n));
  return IsDirectory(t[0] == '/' ? t : ParentOf(self) + "/" + t);
}

DWORD Attributes(const struct stat& st, bool linkToDirectory) {
  DWORD attributes;
  if (S_ISLNK(st.st_mode)) {
    attributes = FILE_ATTRIBUTE_REPARSE_POINT | (linkToDirectory ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE);
  } else if (S_ISDIR(st.st_mode)) {
    attributes = FILE_ATTRIBUTE_DIRECTORY;
  } else {
    attributes = FILE_ATTRIBUTE_ARCHIVE;
  }
  if (!S_ISLNK(st.st_mode) && (st.st_mode & S_IWUSR) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
  return attributes;
}

FILETIME FileTimeOf(const struct timespec& t) {
  uint64_t ticks = (static_cast<uint64_t>(t.tv_sec) + 11644473600ull) * 10000000ull + t.tv_nsec / 100;
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

bool DeletionRefusedFor(const std::u16string& name) {
  FileSystem& fs = Fs();
  std::lock_guard<std::mutex> lock(fs.mutex);
  sim::DeletionRefused when = sim::DeletionRefused::Never;
  for (const Rule& r : fs.rules) {
    if (sim::NameMatchesPattern(r.pattern, name)) when = r.when;
  }
  return when == sim::DeletionRefused::Always ||
         (when == sim::DeletionRefused::UnderClient && sim::ThreadImpersonatesClient());
}

void Record(const std::u16string& path, bool throughHandle, bool succeeded) {
  FileSystem& fs = Fs();
  std::lock_guard<std::mutex> lock(fs.mutex);
  fs.attempts.push_back(sim::DeletionAttempt{path, throughHandle, sim::ThreadImpersonatesClient(), succeeded});
}

// Takes the handle off its file's list; true when it was the last one of a
// file that is to go.
bool Unlist(FileObject* file) {
  FileSystem& fs = Fs();
  std::lock_guard<std::mutex> lock(fs.mutex);
  auto it = fs.open.find(file->key);
  if (it == fs.open.end()) return false;
  auto& handles = it->second.handles;
  handles.erase(std::remove(handles.begin(), handles.end(), file), handles.end());
  if (!handles.empty()) return false;
  bool doomed = it->second.deletePending;
  fs.open.erase(it);
  return doomed;
}

FileObject::~FileObject() {
  Unlist(this);
  ::close(fd);
}

void FileObject::OnClose() {
  if (!Unlist(this)) return;
  // The last handle of a file marked for deletion: delete what it names under
  // its current name, and only that.
  std::string real;
  struct stat mine, named;
  if (!CurrentPath(fd, &real) || ::fstatat(fd, "", &mine, AT_EMPTY_PATH) != 0) return;
  if (::lstat(real.c_str(), &named) != 0 || named.st_dev != mine.st_dev || named.st_ino != mine.st_ino) return;
  if (S_ISDIR(named.st_mode)) {
    ::rmdir(real.c_str());
  } else {
    ::unlink(real.c_str());
  }
}

// The platform's DOS forms: ? always, * before a dot, and a dot before ? or *
// or at the end.
std::u16string TranslatePattern(const std::u16string& pattern) {
  std::u16string p = pattern;
  for (size_t i = 0; i < p.size(); ++i) {
    WCHAR next = i + 1 < p.size() ? p[i + 1] : 0;
    if (p[i] == u'?') {
      p[i] = kDosQm;
    } else if (p[i] == u'*' && next == u'.') {
      p[i] = kDosStar;
    } else if (p[i] == u'.' && (next == u'?' || next == u'*' || next == 0)) {
      p[i] = kDosDot;
    }
  }
  return p;
}

struct Matcher {
  const std::u16string& p;
  const std::u16string& n;
  size_t lastDot;
  std::vector<signed char> memo;  // -1 unknown

  Matcher(const std::u16string& pattern, const std::u16string& name)
      : p(pattern), n(name), lastDot(name.rfind(u'.')), memo((pattern.size() + 1) * (name.size() + 1), -1) {}

  bool Match(size_t i, size_t j) {
    signed char& m = memo[i * (n.size() + 1) + j];
    if (m < 0) m = Compute(i, j) ? 1 : 0;
    return m == 1;
  }

  bool Compute(size_t i, size_t j) {
    if (i == p.size()) return j == n.size();
    bool atEnd = j == n.size();
    switch (p[i]) {
      case u'*':
        return Match(i + 1, j) || (!atEnd && Match(i, j + 1));
      case kDosStar:
        // Anything up to, not including, the name's last dot.
        if (Match(i + 1, j)) return true;
        return !atEnd && (lastDot == std::u16string::npos || j != lastDot) && Match(i, j + 1);
      case kDosQm:
        if (atEnd || n[j] == u'.') {
          size_t k = i;
          while (k < p.size() && p[k] == kDosQm) ++k;
          return Match(k, j);
        }
        return Match(i + 1, j + 1);
      case kDosDot:
        if (atEnd) return Match(i + 1, j);
        return n[j] == u'.' && Match(i + 1, j + 1);
      default:
        return !atEnd && sim::FoldUpper(p[i]) == sim::FoldUpper(n[j]) && Match(i + 1, j + 1);
    }
  }
};

bool IsInvalidShortNameCharacter(WCHAR c) {
  return c < 0x20 || c >= 0x7F || std::u16string(u"*?<>|\"+=,;[] \\:/.").find(c) != std::u16string::npos;
}

// Whether a name is a short (8.3) name already: one to eight characters, an
// optional dot and up to three more, none of them invalid. Case does not count.
bool IsShortName(const std::u16string& name) {
  if (name == u"." || name == u"..") return true;
  size_t dot = name.find(u'.');
  std::u16string base = name.substr(0, dot);
  std::u16string extension = dot == std::u16string::npos ? std::u16string() : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || extension.size() > 3) return false;
  if (dot != std::u16string::npos && extension.empty()) return false;
  for (WCHAR c : base + extension) {
    if (IsInvalidShortNameCharacter(c)) return false;
  }
  return true;
}

// The short name the platform's file system makes for a long one: the first
// six valid characters before the last dot, "~1", and the first three after
// it, upper-cased, with characters that a short name cannot hold as "_". ""
// for a name that is short already. (Later collisions would take ~2, ~3...;
// the simulation gives every long name ~1.)
std::u16string ShortNameOf(const std::u16string& name) {
  if (IsShortName(name)) return u"";
  size_t dot = name.rfind(u'.');
  std::u16string base, extension;
  for (size_t i = 0; i < (dot == std::u16string::npos ? name.size() : dot) && base.size() < 6; ++i) {
    WCHAR c = name[i];
    if (c == u'.' || c == u' ') continue;
    base.push_back(IsInvalidShortNameCharacter(c) ? u'_' : sim::FoldUpper(c));
  }
  for (size_t i = dot == std::u16string::npos ? name.size() : dot + 1; i < name.size() && extension.size() < 3; ++i) {
    WCHAR c = name[i];
    if (c == u'.' || c == u' ') continue;
    extension.push_back(IsInvalidShortNameCharacter(c) ? u'_' : sim::FoldUpper(c));
  }
  std::u16string shortName = base + u"~1";
  if (!extension.empty()) shortName += u"." + extension;
  return shortName;
}

bool FillFindData(const std::string& directory, const std::string& name, WIN32_FIND_DATAW* data) {
  std::string real = directory + "/" + name;
  struct stat st;
  if (::lstat(real.c_str(), &st) != 0) return false;
  std::u16string wide = sim::Utf16FromUtf8(name);
  if (wide.size() >= MAX_PATH) return false;
  *data = WIN32_FIND_DATAW{};
  bool link = S_ISLNK(st.st_mode);
  data->dwFileAttributes = Attributes(st, link && IsDirectory(real));
  data->ftCreationTime = FileTimeOf(st.st_ctim);
  data->ftLastAccessTime = FileTimeOf(st.st_atim);
  data->ftLastWriteTime = FileTimeOf(st.st_mtim);
  uint64_t size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
  data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(size);
  data->dwReserved0 = link ? IO_REPARSE_TAG_SYMLINK : 0;
  std::copy(wide.begin(), wide.end(), data->cFileName);
  std::u16string shortName = ShortNameOf(wide);
  std::copy(shortName.begin(), shortName.end(), data->cAlternateFileName);
  return true;
}

std::u16string FoldedName(const WCHAR* name) {
  std::u16string s(name);
  for (WCHAR& c : s) c = sim::FoldUpper(c);
  return s;
}

std::shared_ptr<FileObject> LookUpFile(HANDLE file) {
  std::shared_ptr<FileObject> f = sim::LookupHandleAs<FileObject>(file, sim::HandleKind::File);
  if (!f) SetLastError(ERROR_INVALID_HANDLE);
  return f;
}

}  // namespace

HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                   DWORD flags, HANDLE templateFile) {
  if (name == nullptr) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::u16string path(name);
  if (path.size() >= 9 && sim::EqualNoCase(path.substr(0, 9), u"\\\\.\\pipe\\")) {
    sim::PipeOpenFunction open = pipeOpen.load();
    if (open != nullptr) return open(name, access, share, security, disposition, flags, templateFile);
    if (disposition != OPEN_EXISTING) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
    }
    return sim::OpenPipeClient(name, access, flags);
  }
  std::function<void(const std::u16string&)> hook;
  {
    FileSystem& fs = Fs();
    std::lock_guard<std::mutex> lock(fs.mutex);
    hook = fs.beforeOpen;
  }
  if (hook) hook(path);
  if (sim::ShouldFail(sim::Fault::CreateFile)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  if (disposition != OPEN_EXISTING || templateFile != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);  // the simulation opens existing files only
    return INVALID_HANDLE_VALUE;
  }
  std::string real;
  if (!Resolve(path, &real)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  struct stat st;
  if (::lstat(real.c_str(), &st) != 0) {
    SetLastError(MissingError(real));
    return INVALID_HANDLE_VALUE;
  }
  bool openLink = (flags & FILE_FLAG_OPEN_REPARSE_POINT) != 0;
  bool directory;
  if (S_ISLNK(st.st_mode)) {
    struct stat target;
    bool resolves = ::stat(real.c_str(), &target) == 0;
    if (!resolves && !openLink) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
    directory = resolves && S_ISDIR(target.st_mode);
  } else {
    directory = S_ISDIR(st.st_mode);
  }
  if (directory && (flags & FILE_FLAG_BACKUP_SEMANTICS) == 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  int fd = ::open(real.c_str(), O_PATH | O_CLOEXEC | (openLink ? O_NOFOLLOW : 0));
  if (fd < 0) {
    SetLastError(ErrorFromErrno(errno));
    return INVALID_HANDLE_VALUE;
  }
  struct stat opened;
  if (::fstatat(fd, "", &opened, AT_EMPTY_PATH) != 0) {
    ::close(fd);
    SetLastError(ErrorFromErrno(errno));
    return INVALID_HANDLE_VALUE;
  }
  auto file = std::make_shared<FileObject>(fd, access, share, FileKey{opened.st_dev, opened.st_ino}, path);
  DWORD refusal = ERROR_SUCCESS;
  {
    FileSystem& fs = Fs();
    std::lock_guard<std::mutex> lock(fs.mutex);
    OpenFile& entry = fs.open[file->key];
    if (entry.deletePending) {
      refusal = ERROR_ACCESS_DENIED;  // the platform's STATUS_DELETE_PENDING
    } else {
      for (const FileObject* other : entry.handles) {
        if (!SharesWith(access, share, *other)) refusal = ERROR_SHARING_VIOLATION;
      }
    }
    if (refusal == ERROR_SUCCESS) {
      entry.handles.push_back(file.get());
    } else if (entry.handles.empty()) {
      fs.open.erase(file->key);
    }
  }
  if (refusal != ERROR_SUCCESS) {
    file.reset();
    SetLastError(refusal);
    return INVALID_HANDLE_VALUE;
  }
  SetLastError(ERROR_SUCCESS);  // OPEN_EXISTING: the platform leaves 0
  return sim::InsertHandle(file);
}

namespace {

void SetDeletePending(const FileObject& file, bool pending) {
  FileSystem& fs = Fs();
  std::lock_guard<std::mutex> lock(fs.mutex);
  auto it = fs.open.find(file.key);
  if (it != fs.open.end()) it->second.deletePending = pending;
}

}  // namespace

BOOL GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information) {
  std::shared_ptr<FileObject> f = LookUpFile(file);
  if (!f) return FALSE;
  if (sim::ShouldFail(sim::Fault::GetFileInformation)) {
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  if ((f->access & (FILE_READ_ATTRIBUTES | GENERIC_READ | GENERIC_ALL)) == 0 || information == nullptr) {
    SetLastError(information == nullptr ? ERROR_INVALID_PARAMETER : ERROR_ACCESS_DENIED);
    return FALSE;
  }
  struct stat st;
  if (::fstatat(f->fd, "", &st, AT_EMPTY_PATH) != 0) {
    SetLastError(ErrorFromErrno(errno));
    return FALSE;
  }
  *information = BY_HANDLE_FILE_INFORMATION{};
  information->dwFileAttributes = Attributes(st, S_ISLNK(st.st_mode) && LinkPointsToDirectory(f->fd));
  information->ftCreationTime = FileTimeOf(st.st_ctim);
  information->ftLastAccessTime = FileTimeOf(st.st_atim);
  information->ftLastWriteTime = FileTimeOf(st.st_mtim);
  information->dwVolumeSerialNumber = static_cast<DWORD>(st.st_dev);
  uint64_t size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
  information->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  information->nFileSizeLow = static_cast<DWORD>(size);
  information->nNumberOfLinks = static_cast<DWORD>(st.st_nlink);
  information->nFileIndexHigh = static_cast<DWORD>(static_cast<uint64_t>(st.st_ino) >> 32);
  information->nFileIndexLow = static_cast<DWORD>(st.st_ino);
  return TRUE;
}

DWORD GetFinalPathNameByHandleW(HANDLE file, LPWSTR path, DWORD count, DWORD flags) {
  std::shared_ptr<FileObject> f = LookUpFile(file);
  if (!f) return 0;
  if (sim::ShouldFail(sim::Fault::GetFinalPathName)) {
    SetLastError(ERROR_GEN_FAILURE);
    return 0;
  }
  if (flags != (FILE_NAME_NORMALIZED | VOLUME_NAME_DOS)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string real;
  if (!CurrentPath(f->fd, &real)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  std::u16string final = u"\\\\?\\" + sim::WindowsPathOf(real);
  if (path == nullptr || final.size() + 1 > count) return static_cast<DWORD>(final.size() + 1);
  std::copy(final.begin(), final.end(), path);
  path[final.size()] = 0;
  return static_cast<DWORD>(final.size());
}

BOOL SetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS informationClass, LPVOID information,
                                DWORD size) {
  std::shared_ptr<FileObject> f = LookUpFile(file);
  if (!f) return FALSE;
  if (informationClass != FileDispositionInfo) {
    SetLastError(ERROR_INVALID_PARAMETER);  // the simulation serves deletion only
    return FALSE;
  }
  if (information == nullptr || size < sizeof(FILE_DISPOSITION_INFO)) {
    SetLastError(ERROR_BAD_LENGTH);
    return FALSE;
  }
  if ((f->access & (DELETE | GENERIC_ALL)) == 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (!static_cast<FILE_DISPOSITION_INFO*>(information)->DeleteFile) {
    SetDeletePending(*f, false);
    return TRUE;
  }
  std::string real;
  struct stat st;
  if (!CurrentPath(f->fd, &real) || ::fstatat(f->fd, "", &st, AT_EMPTY_PATH) != 0) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  if (S_ISDIR(st.st_mode)) {
    bool empty = true;
    if (DIR* dir = ::opendir(real.c_str())) {
      while (dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) empty = false;
      }
      ::closedir(dir);
    }
    if (!empty) {
      Record(f->openedAs, true, false);
      SetLastError(ERROR_DIR_NOT_EMPTY);
      return FALSE;
    }
  }
  // A read-only file refuses the delete disposition, whoever asks.
  bool readOnly = !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode) && (st.st_mode & S_IWUSR) == 0;
  if (readOnly || sim::ShouldFail(sim::Fault::DeleteFile) || DeletionRefusedFor(sim::Utf16FromUtf8(BaseNameOf(real)))) {
    Record(f->openedAs, true, false);
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  SetDeletePending(*f, true);
  Record(f->openedAs, true, true);
  return TRUE;
}

HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data) {
  if (sim::ShouldFail(sim::Fault::FindFirstFile)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  if (pattern == nullptr || data == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::u16string p = WithBackslashes(pattern);
  size_t slash = p.rfind(u'\\');
  std::string directory;
  if (slash == std::u16string::npos || !Resolve(p.substr(0, slash), &directory) || !IsDirectory(directory)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::u16string namePattern = p.substr(slash + 1);
  // A drive's root has no "." and ".." entries.
  bool root = slash == 2 && p[1] == u':';
  auto find = std::make_shared<FindObject>();
  if (DIR* dir = ::opendir(directory.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (root && (name == "." || name == "..")) continue;
      if (namePattern.empty()) continue;
      // A name matches by its long name or by its short one, as on the platform.
      std::u16string wide = sim::Utf16FromUtf8(name);
      std::u16string shortName = ShortNameOf(wide);
      if (!sim::NameMatchesPattern(namePattern, wide) &&
          (shortName.empty() || !sim::NameMatchesPattern(namePattern, shortName))) {
        continue;
      }
      WIN32_FIND_DATAW d;
      if (FillFindData(directory, name, &d)) find->entries.push_back(d);
    }
    ::closedir(dir);
  }
  if (find->entries.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // In the order of the platform's file systems: by the upper-cased name.
  std::sort(find->entries.begin(), find->entries.end(), [](const WIN32_FIND_DATAW& a, const WIN32_FIND_DATAW& b) {
    return FoldedName(a.cFileName) < FoldedName(b.cFileName);
  });
  *data = find->entries[0];
  find->next = 1;
  return sim::InsertHandle(find);
}

BOOL FindNextFileW(HANDLE handle, LPWIN32_FIND_DATAW data) {
  if (sim::ShouldFail(sim::Fault::FindNextFile)) {
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  std::shared_ptr<FindObject> find = sim::LookupHandleAs<FindObject>(handle, sim::HandleKind::Find);
  if (!find || data == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (find->next >= find->entries.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  *data = find->entries[find->next++];
  return TRUE;
}

BOOL FindClose(HANDLE handle) {
  if (!sim::LookupHandleAs<FindObject>(handle, sim::HandleKind::Find) || !sim::RemoveHandle(handle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

BOOL DeleteFileW(LPCWSTR path) {
  if (path == nullptr) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  std::u16string windows(path);
  std::string real;
  struct stat st;
  DWORD error = ERROR_SUCCESS;
  if (!Resolve(windows, &real)) {
    error = ERROR_PATH_NOT_FOUND;
  } else if (::lstat(real.c_str(), &st) != 0) {
    error = MissingError(real);
  } else if (S_ISDIR(st.st_mode) || (S_ISLNK(st.st_mode) && IsDirectory(real))) {
    error = ERROR_ACCESS_DENIED;  // folders, and links to folders, are removed as folders
  } else if (!S_ISLNK(st.st_mode) && (st.st_mode & S_IWUSR) == 0) {
    error = ERROR_ACCESS_DENIED;  // read-only
  } else if (sim::ShouldFail(sim::Fault::DeleteFile) || DeletionRefusedFor(sim::Utf16FromUtf8(BaseNameOf(real)))) {
    error = ERROR_ACCESS_DENIED;
  } else if (::unlink(real.c_str()) != 0) {
    error = ErrorFromErrno(errno);
  }
  Record(windows, false, error == ERROR_SUCCESS);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR path) {
  std::string real;
  struct stat st;
  if (path == nullptr || !Resolve(path, &real)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  }
  if (::lstat(real.c_str(), &st) != 0) {
    SetLastError(MissingError(real));
    return INVALID_FILE_ATTRIBUTES;
  }
  return Attributes(st, S_ISLNK(st.st_mode) && IsDirectory(real));
}

HRESULT SHGetFolderPathW(HWND /*window*/, int folder, HANDLE /*token*/, DWORD /*flags*/, LPWSTR path) {
  if (sim::ShouldFail(sim::Fault::GetFolderPath)) return E_FAIL;
  if ((folder & 0xFF) != CSIDL_COMMON_APPDATA || path == nullptr) return E_INVALIDARG;
  FileSystem& fs = Fs();
  std::lock_guard<std::mutex> lock(fs.mutex);
  if (!fs.appDataSet || fs.appData.size() >= MAX_PATH) return E_FAIL;
  std::copy(fs.appData.begin(), fs.appData.end(), path);
  path[fs.appData.size()] = 0;
  return S_OK;
}

namespace sim {

void MapFolder(const std::u16string& windowsFolder, const std::string& realFolder) {
  std::u16string w = WithBackslashes(windowsFolder);
  while (!w.empty() && w.back() == u'\\') w.pop_back();
  FileSystem& fs = Fs();
  std::lock_guard<std::mutex> lock(fs.mutex);
  for (Mapping& m : fs.mappings) {
    if (EqualNoCase(m.windows, w)) {
      m.real = realFolder;
      return;
    }
  }
  fs.mappings.push_back(Mapping{w, realFolder});
}

void SetCommonAppDataPath(const std::u16string& path) {
  FileSystem& fs = Fs();
  std::lock_guard<std::mutex> lock(fs.mutex);
  fs.appDataSet = true;
  fs.appData = path;
}

void ResetFiles() {
  FileSystem& fs = Fs();
  std::lock_guard<std::mutex> lock(fs.mutex);
  fs.mappings.clear();
  fs.appDataSet = false;
  fs.appData.clear();
  fs.rules.clear();
  fs.attempts.clear();
  fs.beforeOpen = nullptr;
}

std::string RealPathOf(const std::u16string& windowsPath) {
  std::string real;
  return Resolve(windowsPath, &real) ? real : std::string();
}

std::u16string WindowsPathOf(const std::string& realPath) {
  std::vector<Mapping> mappings;
  {
    FileSystem& fs = Fs();
    std::lock_guard<std::mutex> lock(fs.mutex);
    mappings = fs.mappings;
  }
  const Mapping* best = nullptr;
  std::string bestRoot;
  for (const Mapping& m : mappings) {
    char buffer[PATH_MAX];
    std::string root = ::realpath(m.real.c_str(), buffer) != nullptr ? std::string(buffer) : m.real;
    bool inside = realPath == root || (realPath.size() > root.size() && realPath.compare(0, root.size(), root) == 0 &&
                                       realPath[root.size()] == '/');
    if (inside && (best == nullptr || root.size() > bestRoot.size())) {
      best = &m;
      bestRoot = root;
    }
  }
  if (best == nullptr) return u"Z:" + WithBackslashes(Utf16FromUtf8(realPath));
  std::u16string rest = WithBackslashes(Utf16FromUtf8(realPath.substr(bestRoot.size())));
  if (rest.empty() && best->windows.size() == 2 && best->windows[1] == u':') rest = u"\\";
  return best->windows + rest;
}

void RefuseDeletion(const std::u16string& namePattern, DeletionRefused when) {
  FileSystem& fs = Fs();
  std::lock_guard<std::mutex> lock(fs.mutex);
  fs.rules.push_back(Rule{namePattern, when});
}

std::vector<DeletionAttempt> DeletionAttempts() {
  FileSystem& fs = Fs();
  std::lock_guard<std::mutex> lock(fs.mutex);
  return fs.attempts;
}

void SetBeforeOpenHook(std::function<void(const std::u16string& name)> hook) {
  FileSystem& fs = Fs();
  std::lock_guard<std::mutex> lock(fs.mutex);
  fs.beforeOpen = std::move(hook);
}

void SetPipeOpenHook(PipeOpenFunction open) { pipeOpen.store(open); }

bool NameMatchesPattern(const std::u16string& pattern, const std::u16string& name) {
  std::u16string p = TranslatePattern(pattern);
  Matcher m(p, name);
  return m.Match(0, 0);
}

}  // namespace sim
