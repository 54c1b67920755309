// Which pipe names the platform takes and which names meet: the same cases
// run against Wine, whose measurements the simulation follows.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "notify_test_support.h"
#include "platform/win32.h"
#include "support/leak_check.h"

namespace {

using notifytest::OpenPipe;
using notifytest::ScopedHandle;
using notifytest::Widen;
using notifytest::WString;

const DWORD kOpen = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
const DWORD kMessage = PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE;

// "\\.\pipe\" and a prefix no other test of this run uses (names are
// machine-wide under Wine).
WString UniqueName(const char* what) {
  static std::atomic<unsigned> counter{0};
  return Widen("\\\\.\\pipe\\qvx names " + std::to_string(GetCurrentProcessId()) + "." +
               std::to_string(counter.fetch_add(1)) + " " + what);
}

ScopedHandle Server(const WString& name) {
  return ScopedHandle(CreateNamedPipeW(name.c_str(), kOpen, kMessage, 1, 4096, 4096, 0, nullptr));
}

struct LengthCase {
  const char* name;
  size_t chars;  // of the whole name
  DWORD error;   // 0: taken
};

class PipeNameLength : public qvxtest::LeakCheckedTestWithParam<LengthCase> {};

TEST_P(PipeNameLength, IsTakenUpTo259CharactersAndRefusedBeyondWithTheReason) {
  WString name = UniqueName("long");
  while (name.size() < GetParam().chars) name.push_back(static_cast<WCHAR>('a' + name.size() % 26));
  ScopedHandle server = Server(name);
  if (GetParam().error != 0) {
    EXPECT_FALSE(server.valid());
    EXPECT_EQ(GetLastError(), GetParam().error);
    return;
  }
  ASSERT_TRUE(server.valid()) << "error " << GetLastError();
  DWORD error = 0;
  EXPECT_TRUE(OpenPipe(name, GENERIC_READ, 0, &error).valid()) << "a client finds it; error " << error;
}

INSTANTIATE_TEST_SUITE_P(Cases, PipeNameLength,
                         ::testing::Values(LengthCase{"Of256", 256, 0}, LengthCase{"Of259", 259, 0},
                                           LengthCase{"Of260", 260, ERROR_FILENAME_EXCED_RANGE},
                                           LengthCase{"Of1000", 1000, ERROR_FILENAME_EXCED_RANGE},
                                           LengthCase{"Of32767", 32767, ERROR_PATH_NOT_FOUND}),
                         [](const ::testing::TestParamInfo<LengthCase>& info) { return std::string(info.param.name); });

struct FoldCase {
  const char* name;
  const char16_t* created;  // the end of the server's name
  const char16_t* opened;   // the end of the client's
  bool meets;
};

class PipeNameCase : public qvxtest::LeakCheckedTestWithParam<FoldCase> {};

TEST_P(PipeNameCase, FoldsSimplePairsOnly) {
  WString base = UniqueName("case ");
  WString created = base + reinterpret_cast<const WCHAR*>(GetParam().created);
  WString opened = base + reinterpret_cast<const WCHAR*>(GetParam().opened);
  ScopedHandle server = Server(created);
  ASSERT_TRUE(server.valid()) << "error " << GetLastError();
  DWORD error = 0;
  ScopedHandle client = OpenPipe(opened, GENERIC_READ, 0, &error);
  EXPECT_EQ(client.valid(), GetParam().meets) << "error " << error;
  if (!GetParam().meets) {
    EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PipeNameCase,
    ::testing::Values(
        FoldCase{"Ascii", u"Name", u"nAME", true}, FoldCase{"Latin1", u"\u00C4\u00D6", u"\u00E4\u00F6", true},
        FoldCase{"YDiaeresis", u"\u00FF", u"\u0178", true},
        FoldCase{"Greek", u"\u0391\u0392\u1F08", u"\u03B1\u03B2\u1F00", true},
        FoldCase{"Cyrillic", u"\u0414", u"\u0434", true}, FoldCase{"Armenian", u"\u0561", u"\u0531", true},
        FoldCase{"Fullwidth", u"\uFF41", u"\uFF21", true}, FoldCase{"RomanNumeral", u"\u2170", u"\u2160", true},
        FoldCase{"DzPair", u"\u01C6", u"\u01C4", true}, FoldCase{"DzTitleCase", u"\u01C5", u"\u01C4", false},
        FoldCase{"SharpS", u"\u00DF", u"\u1E9E", false}, FoldCase{"DotlessI", u"\u0131", u"I", false},
        FoldCase{"DottedCapitalI", u"\u0130", u"i", false}, FoldCase{"LongS", u"\u017F", u"S", false},
        FoldCase{"MicroSign", u"\u00B5", u"\u039C", false}, FoldCase{"FinalSigma", u"\u03C2", u"\u03A3", false}),
    [](const ::testing::TestParamInfo<FoldCase>& info) { return std::string(info.param.name); });

}  // namespace
