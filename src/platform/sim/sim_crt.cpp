#include "sim_crt.h"

#include <cstdint>
#include <string>

namespace {

WCHAR FoldLower(WCHAR c) { return (c >= u'A' && c <= u'Z') ? static_cast<WCHAR>(c - u'A' + u'a') : c; }

bool IsSpace(WCHAR c) { return c == u' ' || (c >= 0x09 && c <= 0x0D); }

void AppendNumber(std::u16string& out, uint64_t value, unsigned base, bool upper, bool negative, int width,
                  bool zeroPad) {
  char16_t digits[32];
  int n = 0;
  do {
    unsigned d = static_cast<unsigned>(value % base);
    digits[n++] = static_cast<char16_t>(d < 10 ? u'0' + d : (upper ? u'A' : u'a') + d - 10);
    value /= base;
  } while (value != 0);
  int length = n + (negative ? 1 : 0);
  if (!zeroPad) {
    for (int i = length; i < width; ++i) out.push_back(u' ');
  }
  if (negative) out.push_back(u'-');
  if (zeroPad) {
    for (int i = length; i < width; ++i) out.push_back(u'0');
  }
  while (n > 0) out.push_back(digits[--n]);
}

}  // namespace

int _wcsicmp(const WCHAR* a, const WCHAR* b) {
  for (;; ++a, ++b) {
    WCHAR ca = FoldLower(*a), cb = FoldLower(*b);
    if (ca != cb || ca == 0) return static_cast<int>(ca) - static_cast<int>(cb);
  }
}

int _wcsnicmp(const WCHAR* a, const WCHAR* b, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    WCHAR ca = FoldLower(a[i]), cb = FoldLower(b[i]);
    if (ca != cb || ca == 0) return static_cast<int>(ca) - static_cast<int>(cb);
  }
  return 0;
}

const WCHAR* wcschr(const WCHAR* s, WCHAR c) {
  for (;; ++s) {
    if (*s == c) return s;
    if (*s == 0) return nullptr;
  }
}
WCHAR* wcschr(WCHAR* s, WCHAR c) { return const_cast<WCHAR*>(wcschr(static_cast<const WCHAR*>(s), c)); }

const WCHAR* wcsrchr(const WCHAR* s, WCHAR c) {
  const WCHAR* last = nullptr;
  for (;; ++s) {
    if (*s == c) last = s;
    if (*s == 0) return last;
  }
}
WCHAR* wcsrchr(WCHAR* s, WCHAR c) { return const_cast<WCHAR*>(wcsrchr(static_cast<const WCHAR*>(s), c)); }

const WCHAR* wcsstr(const WCHAR* s, const WCHAR* sub) {
  if (*sub == 0) return s;
  for (; *s != 0; ++s) {
    size_t i = 0;
    while (sub[i] != 0 && s[i] == sub[i]) ++i;
    if (sub[i] == 0) return s;
  }
  return nullptr;
}
WCHAR* wcsstr(WCHAR* s, const WCHAR* sub) { return const_cast<WCHAR*>(wcsstr(static_cast<const WCHAR*>(s), sub)); }

