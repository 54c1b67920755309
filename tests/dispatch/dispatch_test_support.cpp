#include "dispatch_test_support.h"

namespace dispatchtest {
namespace {

std::vector<WCHAR> Store(const WCHAR* s) {
  std::vector<WCHAR> v;
  if (s == nullptr) return v;
  for (; *s != 0; ++s) v.push_back(*s);
  v.push_back(0);
  return v;
}
std::vector<WCHAR> Store(const WString& s) { return Store(s.c_str()); }
LPWSTR Ptr(std::vector<WCHAR>& v) { return v.empty() ? nullptr : v.data(); }

constexpr DWORD kMonitorPatienceMs = 20000;

}  // namespace

WString UniqueName(const char* base) {
  static std::atomic<unsigned> counter{0};
  return Widen(std::string("QvxDispatch ") + base + " " + std::to_string(GetCurrentProcessId()) + "." +
               std::to_string(counter.fetch_add(1)));
}

std::vector<DatatypeCase> AllDatatypes() {
  return {DatatypeCase{"RAW", TEXT("RAW"), 0, "PrintRawJob"},
          DatatypeCase{"EMF_1006", TEXT("NT EMF 1.006"), 1, "PrintEMFJob"},
          DatatypeCase{"EMF_1007", TEXT("NT EMF 1.007"), 2, "PrintEMFJob"},
          DatatypeCase{"EMF_1008", TEXT("NT EMF 1.008"), 3, "PrintEMFJob"},
          DatatypeCase{"TEXT", TEXT("TEXT"), 4, "PrintTextJob"}};
}

ModuleCalls::ModuleCalls(const qvxtest::CompanionControl& c)
    : open(COMPANION_EXPORT(c, OpenPrintProcessor)),
      print(COMPANION_EXPORT(c, PrintDocumentOnPrintProcessor)),
      control(COMPANION_EXPORT(c, ControlPrintProcessor)),
      close(COMPANION_EXPORT(c, ClosePrintProcessor)) {}

Job::Job(const ModuleCalls& calls, const WString& printer, const WCHAR* datatype, DWORD jobId, const WCHAR* parameters)
    : calls_(calls), printer_(printer), jobId_(jobId) {
  openPrinter_ = Store(printer);
  queue_ = Store(printer);
  datatype_ = Store(datatype);
  parameters_ = Store(parameters);
  title_ = Store(TEXT("Quarterly report.pdf"));
  outputFile_ = Store(TEXT("C:\\spool\\out.prn"));
  // The spooler's name for a job's data: the printer's name, then the job.
  document_ = Store(printer + Widen(", Job " + std::to_string(jobId)));
  if (datatype != nullptr && _wcsnicmp(datatype, TEXT("NT EMF"), 6) == 0) {
    devMode_.assign(sizeof(DEVMODEW) + 16, 0);
    for (size_t i = 0; i < devMode_.size(); ++i) devMode_[i] = static_cast<BYTE>(i * 5 + 1);
    DEVMODEW* dm = reinterpret_cast<DEVMODEW*>(devMode_.data());
    dm->dmSize = sizeof(DEVMODEW);
    dm->dmDriverExtra = 16;
  }
}

Job::~Job() {
  if (handle_ != nullptr) Close();
}

void Job::SetData(const std::vector<BYTE>& data) {
  TestSpooler_SetJobData(document_.data(), data.data(), static_cast<DWORD>(data.size()));
}

void Job::SetQueue(const WString& name) { queue_ = Store(name); }

bool Job::Open() {
  data_.pDevMode = devMode_.empty() ? nullptr : reinterpret_cast<PDEVMODEW>(devMode_.data());
  data_.pDatatype = Ptr(datatype_);
  data_.pParameters = Ptr(parameters_);
  data_.pDocumentName = Ptr(title_);
  data_.JobId = jobId_;
  data_.pOutputFile = Ptr(outputFile_);
  data_.pPrinterName = Ptr(queue_);
  handle_ = calls_.open(openPrinter_.data(), &data_);
  if (handle_ != nullptr) TestSpooler_SetJobControl(jobId_, calls_.control, handle_);
  return handle_ != nullptr;
}

bool Job::OpenAs(const DatatypeCase& c) {
  if (!Open()) return false;
  SetField(handle_, at::datatype, c.index);
  return true;
}

BOOL Job::Print() { return calls_.print(handle_, document_.data()); }

BOOL Job::Close() {
  // A delivery still under way (the monitor's resume, which may release the
  // hold before it has cleared the pause bit) reaches the record: it must
  // outlive it.
  TestSpooler_WaitForDeliveries(5000);
  TestSpooler_SetJobControl(jobId_, nullptr, nullptr);
  BOOL closed = calls_.close(handle_);
  handle_ = nullptr;
  return closed;
}

std::vector<BYTE> Job::Bytes() const {
  const BYTE* bytes = static_cast<const BYTE*>(handle_);
  return std::vector<BYTE>(bytes, bytes + COMPANION_RECORD_BYTES);
}

std::vector<BYTE> Pattern(size_t length, unsigned seed) {
  std::vector<BYTE> data(length);
  for (size_t i = 0; i < length; ++i) data[i] = static_cast<BYTE>(seed + i * 31 + (i >> 8));
  return data;
}

std::vector<BYTE> Repeated(const std::vector<BYTE>& data, DWORD copies) {
  std::vector<BYTE> out;
  for (DWORD i = 0; i < copies; ++i) out.insert(out.end(), data.begin(), data.end());
  return out;
}

std::vector<BYTE> PrinterOutput(const WString& printer) {
  DWORD size = TestSpooler_GetPrinterOutput(printer.c_str(), nullptr, 0);
  std::vector<BYTE> out(size);
  if (size != 0) TestSpooler_GetPrinterOutput(printer.c_str(), out.data(), size);
  return out;
}

bool PrinterDcAvailable(const WString& printer) {
  if (qvxtest::IsNative()) return true;
  HDC dc = CreateDCW(TEXT(""), printer.c_str(), nullptr, nullptr);
  if (dc == nullptr) return false;
  DeleteDC(dc);
  return true;
}

const WCHAR* OpenedDatatype(const DatatypeCase& c, const WString& printer) {
  return IsText(c) && !PrinterDcAvailable(printer) ? TEXT("NT EMF 1.006") : c.datatype;
}

void AddPrinter(const WString& printer, const qvxtest::DriverDataControl& data) {
  ASSERT_TRUE(
      TestSpooler_AddPrinter(printer.c_str(), PRINTER_ATTRIBUTE_LOCAL, TEXT("USB001"), data.DataFilePath().c_str()));
}

void DispatchTest::Start(qvxtest::CompanionVariant variant) {
  data_ = std::make_unique<qvxtest::DriverDataControl>();
  ASSERT_TRUE(data_->Loaded());
  companion_ = std::make_unique<qvxtest::CompanionControl>(variant);
  ASSERT_TRUE(companion_->Loaded()) << "module copy " << Narrow(companion_->ModulePath()) << ", error "
                                    << GetLastError();
  calls_ = std::make_unique<ModuleCalls>(*companion_);
  ASSERT_NE(calls_->print, nullptr);
  printer_ = UniqueName("Printer");
  queue_ = UniqueName("Queue");
  AddPrinter(printer_, *data_);
  AddPrinter(queue_, *data_);
}

void DispatchTest::TearDown() {
  calls_.reset();
  companion_.reset();
  data_.reset();
  SpoolerTest::TearDown();
}

StatusMonitor::StatusMonitor(const WString& printer) : printer_(printer) {
  thread_ = std::thread([this] { Run(); });
}

StatusMonitor::~StatusMonitor() { Stop(); }

void StatusMonitor::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void StatusMonitor::Run() {
  WString pipe = Widen("\\\\.\\pipe\\QvxSM_") + printer_;
  DWORD start = GetTickCount();
  HANDLE client = INVALID_HANDLE_VALUE;
  while (!stop_ && GetTickCount() - start < kMonitorPatienceMs) {
    client = CreateFileW(pipe.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (client != INVALID_HANDLE_VALUE) break;
    Sleep(1);
  }
  if (client == INVALID_HANDLE_VALUE) return;
  DWORD count = 0;
  if (ReadFile(client, notice_, sizeof(notice_), &count, nullptr)) noticeBytes_ = count;
  CloseHandle(client);
  if (noticeBytes_ < 36) return;
  DWORD jobId = noticeJobId();
  // The pause and the resume reach the print processor on threads of their
  // own: resuming before the pause has arrived would leave the job paused.
  while (!stop_ && TestSpooler_DeliveredCount(jobId) == 0 && GetTickCount() - start < kMonitorPatienceMs) Sleep(1);
  HANDLE printer = nullptr;
  WString name = printer_;
  if (!OpenPrinterW(name.data(), &printer, nullptr)) return;
  resumed_ = SetJobW(printer, jobId, 0, nullptr, JOB_CONTROL_RESUME) != FALSE;
  ClosePrinter(printer);
}

}  // namespace dispatchtest
