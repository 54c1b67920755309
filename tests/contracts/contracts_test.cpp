// The contract headers: the layouts they state, the same in C and in C++;
// their inline functions; the names their rules give.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "contract_c_view.h"
#include "contract_fields.h"
#include "pproc/qvxpd/bounded_string.h"
#include "qvx/companion.h"
#include "qvx/data_module.h"
#include "qvx/job_notice.h"

namespace {

struct FieldCase {
  const char* name;
  size_t offset;    // as C++ compiles the header
  size_t expected;  // as the contract states it
};

#define QVX_FIELD_CASE(record, field, expected) FieldCase{#record "." #field, offsetof(record, field), expected},
const FieldCase kFields[] = {QVX_CONTRACT_FIELDS(QVX_FIELD_CASE)};
#define QVX_RECORD_CASE(record, expected) FieldCase{#record, sizeof(record), expected},
const FieldCase kRecords[] = {QVX_CONTRACT_RECORDS(QVX_RECORD_CASE)};

TEST(ContractLayouts, EveryFieldLiesWhereTheContractSaysInCAndInCxx) {
  for (size_t i = 0; i < std::size(kFields); ++i) {
    EXPECT_EQ(kFields[i].offset, kFields[i].expected) << kFields[i].name << " (C++)";
    EXPECT_EQ(qvx_c_field_offsets[i], kFields[i].expected) << kFields[i].name << " (C)";
  }
  for (size_t i = 0; i < std::size(kRecords); ++i) {
    EXPECT_EQ(kRecords[i].offset, kRecords[i].expected) << kRecords[i].name << " (C++)";
    EXPECT_EQ(qvx_c_record_sizes[i], kRecords[i].expected) << kRecords[i].name << " (C)";
  }
}

using Bytes = std::vector<BYTE>;

void Put32(Bytes* b, size_t at, DWORD v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<BYTE>(v >> (8 * i));
}

// The notice as the contract spells it out, field by field.
Bytes Notice(DWORD jobId) {
  Bytes b(60, 0);
  const DWORD fields[15] = {0x514B3130u, 0, 0, 28, 28, 0, 0x10001u, 0, jobId, 0, 0, 0, 1, 0x80000000u, 0};
  for (size_t i = 0; i < 15; ++i) Put32(&b, 4 * i, fields[i]);
  return b;
}

TEST(ContractChecksum, IsAdler32WithOneReductionInCAndInCxx) {
  Bytes job1 = Notice(1);
  Bytes wiki = {'W', 'i', 'k', 'i', 'p', 'e', 'd', 'i', 'a'};
  // Past 5803 bytes of 0xFF the sums wrap before their one reduction.
  Bytes large(6000, 0xFF);
  struct Case {
    const char* name;
    const BYTE* data;
    DWORD length;
    DWORD expected;
  } cases[] = {
      {"no data", nullptr, 5, 1},
      {"no bytes", wiki.data(), 0, 1},
      {"Wikipedia", wiki.data(), 9, 0x11E60398u},
      {"payload of job 1", job1.data() + 32, 28, 0x02C40083u},
      {"6000 bytes of 0xFF", large.data(), 6000, 0},
  };
  // The wrapped sums for the large case, computed the long way.
  uint32_t s1 = 1, s2 = 0;
  for (BYTE x : large) {
    s1 += x;
    s2 += s1;
  }
  cases[4].expected = ((s2 % 65521u) << 16) | (s1 % 65521u);
  for (const Case& c : cases) {
    EXPECT_EQ(QvxNoticeChecksum(c.data, c.length), c.expected) << c.name << " (C++)";
    EXPECT_EQ(qvx_c_notice_checksum(c.data, c.length), c.expected) << c.name << " (C)";
  }
}

TEST(ContractNoticeCheck, GivesTheSameVerdictInCAndInCxx) {
  auto withChecksum = [](Bytes b) {
    Put32(&b, 20, QvxNoticeChecksum(b.data() + 32, 28));
    return b;
  };
  Bytes good = withChecksum(Notice(7));
  Bytes badMagic = good;
  badMagic[0] = 'X';
  Bytes badLength = Notice(7);
  Put32(&badLength, 16, 27);
  badLength = withChecksum(badLength);
  Bytes badChecksum = good;
  badChecksum[32] ^= 1;  // job 6 under job 7's checksum
  Bytes longer = good;
  longer.push_back(0);
  struct Case {
    const char* name;
    Bytes bytes;
    size_t count;
    QvxNoticeCheck verdict;
  } cases[] = {
      {"well formed", good, 60, QvxNoticeWellFormed},
      {"nothing", good, 0, QvxNoticeEmpty},
      {"59 bytes", good, 59, QvxNoticeTooShort},
      {"61 bytes", longer, 61, QvxNoticeTooLong},
      {"bad magic", badMagic, 60, QvxNoticeBadMagic},
      {"checked length 27", badLength, 60, QvxNoticeBadLengths},
      {"bad checksum", badChecksum, 60, QvxNoticeBadChecksum},
  };
  for (const Case& c : cases) {
    DWORD jobId = 0;
    unsigned cJobId = 0;
    EXPECT_EQ(QvxCheckJobNotice(c.bytes.data(), c.count, &jobId), c.verdict) << c.name << " (C++)";
    EXPECT_EQ(qvx_c_check_notice(c.bytes.data(), c.count, &cJobId), static_cast<int>(c.verdict)) << c.name << " (C)";
    if (c.verdict == QvxNoticeWellFormed) {
      EXPECT_EQ(jobId, 7u);
      EXPECT_EQ(cJobId, 7u);
    }
  }
  EXPECT_EQ(QvxCheckJobNotice(nullptr, 60, nullptr), QvxNoticeEmpty);
}

std::vector<unsigned> Units(const WCHAR* text) {
  std::vector<unsigned> out;
  for (size_t i = 0; text[i] != 0; ++i) out.push_back(static_cast<unsigned>(text[i]));
  return out;
}

std::vector<unsigned> Units(const unsigned short* text) {
  std::vector<unsigned> out;
  for (size_t i = 0; text[i] != 0; ++i) out.push_back(text[i]);
  return out;
}

std::vector<unsigned> Units(const char* text) {
  std::vector<unsigned> out;
  for (size_t i = 0; text[i] != 0; ++i) out.push_back(static_cast<unsigned char>(text[i]));
  return out;
}

TEST(ContractNames, TheCompanionFileIsThePrintProcessorsWithPAsItsFifthCharacter) {
  WCHAR name[] = QVX_PRINT_PROCESSOR_FILE_NAME;
  name[QVX_COMPANION_NAME_INDEX] = QVX_COMPANION_LETTER;
  EXPECT_EQ(Units(name), Units(QVX_COMPANION_FILE_NAME));
  EXPECT_EQ(Units(QVX_COMPANION_FILE_NAME), Units("QVXPPAB.DLL"));
  EXPECT_EQ(Units(qvx_c_companion_file_name()), Units("QVXPPAB.DLL"));
  // The print processor's name is its file name without the extension.
  EXPECT_EQ(Units(QVX_PRINT_PROCESSOR_NAME), Units("QVXPDAB"));
}

TEST(ContractNames, ThePipeNameIsTheFormatFilledWithTheLocalMachineAndThePrinter) {
  WCHAR pipe[MAX_PATH];
  ASSERT_EQ(StringPrintBounded(pipe, MAX_PATH, QVX_NOTICE_PIPE_FORMAT, QVX_NOTICE_PIPE_MACHINE, TEXT("Office 2")),
            S_OK);
  std::vector<unsigned> expected = Units("\\\\.\\pipe\\QvxSM_Office 2");
  EXPECT_EQ(Units(pipe), expected);
  std::vector<unsigned> prefix = Units("\\\\.\\pipe\\QvxSM_");
  EXPECT_EQ(Units(QVX_NOTICE_PIPE_PREFIX), prefix);
  EXPECT_EQ(Units(QVX_NOTICE_PIPE_PREFIX_A), prefix);
  EXPECT_EQ(Units(qvx_c_notice_pipe_prefix()), prefix);
  EXPECT_EQ(QVX_NOTICE_PIPE_NAME_CHARS, static_cast<unsigned>(MAX_PATH - 1));
}

TEST(ContractNames, TheDataModulesEntryAndItem) {
  EXPECT_STREQ(QVX_DATA_MODULE_ENTRY, "KVD_Access2RootDataBase");
  EXPECT_EQ(QVX_HOLD_TIME_ITEM, 58u);
  EXPECT_EQ(QVX_DATA_ITEM_PRESENT, 2u);
  EXPECT_EQ(Units(QVX_HOLD_SECONDS_VALUE), Units("QvxHoldSeconds"));
}

// The request as the print processor fills it: its set fields at their
// offsets, every other byte 0 even where the block held something before.
TEST(ContractRequest, IsFilledAsThePrintProcessorFillsItInCAndInCxx) {
  WCHAR name[] = {'P', 0};
  DWORD status = 0;
  HANDLE client = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x1234));
  std::array<BYTE, QVX_DATABASE_REQUEST_SIZE> expected{};
  auto put = [&](size_t at, const void* value, size_t size) { std::memcpy(expected.data() + at, value, size); };
  DWORD size = QVX_DATABASE_REQUEST_SIZE, version = 2, one = 1;
  DWORD* statusAt = &status;
  WCHAR* nameAt = name;
  put(0, &size, 4);
  put(4, &version, 4);
  put(8, &client, 8);
  put(48, &one, 4);
  put(56, &statusAt, 8);
  put(64, &nameAt, 8);
  std::array<BYTE, QVX_DATABASE_REQUEST_SIZE> cxx, c;
  cxx.fill(0xA5);
  c.fill(0xA5);
  QvxInitDatabaseRequest(reinterpret_cast<QvxDatabaseRequest*>(cxx.data()), client, name, &status);
  qvx_c_init_request(c.data(), client, reinterpret_cast<unsigned short*>(name), reinterpret_cast<unsigned*>(&status));
  EXPECT_EQ(cxx, expected) << "C++";
  EXPECT_EQ(c, expected) << "C";
}

}  // namespace
