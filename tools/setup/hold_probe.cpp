#include "hold_probe.h"

#include <winspool.h>

#include <vector>

#include "pproc/qvxpd/handshake/driver_database.h"
#include "spooler_admin.h"
#include "tool_text.h"

namespace qvxsetup {
namespace {

// What the data module's hold-time item reads as: 0 for no item.
HoldProbe AskDataModule(const std::wstring& printer, HoldProbe probe) {
  HMODULE module = LoadLibraryExW(probe.dataFile.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) {
    probe.verdict = HoldVerdict::CannotLoad;
    probe.error = GetLastError();
    return probe;
  }
  auto access =
      reinterpret_cast<DatabaseAccessProc>(reinterpret_cast<void*>(GetProcAddress(module, "KVD_Access2RootDataBase")));
  if (access == nullptr) {
    FreeLibrary(module);
    probe.verdict = HoldVerdict::NoEntry;
    return probe;
  }
  // The request as the module makes it: the printer's name and a client
  // handle to it, which the data module may read the printer's data through.
  std::wstring name = printer;
  HANDLE client = nullptr;
  OpenPrinterW(name.data(), &client, nullptr);
  DWORD statusValue = 0;
  DatabaseRequest request;
  QvxInitDatabaseRequest(&request, client, name.data(), &statusValue);
  DWORD needed = 0;
  probe.verdict = HoldVerdict::NoItem;
  if (access(HoldTimeItem, &request, 0, nullptr, &needed) == DATABASE_ITEM_PRESENT && needed >= sizeof(DWORD)) {
    std::vector<BYTE> item(needed, 0);
    access(HoldTimeItem, &request, needed, item.data(), &needed);
    probe.seconds = static_cast<DWORD>(item[0]) | static_cast<DWORD>(item[1]) << 8 | static_cast<DWORD>(item[2]) << 16 |
                    static_cast<DWORD>(item[3]) << 24;
    probe.verdict = probe.seconds > 0 ? HoldVerdict::Held : HoldVerdict::ZeroHold;
  }
  if (client != nullptr) ClosePrinter(client);
  FreeLibrary(module);
  return probe;
}

}  // namespace

HoldProbe ProbeHoldTime(const std::wstring& printer) {
  HoldProbe probe;
  PrinterFacts facts;
  Answer a = ReadPrinterFacts(printer, &facts);
  if (!a.ok) {
    probe.error = a.error;
    return probe;
  }
  probe.dataFile = facts.dataFile;
  // The module's own rule: such a printer talks to its port itself.
  if ((facts.attributes & PRINTER_ATTRIBUTE_ENABLE_BIDI) != 0 && facts.port.rfind(L"\\\\", 0) != 0) {
    probe.verdict = HoldVerdict::BidiLocalPort;
    return probe;
  }
  if (facts.dataFile.empty()) {
    probe.verdict = HoldVerdict::NoDataFile;
    return probe;
  }
  return AskDataModule(printer, probe);
}

std::string HoldWarning(const std::string& printer, const HoldProbe& probe) {
  std::string file = qvxtool::Narrow(reinterpret_cast<const WCHAR*>(probe.dataFile.c_str()));
  std::string why;
  switch (probe.verdict) {
    case HoldVerdict::Held:
      return "";
    case HoldVerdict::ZeroHold:
      why = "its driver's data file " + file + " answers a hold time of 0 seconds";
      break;
    case HoldVerdict::NoItem:
      why = "its driver's data file " + file + " has no hold-time item (item 58)";
      break;
    case HoldVerdict::NoEntry:
      why = "its driver's data file " + file + " does not export KVD_Access2RootDataBase";
      break;
    case HoldVerdict::CannotLoad:
      why = "its driver's data file " + file + " cannot be loaded (error " + qvxtool::DescribeError(probe.error) + ")";
      break;
    case HoldVerdict::NoDataFile:
      why = "its driver has no data file";
      break;
    case HoldVerdict::BidiLocalPort:
      return "warning: QVXPDAB will never hold the jobs of printer \"" + printer +
             "\": it has bidirectional support on a local port, where the printer reports its own state; turn off "
             "bidirectional support in the printer's Ports properties to hold its jobs";
    case HoldVerdict::Unknown:
      return "warning: cannot tell whether QVXPDAB will hold the jobs of printer \"" + printer +
             "\": its driver cannot be read (error " + qvxtool::DescribeError(probe.error) + ")";
  }
  std::string fix = probe.verdict == HoldVerdict::ZeroHold
                        ? "set a hold time with qvx-setup use \"" + printer + "\" --hold SECONDS"
                        : "give the printer a driver whose data file answers the hold time (the kit's sample data "
                          "module does, from the time qvx-setup use \"" +
                              printer + "\" --hold SECONDS sets)";
  return "warning: QVXPDAB will print the jobs of printer \"" + printer + "\" without holding them: " + why +
         ", so no status monitor is told of a job before it prints; " + fix;
}

}  // namespace qvxsetup
