// Files as the platform keeps them, where the sweep depends on it: sharing
// decides which opens may stand beside each other, a read-only file is not
// deleted, and a file marked for deletion goes when its last handle closes.
// The same cases run under Wine, which keeps the simulation honest.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "lifetime/lifetime_support.h"
#include "platform/win32.h"
#include "support/leak_check.h"
#include "support/test_paths.h"

#if !defined(_WIN32)
#include "platform/sim/sim_control_files.h"
#endif

namespace {

namespace fs = std::filesystem;
using lifetime::Exists;
using lifetime::MakeFile;
using lifetime::WString;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

class FileSemantics : public qvxtest::LeakCheckedTest {
 protected:
  void SetUp() override {
    qvxtest::LeakCheckedTest::SetUp();
    real_ = fs::path(qvxtest::TestDirectory()) / "CAB1.TMP";
#if defined(_WIN32)
    windows_ = real_.wstring();
#else
    sim::ResetFiles();
    sim::MapFolder(u"C:\\Files", qvxtest::TestDirectory());
    windows_ = u"C:\\Files\\CAB1.TMP";
#endif
    MakeFile(real_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(real_, fs::perms::owner_write, fs::perm_options::add, ec);
    qvxtest::LeakCheckedTest::TearDown();
#if !defined(_WIN32)
    sim::ResetFiles();
#endif
  }

  HANDLE Open(DWORD access, DWORD share) const {
    return CreateFileW(windows_.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  }
  static BOOL MarkForDeletion(HANDLE file) {
    FILE_DISPOSITION_INFO disposition;
    disposition.DeleteFile = TRUE;
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof(disposition));
  }

  fs::path real_;
  WString windows_;
};

TEST_F(FileSemantics, AnOpenThatDoesNotShareDeletionKeepsDeleteAccessOut) {
  HANDLE reader = Open(GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE) << GetLastError();
  SetLastError(0);
  EXPECT_EQ(Open(DELETE | FILE_READ_ATTRIBUTES, kShareAll), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  // What sharing governs is data and deletion: an open for the attributes
  // alone stands beside any other, whatever it shares itself.
  for (DWORD share : {kShareAll, static_cast<DWORD>(0)}) {
    HANDLE attributes = Open(FILE_READ_ATTRIBUTES, share);
    EXPECT_NE(attributes, INVALID_HANDLE_VALUE) << "sharing " << share << ": " << GetLastError();
    if (attributes != INVALID_HANDLE_VALUE) CloseHandle(attributes);
  }
  // An open for data that shares no reading stands beside no reader.
  SetLastError(0);
  EXPECT_EQ(Open(GENERIC_WRITE, FILE_SHARE_WRITE | FILE_SHARE_DELETE), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  ASSERT_TRUE(CloseHandle(reader));

  HANDLE deleter = Open(DELETE | FILE_READ_ATTRIBUTES, kShareAll);
  ASSERT_NE(deleter, INVALID_HANDLE_VALUE) << "once the reader is gone: " << GetLastError();
  EXPECT_TRUE(MarkForDeletion(deleter));
  EXPECT_TRUE(CloseHandle(deleter));
  EXPECT_FALSE(Exists(real_));
}

TEST_F(FileSemantics, AnOpenLeavesTheLastErrorAtZero) {
  SetLastError(1234);
  HANDLE file = Open(FILE_READ_ATTRIBUTES, kShareAll);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), 0u);
  CloseHandle(file);
}

TEST_F(FileSemantics, AReadOnlyFileRefusesDeletion) {
  fs::permissions(real_, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  ASSERT_NE(GetFileAttributesW(windows_.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  HANDLE file = Open(DELETE | FILE_READ_ATTRIBUTES, kShareAll);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << "delete access opens; the deletion itself is refused";
  SetLastError(0);
  EXPECT_FALSE(MarkForDeletion(file));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(CloseHandle(file));
  SetLastError(0);
  EXPECT_FALSE(DeleteFileW(windows_.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(Exists(real_));
}

TEST_F(FileSemantics, AFileMarkedForDeletionGoesWithItsLastHandle) {
  HANDLE deleter = Open(DELETE | FILE_READ_ATTRIBUTES, kShareAll);
  HANDLE other = Open(FILE_READ_ATTRIBUTES, kShareAll);
  ASSERT_NE(deleter, INVALID_HANDLE_VALUE);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(MarkForDeletion(deleter));
  EXPECT_TRUE(CloseHandle(deleter));
  EXPECT_TRUE(Exists(real_)) << "another handle is still open";
  // On the platform a file about to go opens no more (STATUS_DELETE_PENDING);
  // Wine 8 still opens it, so only the simulation is held to it.
  SetLastError(0);
  HANDLE late = Open(FILE_READ_ATTRIBUTES, kShareAll);
  if (qvxtest::IsNative()) {
    EXPECT_EQ(late, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  if (late != INVALID_HANDLE_VALUE) CloseHandle(late);
  EXPECT_TRUE(CloseHandle(other));
  EXPECT_FALSE(Exists(real_));
}

}  // namespace
