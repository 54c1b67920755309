#include "image_check.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace qvxsetup {
namespace {

// The PE format's fields, as the platform's winnt.h names them.
constexpr std::uint16_t kDosMagic = 0x5A4D;         // IMAGE_DOS_SIGNATURE, "MZ"
constexpr std::uint32_t kNtSignature = 0x00004550;  // IMAGE_NT_SIGNATURE, "PE\0\0"
constexpr std::uint16_t kMachineAmd64 = 0x8664;     // IMAGE_FILE_MACHINE_AMD64
constexpr std::uint16_t kMachineI386 = 0x014C;      // IMAGE_FILE_MACHINE_I386
constexpr std::uint16_t kMachineArm64 = 0xAA64;     // IMAGE_FILE_MACHINE_ARM64
constexpr std::uint16_t kFileDll = 0x2000;          // IMAGE_FILE_DLL
constexpr std::uint16_t kPe32PlusMagic = 0x20B;     // IMAGE_NT_OPTIONAL_HDR64_MAGIC
constexpr size_t kDosNewHeaderAt = 0x3C;            // IMAGE_DOS_HEADER.e_lfanew
constexpr size_t kFileHeaderBytes = 20;             // sizeof(IMAGE_FILE_HEADER)
constexpr size_t kSectionHeaderBytes = 40;          // sizeof(IMAGE_SECTION_HEADER)
constexpr size_t kDirectoriesAt64 = 112;            // IMAGE_OPTIONAL_HEADER64.DataDirectory
constexpr size_t kDirectoryCountAt64 = 108;         // IMAGE_OPTIONAL_HEADER64.NumberOfRvaAndSizes
constexpr size_t kExportDirectoryBytes = 40;        // sizeof(IMAGE_EXPORT_DIRECTORY)
constexpr size_t kMostExportNames = 65536;

#if defined(_WIN32)
static_assert(kDosMagic == IMAGE_DOS_SIGNATURE && kNtSignature == IMAGE_NT_SIGNATURE, "PE signatures");
static_assert(kMachineAmd64 == IMAGE_FILE_MACHINE_AMD64 && kMachineI386 == IMAGE_FILE_MACHINE_I386, "machines");
static_assert(kFileDll == IMAGE_FILE_DLL && kPe32PlusMagic == IMAGE_NT_OPTIONAL_HDR64_MAGIC, "PE flags");
static_assert(kDosNewHeaderAt == offsetof(IMAGE_DOS_HEADER, e_lfanew), "IMAGE_DOS_HEADER");
static_assert(kFileHeaderBytes == sizeof(IMAGE_FILE_HEADER) && kSectionHeaderBytes == sizeof(IMAGE_SECTION_HEADER),
              "PE headers");
static_assert(kDirectoriesAt64 == offsetof(IMAGE_OPTIONAL_HEADER64, DataDirectory), "IMAGE_OPTIONAL_HEADER64");
static_assert(kDirectoryCountAt64 == offsetof(IMAGE_OPTIONAL_HEADER64, NumberOfRvaAndSizes), "IMAGE_OPTIONAL_HEADER64");
static_assert(kExportDirectoryBytes == sizeof(IMAGE_EXPORT_DIRECTORY), "IMAGE_EXPORT_DIRECTORY");
#endif

// Bounds-checked little-endian reads of the image's bytes.
class Bytes {
 public:
  explicit Bytes(const std::vector<unsigned char>& b) : b_(b) {}
  bool Has(size_t at, size_t n) const { return at <= b_.size() && n <= b_.size() - at; }
  std::uint16_t U16(size_t at) const { return static_cast<std::uint16_t>(b_[at] | b_[at + 1] << 8); }
  std::uint32_t U32(size_t at) const {
    return static_cast<std::uint32_t>(b_[at]) | static_cast<std::uint32_t>(b_[at + 1]) << 8 |
           static_cast<std::uint32_t>(b_[at + 2]) << 16 | static_cast<std::uint32_t>(b_[at + 3]) << 24;
  }
  // A terminated string at `at`, or "" with *ok false when it runs off the end.
  std::string Text(size_t at, bool* ok) const {
    std::string s;
    for (size_t i = at; i < b_.size(); ++i) {
      if (b_[i] == 0) return s;
      s.push_back(static_cast<char>(b_[i]));
    }
    *ok = false;
    return "";
  }

 private:
  const std::vector<unsigned char>& b_;
};

struct Section {
  std::uint32_t address = 0;
  std::uint32_t rawAt = 0;
  std::uint32_t rawSize = 0;
};

// The file offset of a relative virtual address, or SIZE_MAX when no
// section's bytes in the file hold it.
size_t FileOffset(const std::vector<Section>& sections, std::uint32_t rva) {
  for (const Section& s : sections) {
    if (rva >= s.address && rva - s.address < s.rawSize) {
      return static_cast<size_t>(s.rawAt) + (rva - s.address);
    }
  }
  return SIZE_MAX;
}

std::string ReadExports(const Bytes& b, const std::vector<Section>& sections, std::uint32_t directoryRva,
                        std::vector<std::string>* names) {
  size_t at = FileOffset(sections, directoryRva);
  if (at == SIZE_MAX || !b.Has(at, kExportDirectoryBytes)) return "its export table lies outside the file";
  std::uint32_t count = b.U32(at + 24);     // NumberOfNames
  std::uint32_t namesRva = b.U32(at + 32);  // AddressOfNames
  if (count > kMostExportNames) return "its export table is malformed";
  size_t list = count == 0 ? 0 : FileOffset(sections, namesRva);
  if (count != 0 && (list == SIZE_MAX || !b.Has(list, static_cast<size_t>(count) * 4))) {
    return "its export names lie outside the file";
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    size_t nameAt = FileOffset(sections, b.U32(list + i * 4));
    bool ok = nameAt != SIZE_MAX;
    std::string name = ok ? b.Text(nameAt, &ok) : "";
    if (!ok) return "an export name lies outside the file";
    names->push_back(name);
  }
  return "";
}

std::string Hex4(std::uint16_t v) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "0x%04X", static_cast<unsigned>(v));
  return buffer;
}