size_t wcslen(const WCHAR* s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

ULONG wcstoul(const WCHAR* s, WCHAR** end, int base) {
  const WCHAR* p = s;
  while (IsSpace(*p)) ++p;
  bool negative = false;
  if (*p == u'+' || *p == u'-') {
    negative = (*p == u'-');
    ++p;
  }
  if ((base == 0 || base == 16) && p[0] == u'0' && (p[1] == u'x' || p[1] == u'X')) {
    p += 2;
    base = 16;
  } else if (base == 0) {
    base = (p[0] == u'0') ? 8 : 10;
  }
  uint64_t value = 0;
  bool overflow = false;
  bool any = false;
  for (;; ++p) {
    int digit;
    if (*p >= u'0' && *p <= u'9') {
      digit = *p - u'0';
    } else if (*p >= u'a' && *p <= u'z') {
      digit = *p - u'a' + 10;
    } else if (*p >= u'A' && *p <= u'Z') {
      digit = *p - u'A' + 10;
    } else {
      break;
    }
    if (digit >= base) break;
    any = true;
    value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
    if (value > 0xFFFFFFFFull) {
      overflow = true;
      value = 0xFFFFFFFFull;
    }
  }
  if (end != nullptr) *end = const_cast<WCHAR*>(any ? p : s);
  if (!any) return 0;
  if (overflow) return 0xFFFFFFFFu;
  ULONG result = static_cast<ULONG>(value);
  return negative ? static_cast<ULONG>(0u - result) : result;
}

int iswctype(WCHAR c, unsigned short mask) {
  unsigned short cls = 0;
  if (c >= u'0' && c <= u'9') cls |= _DIGIT | _HEX;
  if (c >= u'A' && c <= u'Z') cls |= _UPPER | 0x100;
  if (c >= u'a' && c <= u'z') cls |= _LOWER | 0x100;
  if ((c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f')) cls |= _HEX;
  if (IsSpace(c)) cls |= _SPACE;
  if (c == u' ' || c == u'\t') cls |= _BLANK;
  if (c < 0x20 || c == 0x7F) cls |= _CONTROL;
  if (c > 0x20 && c < 0x7F && !(cls & (_DIGIT | 0x100))) cls |= _PUNCT;
  return cls & mask;
}

int lstrlenW(LPCWSTR s) { return s == nullptr ? 0 : static_cast<int>(wcslen(s)); }

int _vsnwprintf(WCHAR* buffer, size_t count, const WCHAR* format, va_list args) {
  std::u16string out;
  for (const WCHAR* f = format; *f != 0; ++f) {
    if (*f != u'%') {
      out.push_back(*f);
      continue;
    }
    ++f;
    bool zeroPad = false;
    if (*f == u'0') {
      zeroPad = true;
      ++f;
    }
    int width = 0;
    while (*f >= u'0' && *f <= u'9') width = width * 10 + (*f++ - u'0');
    bool isLong = false;
    while (*f == u'l' || *f == u'h' || *f == u'w') {
      isLong = isLong || *f == u'l';
      ++f;
    }
    switch (*f) {
      case u'%':
        out.push_back(u'%');
        break;
      case u's': {
        const WCHAR* s = va_arg(args, const WCHAR*);
        std::u16string text = s == nullptr ? std::u16string(u"(null)") : std::u16string(s);
        for (size_t i = text.size(); i < static_cast<size_t>(width); ++i) out.push_back(u' ');
        out += text;
        break;
      }
      case u'c':
        out.push_back(static_cast<WCHAR>(va_arg(args, int)));
        break;
      case u'd':
      case u'i': {
        int64_t v = isLong ? static_cast<int64_t>(va_arg(args, long)) : va_arg(args, int);
        if (!isLong) v = static_cast<int32_t>(v);
        bool negative = v < 0;
        AppendNumber(out, negative ? static_cast<uint64_t>(-v) : static_cast<uint64_t>(v), 10, false, negative, width,
                     zeroPad);
        break;
      }
      case u'u':
      case u'x':
      case u'X': {
        // ULONG is 32 bits on the platform, so %lu takes 32 bits here as well.
        uint32_t v = va_arg(args, uint32_t);
        AppendNumber(out, v, *f == u'u' ? 10 : 16, *f == u'X', false, width, zeroPad);
        break;
      }
      case 0:
        --f;
        break;
      default:
        return -1;  // an unsupported conversion is a formatter error
    }
  }
  size_t n = out.size();
  size_t copy = n < count ? n : count;
  for (size_t i = 0; i < copy; ++i) buffer[i] = out[i];
  if (n < count) {
    buffer[n] = 0;
    return static_cast<int>(n);
  }
  return n == count ? static_cast<int>(n) : -1;
}

int _snwprintf(WCHAR* buffer, size_t count, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  int r = _vsnwprintf(buffer, count, format, args);
  va_end(args);
  return r;
}

int _memicmp(const void* a, const void* b, size_t count) {
  const unsigned char* pa = static_cast<const unsigned char*>(a);
  const unsigned char* pb = static_cast<const unsigned char*>(b);
  for (size_t i = 0; i < count; ++i) {
    int ca = (pa[i] >= 'A' && pa[i] <= 'Z') ? pa[i] + 32 : pa[i];
    int cb = (pb[i] >= 'A' && pb[i] <= 'Z') ? pb[i] + 32 : pb[i];
    if (ca != cb) return ca - cb;
  }
  return 0;
}
