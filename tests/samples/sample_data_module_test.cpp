// The sample data module: the hold time item from the printer data value
// QvxHoldSeconds of the printer the request names, through Wine's spooler.
// The module is loaded as the print processor loads it: the printer's
// driver data file, by full path.
#include <gtest/gtest.h>
// clang-format off
#include <windows.h>
#include <winspool.h>
// clang-format on

#include <cstring>
#include <filesystem>
#include <string>

#include "qvx/data_module.h"
#include "support/leak_check.h"
#include "support/test_paths.h"

namespace {

namespace fs = std::filesystem;

const wchar_t kDriver[] = L"QVX Sample Data Module Test Driver";
const wchar_t kEnvironment[] = L"Windows x64";

std::wstring Name(const wchar_t* base) { return std::wstring(base) + L" " + std::to_wstring(GetCurrentProcessId()); }

// The driver, once per program: Wine's PostScript driver files, the sample
// as its data file (copied into the driver directory, as an INF would).
std::wstring DefineDriver() {
  static std::wstring dataFile;
  if (!dataFile.empty()) return dataFile;
  wchar_t folder[MAX_PATH];
  DWORD needed = 0;
  if (!GetPrinterDriverDirectoryW(nullptr, const_cast<wchar_t*>(kEnvironment), 1, reinterpret_cast<LPBYTE>(folder),
                                  sizeof folder, &needed)) {
    return L"";
  }
  std::wstring copy = std::wstring(folder) + L"\\QVXHOLD.DLL";
  fs::path built = fs::path(qvxtest::ProgramDirectory()) / "QVXHOLD.DLL";
  if (!CopyFileW(built.wstring().c_str(), copy.c_str(), FALSE)) return L"";
  wchar_t system[MAX_PATH];
  UINT n = GetSystemDirectoryW(system, MAX_PATH);
  std::wstring ps = std::wstring(system, n) + L"\\wineps.drv";
  DRIVER_INFO_3W info{};
  info.cVersion = 3;
  info.pName = const_cast<wchar_t*>(kDriver);
  info.pDriverPath = ps.data();
  info.pDataFile = copy.data();
  info.pConfigFile = ps.data();
  if (!AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&info))) return L"";
  dataFile = copy;
  return dataFile;
}

// What the request's printer holds in its printer data.
enum class Setting { None, Dword, Zero, Text };

struct Printer {
  std::wstring name;
  HANDLE handle = nullptr;
};

Printer DefinePrinter(const std::wstring& name, Setting setting, DWORD seconds) {
  Printer p;
  p.name = name;
  PRINTER_INFO_2W info{};
  info.pPrinterName = p.name.data();
  wchar_t port[] = L"FILE:";
  info.pPortName = port;
  info.pDriverName = const_cast<wchar_t*>(kDriver);
  wchar_t processor[] = L"winprint";
  info.pPrintProcessor = processor;
  wchar_t raw[] = L"RAW";
  info.pDatatype = raw;
  info.Attributes = PRINTER_ATTRIBUTE_QUEUED | PRINTER_ATTRIBUTE_LOCAL;
  p.handle = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
  if (p.handle == nullptr) return p;
  wchar_t value[] = QVX_HOLD_SECONDS_VALUE;
  if (setting == Setting::Dword || setting == Setting::Zero) {
    DWORD v = setting == Setting::Zero ? 0 : seconds;
    SetPrinterDataW(p.handle, value, REG_DWORD, reinterpret_cast<LPBYTE>(&v), sizeof v);
  } else if (setting == Setting::Text) {
    wchar_t text[] = L"7";
    SetPrinterDataW(p.handle, value, REG_SZ, reinterpret_cast<LPBYTE>(text), sizeof text);
  }
  return p;
}

void RemovePrinter(Printer* p) {
  if (p->handle == nullptr) return;
  DeletePrinter(p->handle);
  ClosePrinter(p->handle);
  p->handle = nullptr;
}

std::wstring DataFileOfOpen(HANDLE printer) {
  DWORD needed = 0;
  GetPrinterDriverW(printer, nullptr, 2, nullptr, 0, &needed);
  std::string buffer(needed + 1, '\0');
  if (needed == 0 || !GetPrinterDriverW(printer, nullptr, 2, reinterpret_cast<LPBYTE>(buffer.data()), needed, &needed))
    return L"";
  const auto* info = reinterpret_cast<const DRIVER_INFO_2W*>(buffer.data());
  return info->pDataFile != nullptr ? info->pDataFile : L"";
}

// The printer's data file, as the print processor finds it.
std::wstring DataFileOf(std::wstring name) {
  HANDLE printer = nullptr;
  if (!OpenPrinterW(name.data(), &printer, nullptr)) return L"";
  std::wstring file = DataFileOfOpen(printer);
  ClosePrinter(printer);
  return file;
}

