// Text for the fuzz targets that take parameter strings: bytes below 0x80
// stand for themselves, bytes from 0x80 up for the pieces that parameter
// strings are made of (keys, numbers, blanks, characters outside ASCII), which
// lets the fuzzer build entries quickly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qvxref {

inline std::u16string ExpandParameterText(const uint8_t* data, size_t size) {
  static const std::u16string kPieces[] = {
      u"COPIES",      u"copies", u"TABS",   u"tabs",      u"COPIES2",       u"COP",        u"=",
      u";",           u" ",      u"\t",     u"0",         u"4294967295",    u"4294967296", u"99999999999",
      u"-",           u"+",      u"0x1F",   u"\xFF13",    u"\x0663",        u"\xD800",     u"\xDC00",
      u"\xFFFF",      u"\x00C9", u"\x00E9", u"COPIES=3;", u" COPIES = 7 ;", u"TABS=4;",    u"==",
      u"NT EMF 1.00", u"RAW",    u"TEXT",
  };
  constexpr size_t kCount = sizeof(kPieces) / sizeof(kPieces[0]);
  std::u16string out;
  for (size_t i = 0; i < size; i++) {
    uint8_t b = data[i];
    if (b < 0x80) {
      out.push_back(static_cast<char16_t>(b));
    } else {
      out += kPieces[(b - 0x80) % kCount];
    }
  }
  return out;
}

}  // namespace qvxref
