// The client print library (native only): winspool.drv from the system
// folder, its table of eight entries, and the plain file names it is loaded by.
#include <gtest/gtest.h>

#include "driver_database_support.h"
#include "pproc/qvxpd/module_export.h"

namespace {

using namespace dbtest;

void* const* TableEntries(const SpoolerClientTable* table) {
  return reinterpret_cast<void* const*>(&table->OpenPrinterW);
}

void ReleaseTable(SpoolerClientTable* table) {
  FreeLibrary(table->module);
  GlobalFree(table);
}

class ClientTable : public DatabaseTest {};

TEST_F(ClientTable, ResolvesTheEightEntriesInOrder) {
  qvxtest::Outstanding before = qvxtest::CurrentOutstanding();
  SpoolerClientTable* table = LoadSpoolerClientTable();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->tag, 80u);
  EXPECT_EQ(table->module, sim::LoadedModule(clientPath_));
  EXPECT_EQ(sim::ModuleReferences(clientPath_), 1u);
  const std::vector<std::string>& names = qvxtest::DriverDataControl::ClientEntryNames();
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(TableEntries(table)[i], FindModuleExport(table->module, names[i].c_str())) << names[i];
    for (size_t j = 0; j < i; ++j) EXPECT_NE(TableEntries(table)[i], TableEntries(table)[j]) << names[i];
  }
  ReleaseTable(table);
  EXPECT_EQ(qvxtest::CurrentOutstanding(), before);
}

TEST_F(ClientTable, NoTableWithoutTheLibraryOrItsMemory) {
  qvxtest::Outstanding before = qvxtest::CurrentOutstanding();
  sim::FailNth(sim::Fault::Alloc, 1);
  EXPECT_EQ(LoadSpoolerClientTable(), nullptr);
  EXPECT_TRUE(Events().empty()) << "the table comes first: without it nothing is loaded";
  sim::ResetFaults();
  sim::SetSystemDirectory(u"C:\\Windows\\elsewhere");
  EXPECT_EQ(LoadSpoolerClientTable(), nullptr);
  EXPECT_EQ(qvxtest::CurrentOutstanding(), before);
}

// Every entry but GetJobW must be there; without one the library is unloaded
// again, and no database opens.
class ClientTableWithout : public DatabaseTestWithParam<std::string> {};

TEST_P(ClientTableWithout, OnlyGetJobMayBeMissing) {
  const std::string& missing = GetParam();
  bool optional = missing == "GetJobW";
  qvxtest::Outstanding before = qvxtest::CurrentOutstanding();
  data_.OmitClientEntry(missing);
  SpoolerClientTable* table = LoadSpoolerClientTable();
  ASSERT_EQ(table != nullptr, optional);
  if (table != nullptr) {
    EXPECT_EQ(table->tag, 80u);
    const std::vector<std::string>& names = qvxtest::DriverDataControl::ClientEntryNames();
    for (size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(TableEntries(table)[i] == nullptr, names[i] == missing) << names[i];
    }
    ReleaseTable(table);
  }
  EXPECT_EQ(Count(sim::LoaderEventKind::Attach, clientPath_), 1u);
  EXPECT_EQ(Count(sim::LoaderEventKind::Detach, clientPath_), 1u);
  EXPECT_EQ(qvxtest::CurrentOutstanding(), before);

  Mark();
  DriverDatabase* db = OpenDriverDatabase(kPrinter);
  EXPECT_EQ(db != nullptr, optional);
  CloseDriverDatabase(db);
  ExpectAllGivenBack(before);
}