struct Answer {
  DWORD sizeStatus = 0;
  DWORD sizeNeeded = 0;
  DWORD readStatus = 0;
  BYTE block[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
};

struct HoldCase {
  const char* name;
  Setting setting;
  DWORD seconds;
  bool withClientHandle;  // the request brings the printer opened through winspool.drv
  DWORD item;
  DWORD readSize;  // the block the read is given
  bool present;    // the size query answers QVX_DATA_ITEM_PRESENT with 4 bytes
  bool written;    // the read writes `seconds` (or 0 for Zero)
};

class SampleDataModule : public qvxtest::LeakCheckedTestWithParam<HoldCase> {};

// The two calls of the print processor, with one request.
Answer Ask(QvxDatabaseAccessProc access, HANDLE clientPrinter, std::wstring printerName, DWORD item, DWORD readSize) {
  Answer a;
  DWORD statusValue = 0;
  QvxDatabaseRequest request;
  QvxInitDatabaseRequest(&request, clientPrinter, printerName.data(), &statusValue);
  a.sizeStatus = access(item, &request, 0, nullptr, &a.sizeNeeded);
  a.readStatus = access(item, &request, readSize, a.block, &a.sizeNeeded);
  return a;
}

TEST_P(SampleDataModule, AnswersTheHoldTimeItemFromThePrintersData) {
  const HoldCase& c = GetParam();
  std::wstring dataFile = DefineDriver();
  ASSERT_FALSE(dataFile.empty()) << "the test driver could not be defined: error " << GetLastError();
  Printer printer =
      DefinePrinter(Name(L"QvxSample ") + std::wstring(c.name, c.name + std::strlen(c.name)), c.setting, c.seconds);
  ASSERT_NE(printer.handle, nullptr) << "AddPrinterW: error " << GetLastError();
  std::wstring loadFrom = DataFileOf(printer.name);
  EXPECT_EQ(fs::path(loadFrom).filename().wstring(), L"QVXHOLD.DLL");
  HMODULE module = LoadLibraryExW(loadFrom.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  ASSERT_NE(module, nullptr) << "error " << GetLastError();
  auto access =
      reinterpret_cast<QvxDatabaseAccessProc>(reinterpret_cast<void*>(GetProcAddress(module, QVX_DATA_MODULE_ENTRY)));
  ASSERT_NE(access, nullptr);

  HANDLE client = nullptr;
  if (c.withClientHandle) {
    ASSERT_TRUE(OpenPrinterW(printer.name.data(), &client, nullptr));
  }
  Answer a = Ask(access, client, printer.name, c.item, c.readSize);
  if (client != nullptr) ClosePrinter(client);
  FreeLibrary(module);
  RemovePrinter(&printer);

  if (c.present) {
    EXPECT_EQ(a.sizeStatus, QVX_DATA_ITEM_PRESENT);
    EXPECT_EQ(a.sizeNeeded, QVX_HOLD_TIME_ITEM_BYTES);
  } else {
    EXPECT_NE(a.sizeStatus, QVX_DATA_ITEM_PRESENT);
    EXPECT_EQ(a.sizeNeeded, 0u) << "no size for an item that is not there";
  }
  DWORD seconds = 0;
  std::memcpy(&seconds, a.block, sizeof seconds);
  if (c.written) {
    EXPECT_EQ(a.readStatus, QVX_DATA_ITEM_PRESENT);
    EXPECT_EQ(seconds, c.setting == Setting::Zero ? 0u : c.seconds);
  } else {
    EXPECT_EQ(seconds, 0xEEEEEEEEu) << "nothing written";
  }
  EXPECT_EQ(a.block[4], 0xEE) << "nothing beyond the item's 4 bytes";
}

INSTANTIATE_TEST_SUITE_P(
    Printers, SampleDataModule,
    ::testing::Values(HoldCase{"held", Setting::Dword, 7, true, QVX_HOLD_TIME_ITEM, 4, true, true},
                      HoldCase{"held_by_name", Setting::Dword, 3600, false, QVX_HOLD_TIME_ITEM, 4, true, true},
                      HoldCase{"no_value", Setting::None, 0, true, QVX_HOLD_TIME_ITEM, 4, false, false},
                      HoldCase{"no_value_by_name", Setting::None, 0, false, QVX_HOLD_TIME_ITEM, 4, false, false},
                      HoldCase{"zero", Setting::Zero, 0, true, QVX_HOLD_TIME_ITEM, 4, true, true},
                      HoldCase{"text_value", Setting::Text, 7, true, QVX_HOLD_TIME_ITEM, 4, false, false},
                      HoldCase{"other_item", Setting::Dword, 7, true, 57, 4, false, false},
                      HoldCase{"short_block", Setting::Dword, 7, true, QVX_HOLD_TIME_ITEM, 3, true, false}),
    [](const ::testing::TestParamInfo<HoldCase>& info) { return std::string(info.param.name); });

}  // namespace
