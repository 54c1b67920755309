// The host on the simulation: the module is linked in and registered with the
// simulated loader under the print processor directory, with its DLL entry,
// so that loading it runs attach (and the sweep) as on Windows.
#include "companion_fixture.h"
#include "host_platform.h"
#include "platform/sim/sim_control.h"
#include "platform/sim/sim_control_identity.h"
#include "platform/sim/sim_control_kernel.h"
#include "platform/sim/sim_control_loader.h"
#include "platform/sim/sim_control_pipes.h"
#include "pproc/qvxpd/datatype_report.h"
#include "pproc/qvxpd/document_dispatch.h"
#include "pproc/qvxpd/job_open_close.h"
#include "pproc/qvxpd/job_record.h"
#include "pproc/qvxpd/module_lifetime.h"

namespace qvxhost {
namespace {

const char16_t kModulePath[] = u"C:\\Windows\\System32\\spool\\prtprocs\\x64\\" QVX_PRINT_PROCESSOR_FILE_NAME;
const char16_t kCompanionPath[] = u"C:\\Windows\\System32\\spool\\prtprocs\\x64\\" QVX_COMPANION_FILE_NAME;

template <typename F>
void Resolve(HMODULE module, const char* name, F* entry) {
  *entry = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

bool LoadPrintProcessor(const ModuleRequest& request, LoadedModule* module, std::string* error) {
  sim::ModuleSpec spec;
  spec.path = kModulePath;
  spec.entry = &ModuleAttachDetach;
  spec.exports = {sim::ExportOf("OpenPrintProcessor", &OpenPrintProcessor),
                  sim::ExportOf("PrintDocumentOnPrintProcessor", &PrintDocumentOnPrintProcessor),
                  sim::ExportOf("ControlPrintProcessor", &ControlPrintProcessor),
                  sim::ExportOf("ClosePrintProcessor", &ClosePrintProcessor),
                  sim::ExportOf("EnumPrintProcessorDatatypesW", &EnumPrintProcessorDatatypesW),
                  sim::ExportOf("GetPrintProcessorCapabilities", &GetPrintProcessorCapabilities)};
  sim::RegisterModule(spec);

  // Without a companion nothing answers at its path, as on a machine where it
  // was not installed.
  sim::ModuleSpec companion;
  companion.path = kCompanionPath;
  companion.failAlways = !request.companion;
  if (request.companion) {
    if (!request.companionPath.empty()) {
      *error = "--companion-file names a DLL: natively the companion is the fixture linked into the host";
      return false;
    }
    companion.entry = &Companion_ModuleEntry;
    companion.exports = {sim::ExportOf("PrintRawJob", &PrintRawJob), sim::ExportOf("PrintEMFJob", &PrintEMFJob),
                         sim::ExportOf("PrintTextJob", &PrintTextJob)};
    module->companionFixture = true;
  }
  sim::RegisterModule(companion);

  module->handle = LoadLibraryExW(kModulePath, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module->handle == nullptr) {
    *error = "cannot load the print processor module: error " + qvxtool::DescribeError(GetLastError());
    return false;
  }
  module->path = qvxtool::Narrow(kModulePath);
  module->companionPath = request.companion ? qvxtool::Narrow(kCompanionPath) : "";
  module->note = std::string("linked in, loaded through the simulated loader; ") +
                 (request.companion ? "the companion module fixture beside it" : "no companion module beside it");
  Resolve(module->handle, "OpenPrintProcessor", &module->entries.open);
  Resolve(module->handle, "PrintDocumentOnPrintProcessor", &module->entries.print);
  Resolve(module->handle, "ControlPrintProcessor", &module->entries.control);
  Resolve(module->handle, "ClosePrintProcessor", &module->entries.close);
  Resolve(module->handle, "EnumPrintProcessorDatatypesW", &module->entries.enumDatatypes);
  return true;
}

void UnloadPrintProcessor(LoadedModule* module) {
  if (module->handle != nullptr) FreeLibrary(module->handle);
  module->handle = nullptr;
}

HostClock::time_point HostClock::now() { return time_point(duration(static_cast<rep>(sim::ClockNow()))); }
void HostSleep(HostClock::duration wait) { Sleep(static_cast<DWORD>(wait.count())); }

bool PipeExists(const qvxtool::WText& pipeName) { return sim::PipeInstances(pipeName.c_str()) > 0; }

void BeginJobThread() { sim::SetThreadImpersonatesClient(true); }
void EndJobThread() { sim::SetThreadImpersonatesClient(false); }

Accounting TakeAccounting() {
  sim::HeapStats heap = sim::GetHeapStats();
  return Accounting{heap.blocks, heap.errors, sim::OutstandingHandlesTotal()};
}
bool AccountingAvailable() { return true; }
std::string DescribeAccounting() { return sim::DescribeOutstanding(); }

}  // namespace qvxhost
