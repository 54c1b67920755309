// FindParameterValue against the table-driven reference, over fuzzed
// parameter strings, sought keys, sizes and missing arguments. The strings
// and both out-arguments are heap blocks of exactly their size, so any read
// or write past them is caught.
//
// Input: a flags byte, a size byte, then the key and the parameter string
// separated by the first 0x00 byte. Bytes below 0x80 stand for themselves;
// bytes from 0x80 up stand for the pieces parameter strings are made of
// (keys, numbers, blanks, characters outside ASCII), which lets the fuzzer
// build entries quickly.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "job_parameters_reference.h"
#include "parameter_text.h"
#include "pproc/qvxpd/job_parameters.h"

namespace {

constexpr DWORD kUntouched = 0xA5A5A5A5u;

// An exact heap copy, or null.
char16_t* Copy(const std::u16string& s, bool present) {
  if (!present) return nullptr;
  char16_t* block = static_cast<char16_t*>(malloc((s.size() + 1) * sizeof(char16_t)));
  memcpy(block, s.data(), s.size() * sizeof(char16_t));
  block[s.size()] = 0;
  return block;
}

[[noreturn]] void Fail(const char* what, unsigned got, unsigned expected) {
  fprintf(stderr, "FindParameterValue: %s is %u, the reference says %u\n", what, got, expected);
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t flags = data[0];
  const uint8_t sizeByte = data[1];
  data += 2;
  size -= 2;
  const uint8_t* split = static_cast<const uint8_t*>(memchr(data, 0, size));
  size_t keyBytes = split == nullptr ? 0 : static_cast<size_t>(split - data);
  const uint8_t* paramBytes = split == nullptr ? data : split + 1;
  size_t paramCount = split == nullptr ? size : size - keyBytes - 1;
  // Without a separator the key is one of the two the open asks for.
  std::u16string key =
      split == nullptr ? ((flags & 0x40) ? u"TABS" : u"COPIES") : qvxref::ExpandParameterText(data, keyBytes);
  std::u16string params = qvxref::ExpandParameterText(paramBytes, paramCount);
  // A terminator inside a string ends it, as it would for the module.
  key = key.substr(0, key.find(u'\0'));
  params = params.substr(0, params.find(u'\0'));

  const bool paramsGiven = (flags & 0x01) == 0, keyGiven = (flags & 0x02) == 0;
  const bool sizeGiven = (flags & 0x04) == 0, valueGiven = (flags & 0x08) == 0;
  // Mostly the open's own size of 4; sometimes any size.
  const uint16_t sizeIn = (flags & 0x10) ? static_cast<uint16_t>(sizeByte % 8) : (flags & 0x20) ? 0xFFFF : 4;

  char16_t* p = Copy(params, paramsGiven);
  char16_t* k = Copy(key, keyGiven);
  USHORT* sizeBlock = sizeGiven ? static_cast<USHORT*>(malloc(sizeof(USHORT))) : nullptr;
  DWORD* valueBlock = valueGiven ? static_cast<DWORD*>(malloc(sizeof(DWORD))) : nullptr;
  if (sizeBlock != nullptr) *sizeBlock = sizeIn;
  if (valueBlock != nullptr) *valueBlock = kUntouched;

  USHORT status = FindParameterValue(p, k, sizeBlock, valueBlock);
  qvxref::ParamResult expected = qvxref::ReferenceFindParameterValue(p, k, sizeGiven, sizeIn, valueGiven);

  if (status != expected.status) Fail("the status", status, expected.status);
  if (sizeBlock != nullptr) {
    unsigned want = expected.sizeWritten ? expected.size : sizeIn;
    if (*sizeBlock != want) Fail("the size", *sizeBlock, want);
  }
  if (valueBlock != nullptr) {
    unsigned want = expected.valueWritten ? expected.value : kUntouched;
    if (*valueBlock != want) Fail("the value", *valueBlock, want);
  }
  free(p);
  free(k);
  free(sizeBlock);
  free(valueBlock);
  return 0;
}
