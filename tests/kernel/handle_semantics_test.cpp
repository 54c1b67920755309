// Handles as the platform gives and takes them back: a closed value names the
// next object, CloseHandle closes kernel objects only, and a second close is
// refused. The same cases run under Wine, which keeps the simulation honest.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fixtures/spooler/spooler_test.h"
#include "platform/win32.h"
#include "support/test_paths.h"
#include "support/wide_text.h"

#if !defined(_WIN32)
#include "platform/sim/sim_control.h"
#include "platform/sim/sim_control_files.h"
#include "platform/sim/sim_control_identity.h"
#include "platform/sim/sim_control_loader.h"
#endif

namespace {

namespace fs = std::filesystem;
using qvxtest::Widen;
using qvxtest::WString;

const WCHAR kPrinter[] = TEXT("Handle Printer");

#if !defined(_WIN32)
BOOL WINAPI PlainEntry(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif

class Handles : public qvxtest::SpoolerTest {
 protected:
  void SetUp() override {
    qvxtest::SpoolerTest::SetUp();
    fs::path dir = qvxtest::TestDirectory();
#if defined(_WIN32)
    folder_ = dir.wstring();
#else
    sim::ResetFiles();
    sim::ResetLoader();
    folder_ = u"C:\\Handles";
    sim::MapFolder(folder_, dir.string());
#endif
    std::ofstream(dir / "one.txt") << "one";
    ASSERT_TRUE(TestSpooler_AddPrinter(kPrinter, 0, nullptr, nullptr));
  }
  void TearDown() override {
    qvxtest::SpoolerTest::TearDown();
#if !defined(_WIN32)
    sim::ResetFiles();
    sim::ResetLoader();
#endif
  }

  // CloseHandle of a handle it does not close: refused, and natively counted
  // as the caller's defect.
  void ExpectCloseRefused(HANDLE handle) {
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(handle));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    if (qvxtest::IsNative()) ExpectRefusedCloses(1);
  }

  HMODULE LoadSomeModule() {
#if defined(_WIN32)
    return LoadLibraryExW(TEXT("kernel32.dll"), nullptr, 0);
#else
    sim::ModuleSpec spec;
    spec.path = u"C:\\Handles\\SOME.DLL";
    spec.entry = PlainEntry;
    sim::RegisterModule(spec);
    return LoadLibraryExW(spec.path.c_str(), nullptr, 0);
#endif
  }

  WString folder_;
};

TEST_F(Handles, AClosedHandlesValueNamesTheNextObject) {
  HANDLE first = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(CloseHandle(first));
  HANDLE second = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second, first) << "the platform gives the closed value to the next object";
  // So a stale copy of the first handle now works on the second event.
  EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(CloseHandle(second));
}

TEST_F(Handles, ASecondCloseIsRefused) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  ASSERT_TRUE(CloseHandle(event));
  ExpectCloseRefused(event);
}

TEST_F(Handles, TheCurrentProcessPseudoHandleClosesWithoutEffect) {
  EXPECT_EQ(GetCurrentProcess(), INVALID_HANDLE_VALUE);
  EXPECT_TRUE(CloseHandle(INVALID_HANDLE_VALUE));
  EXPECT_TRUE(CloseHandle(GetCurrentProcess()));
}

TEST_F(Handles, AFindHandleIsNoKernelHandleAndStaysOpen) {
  WIN32_FIND_DATAW found;
  WString pattern = folder_ + TEXT("\\*.txt");
  HANDLE find = FindFirstFileW(pattern.c_str(), &found);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  ExpectCloseRefused(find);
  SetLastError(0);
  EXPECT_FALSE(FindNextFileW(find, &found));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES)) << "the search is still open";
  EXPECT_TRUE(FindClose(find));
}

TEST_F(Handles, AModuleIsNoKernelHandleAndStaysLoaded) {
  HMODULE module = LoadSomeModule();
  ASSERT_NE(module, nullptr);
  ExpectCloseRefused(reinterpret_cast<HANDLE>(module));
  WCHAR path[MAX_PATH];
  EXPECT_GT(GetModuleFileNameW(module, path, MAX_PATH), 0u) << "still loaded";
  EXPECT_TRUE(FreeLibrary(module));
}

TEST_F(Handles, APrinterHandleBelongsToTheSpooler) {
  HANDLE printer = nullptr;
  ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(kPrinter), &printer, nullptr));
  ExpectCloseRefused(printer);
  EXPECT_TRUE(TestSpooler_IsOpenHandle(printer));
  EXPECT_TRUE(ClosePrinter(printer));
}

TEST_F(Handles, AnImpersonationTokenGoesBackToTheSpooler) {
#if defined(_WIN32)
  TestSpooler_SetImpersonatingClient(TRUE);
#else
  sim::SetThreadImpersonatesClient(true);
#endif
  HANDLE token = RevertToPrinterSelf();
  ASSERT_NE(token, nullptr);
  ExpectCloseRefused(token);
  EXPECT_TRUE(ImpersonatePrinterClient(token)) << "the token is still good";
#if !defined(_WIN32)
  sim::SetThreadImpersonatesClient(false);
#endif
}

TEST_F(Handles, ADeviceContextIsNoKernelHandle) {
  HDC dc = CreateDCW(TEXT(""), kPrinter, nullptr, nullptr);
  if (dc == nullptr) GTEST_SKIP() << "Wine's GDI has no printer to make a device context for";
  ExpectCloseRefused(reinterpret_cast<HANDLE>(dc));
  EXPECT_TRUE(DeleteDC(dc));
}

}  // namespace