INSTANTIATE_TEST_SUITE_P(Entries, ClientTableWithout,
                         ::testing::ValuesIn(qvxtest::DriverDataControl::ClientEntryNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// LoadSystemLibrary loads only a plain file name, only from the system folder,
// and only when folder and name fit a path of MAX_PATH characters with room
// to spare.
class SystemLibrary : public DatabaseTest {
 protected:
  // A system folder of exactly `length` characters, with a library `name` in it.
  std::u16string MakeSystemFolder(size_t length, const std::u16string& name) {
    std::u16string folder = u"C:\\" + std::u16string(length - 3, u's');
    sim::SetSystemDirectory(folder);
    sim::ModuleSpec spec;
    spec.path = folder + u"\\" + name;
    sim::RegisterModule(spec);
    return spec.path;
  }
};

TEST_F(SystemLibrary, NameWithABackslashNeverAsksForTheSystemFolder) {
  const WCHAR* const names[] = {TEXT("system32\\winspool.drv"), TEXT("\\winspool.drv"), TEXT("winspool.drv\\"),
                                TEXT("C:\\Windows\\system32\\winspool.drv")};
  for (size_t i = 0; i < sizeof(names) / sizeof(names[0]); ++i) {
    SCOPED_TRACE(testing::Message() << "name " << i);
    SetLastError(0xBEEF);
    EXPECT_EQ(LoadSystemLibrary(names[i]), nullptr);
    EXPECT_EQ(GetLastError(), 0xBEEFu);
  }
  EXPECT_EQ(sim::SystemDirectoryQueries(), 0u);
  EXPECT_TRUE(Events().empty());
}

TEST_F(SystemLibrary, LoadsTheNamedFileFromTheSystemFolder) {
  HMODULE module = LoadSystemLibrary(TEXT("WINSPOOL.DRV"));
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(module, sim::LoadedModule(clientPath_));
  EXPECT_EQ(sim::SystemDirectoryQueries(), 1u);
  FreeLibrary(module);
  // A name that lies elsewhere is not searched for.
  SetLastError(0);
  EXPECT_EQ(LoadSystemLibrary(TEXT("QVXDATA.DLL")), nullptr);
  std::vector<sim::LoaderEvent> events = Events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().kind, sim::LoaderEventKind::LoadFailed);
  EXPECT_EQ(events.back().path, sim::SystemDirectory() + u"\\QVXDATA.DLL");
}

TEST_F(SystemLibrary, NoSystemFolderNoLibrary) {
  sim::FailNth(sim::Fault::GetSystemDirectory, 1);
  EXPECT_EQ(LoadSystemLibrary(TEXT("winspool.drv")), nullptr);
  EXPECT_TRUE(Events().empty());
}

TEST_F(SystemLibrary, LoadedWithTheSpoolersRightsWhenTheClientsAreNotEnough) {
  sim::ModuleSpec spec;
  spec.path = sim::SystemDirectory() + u"\\guarded.dll";
  spec.failUnderClient = true;
  sim::RegisterModule(spec);
  sim::SetThreadImpersonatesClient(true);
  HMODULE module = LoadSystemLibrary(TEXT("guarded.dll"));
  ASSERT_NE(module, nullptr);
  EXPECT_TRUE(sim::ThreadImpersonatesClient());
  EXPECT_EQ(sim::GetIdentityCounts().reverts, 1u);
  FreeLibrary(module);
}

struct FolderCase {
  const char* name;
  size_t folderLength;
  const char16_t* file;
  bool loads;
  friend void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }
};

class SystemFolderLength : public SystemLibrary, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(SystemFolderLength, FolderAndNameMustLeaveRoom) {
  const FolderCase& c = GetParam();
  std::u16string path = MakeSystemFolder(c.folderLength, c.file);
  SetLastError(0xBEEF);
  HMODULE module = LoadSystemLibrary(c.file);
  EXPECT_EQ(sim::SystemDirectoryQueries(), 1u);
  if (!c.loads) {
    EXPECT_EQ(module, nullptr);
    EXPECT_EQ(GetLastError(), 0xBEEFu) << "no error code of its own";
    EXPECT_TRUE(Events().empty()) << "nothing is loaded";
    return;
  }
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(module, sim::LoadedModule(path));
  FreeLibrary(module);
}

// winspool.drv has 12 characters: with the backslash and the terminator a
// folder of 245 fills 259 of the 260.
INSTANTIATE_TEST_SUITE_P(Cases, SystemFolderLength,
                         ::testing::Values(FolderCase{"Folder245", 245, u"winspool.drv", true},
                                           FolderCase{"Folder246TooLongWithTheName", 246, u"winspool.drv", false},
                                           FolderCase{"Folder256OneLetterName", 256, u"w", true},
                                           FolderCase{"Folder257TooLongWithTheName", 257, u"w", false},
                                           FolderCase{"Folder258", 258, u"w", false},
                                           FolderCase{"Folder259", 259, u"w", false},
                                           FolderCase{"FolderLongerThanTheBuffer", 300, u"w", false}),
                         [](const ::testing::TestParamInfo<FolderCase>& info) { return info.param.name; });

}  // namespace