std::string MachineName(std::uint16_t machine) {
  if (machine == kMachineI386) return "a 32-bit (x86) image";
  if (machine == kMachineArm64) return "an ARM64 image";
  return "an image for machine " + Hex4(machine);
}

std::string List(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) out += (i > 0 ? ", " : "") + names[i];
  return out;
}

}  // namespace

const std::vector<std::string>& RequiredEntries(ImageRole role) {
  static const std::vector<std::string> kProcessor = {"EnumPrintProcessorDatatypesW",  "OpenPrintProcessor",
                                                      "PrintDocumentOnPrintProcessor", "ControlPrintProcessor",
                                                      "ClosePrintProcessor",           "GetPrintProcessorCapabilities"};
  static const std::vector<std::string> kCompanion = {"PrintRawJob", "PrintEMFJob", "PrintTextJob"};
  return role == ImageRole::PrintProcessor ? kProcessor : kCompanion;
}

ImageFacts ReadImageFacts(const std::vector<unsigned char>& data) {
  ImageFacts f;
  Bytes b(data);
  if (!b.Has(0, kDosNewHeaderAt + 4) || b.U16(0) != kDosMagic) {
    f.problem = "is not a Windows program file (no \"MZ\" header)";
    return f;
  }
  size_t nt = b.U32(kDosNewHeaderAt);
  if (!b.Has(nt, 4 + kFileHeaderBytes) || b.U32(nt) != kNtSignature) {
    f.problem = "is not a Windows PE image (an MS-DOS program, or damaged)";
    return f;
  }
  size_t header = nt + 4;
  f.machine = b.U16(header);
  std::uint16_t sectionCount = b.U16(header + 2);
  std::uint16_t optionalBytes = b.U16(header + 16);
  f.characteristics = b.U16(header + 18);
  size_t optional = header + kFileHeaderBytes;
  if (!b.Has(optional, optionalBytes) || optionalBytes < 2) {
    f.problem = "is a damaged PE image (its optional header is cut short)";
    return f;
  }
  f.pe32Plus = b.U16(optional) == kPe32PlusMagic;
  if (!f.pe32Plus) return f;
  std::vector<Section> sections;
  size_t table = optional + optionalBytes;
  if (!b.Has(table, static_cast<size_t>(sectionCount) * kSectionHeaderBytes)) {
    f.problem = "is a damaged PE image (its section table is cut short)";
    return f;
  }
  for (size_t i = 0; i < sectionCount; ++i) {
    size_t s = table + i * kSectionHeaderBytes;
    sections.push_back(Section{b.U32(s + 12), b.U32(s + 20), b.U32(s + 16)});
  }
  if (optionalBytes < kDirectoriesAt64 + 8 || b.U32(optional + kDirectoryCountAt64) < 1) return f;
  std::uint32_t exportRva = b.U32(optional + kDirectoriesAt64);
  if (exportRva == 0) return f;
  f.problem = ReadExports(b, sections, exportRva, &f.exports);
  if (!f.problem.empty()) f.problem = "is a damaged PE image (" + f.problem + ")";
  return f;
}

std::string CheckImage(const std::vector<unsigned char>& bytes, ImageRole role, const std::string& what) {
  const char* wanted =
      role == ImageRole::PrintProcessor ? "a print processor module" : "a companion module for QVXPDAB";
  ImageFacts f = ReadImageFacts(bytes);
  if (!f.problem.empty()) return what + " " + f.problem + ": it cannot be " + wanted;
  if (f.machine != kMachineAmd64 || !f.pe32Plus) {
    return what + " is " + MachineName(f.machine) + ": the spooler of 64-bit Windows loads x64 DLLs only";
  }
  if ((f.characteristics & kFileDll) == 0) return what + " is a program, not a DLL: it cannot be " + wanted;
  const std::vector<std::string>& required = RequiredEntries(role);
  std::vector<std::string> missing;
  for (const std::string& name : required) {
    if (std::find(f.exports.begin(), f.exports.end(), name) == f.exports.end()) missing.push_back(name);
  }
  if (role == ImageRole::PrintProcessor && !missing.empty()) {
    return what + " is an x64 DLL but not a print processor: it lacks " + List(missing);
  }
  if (role == ImageRole::Companion && missing.size() == required.size()) {
    return what + " is an x64 DLL but not a companion module: it exports none of " + List(required);
  }
  return "";
}

std::string CheckImageFile(const std::filesystem::path& file, ImageRole role, const std::string& what) {
  std::error_code ec;
  if (std::filesystem::is_directory(file, ec)) return what + " is a folder, not a DLL";
  std::ifstream in(file, std::ios::binary);
  if (!in) return what + " cannot be read";
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return what + " cannot be read";
  return CheckImage(bytes, role, what);
}

}  // namespace qvxsetup
