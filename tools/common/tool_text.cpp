#include "tool_text.h"

#include <cstdio>
#include <cstdlib>

#if defined(_WIN32)
#include <shellapi.h>
#endif

namespace qvxtool {

WText Widen(const std::string& utf8) {
  WText out;
  size_t i = 0;
  const size_t n = utf8.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    char32_t code = 0xFFFD;
    size_t extra = 0;
    if (c < 0x80) {
      code = c;
    } else if ((c & 0xE0) == 0xC0) {
      code = c & 0x1F;
      extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
      code = c & 0x0F;
      extra = 2;
    } else if ((c & 0xF8) == 0xF0) {
      code = c & 0x07;
      extra = 3;
    }
    ++i;
    bool ok = c < 0x80 || extra > 0;
    for (size_t k = 0; ok && k < extra; ++k, ++i) {
      if (i >= n || (static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      code = (code << 6) | (static_cast<unsigned char>(utf8[i]) & 0x3F);
    }
    if (!ok || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
    if (code >= 0x10000) {
      code -= 0x10000;
      out.push_back(static_cast<WCHAR>(0xD800 + (code >> 10)));
      out.push_back(static_cast<WCHAR>(0xDC00 + (code & 0x3FF)));
    } else {
      out.push_back(static_cast<WCHAR>(code));
    }
  }
  return out;
}

std::string Narrow(const WCHAR* text) {
  std::string out;
  if (text == nullptr) return out;
  for (size_t i = 0; text[i] != 0; ++i) {
    char32_t code = static_cast<char16_t>(text[i]);
    if (code >= 0xD800 && code <= 0xDBFF && static_cast<char16_t>(text[i + 1]) >= 0xDC00 &&
        static_cast<char16_t>(text[i + 1]) <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<char16_t>(text[i + 1]) - 0xDC00);
      ++i;
    } else if (code >= 0xD800 && code <= 0xDFFF) {
      code = 0xFFFD;
    }
    if (code < 0x80) {
      out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (code >> 6)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (code >> 12)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (code >> 18)));
      out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }
  return out;
}

std::string Narrow(const WText& text) { return Narrow(text.c_str()); }

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  std::vector<std::string> args;
#if defined(_WIN32)
  (void)argc;
  (void)argv;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide != nullptr) {
    for (int i = 1; i < count; ++i) args.push_back(Narrow(wide[i]));
    LocalFree(wide);
  }
#else
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
#endif
  return args;
}

std::filesystem::path PathFromUtf8(const std::string& utf8) {
#if defined(_WIN32)
  WText wide = Widen(utf8);
  return std::filesystem::path(std::wstring(wide.begin(), wide.end()));
#else
  return std::filesystem::path(utf8);
#endif
}

std::string PathToUtf8(const std::filesystem::path& path) {
#if defined(_WIN32)
  std::wstring wide = path.wstring();
  return Narrow(WText(wide.begin(), wide.end()));
#else
  return path.string();
#endif
}

// The numbers come from the platform's headers (the SDK on Windows, the
// simulation's declarations elsewhere); only the spelling is written here.
#define QVX_ERROR_NAME(name) \
  { static_cast<DWORD>(name), #name }

std::string DescribeError(DWORD error) {
  struct Name {
    DWORD code;
    const char* name;
  };
  static const Name kNames[] = {
    QVX_ERROR_NAME(ERROR_SUCCESS),
    QVX_ERROR_NAME(ERROR_FILE_NOT_FOUND),
    QVX_ERROR_NAME(ERROR_PATH_NOT_FOUND),
    QVX_ERROR_NAME(ERROR_ACCESS_DENIED),
    QVX_ERROR_NAME(ERROR_INVALID_HANDLE),
    QVX_ERROR_NAME(ERROR_NOT_ENOUGH_MEMORY),
    QVX_ERROR_NAME(ERROR_INVALID_DATA),
    QVX_ERROR_NAME(ERROR_OUTOFMEMORY),
    QVX_ERROR_NAME(ERROR_WRITE_FAULT),
    QVX_ERROR_NAME(ERROR_READ_FAULT),
    QVX_ERROR_NAME(ERROR_GEN_FAILURE),
    QVX_ERROR_NAME(ERROR_SHARING_VIOLATION),
    QVX_ERROR_NAME(ERROR_NOT_SUPPORTED),
    QVX_ERROR_NAME(ERROR_INVALID_PARAMETER),
    QVX_ERROR_NAME(ERROR_BROKEN_PIPE),
    QVX_ERROR_NAME(ERROR_INSUFFICIENT_BUFFER),
    QVX_ERROR_NAME(ERROR_INVALID_NAME),
    QVX_ERROR_NAME(ERROR_MOD_NOT_FOUND),
    QVX_ERROR_NAME(ERROR_PROC_NOT_FOUND),
    QVX_ERROR_NAME(ERROR_ALREADY_EXISTS),
    QVX_ERROR_NAME(ERROR_PIPE_BUSY),
    QVX_ERROR_NAME(ERROR_NO_DATA),
    QVX_ERROR_NAME(ERROR_PIPE_NOT_CONNECTED),
    QVX_ERROR_NAME(ERROR_MORE_DATA),
    QVX_ERROR_NAME(WAIT_TIMEOUT),
    QVX_ERROR_NAME(ERROR_PIPE_CONNECTED),
    QVX_ERROR_NAME(ERROR_PIPE_LISTENING),
    QVX_ERROR_NAME(ERROR_OPERATION_ABORTED),
    QVX_ERROR_NAME(ERROR_IO_INCOMPLETE),
    QVX_ERROR_NAME(ERROR_IO_PENDING),
    QVX_ERROR_NAME(ERROR_INVALID_PRINTER_NAME),
    QVX_ERROR_NAME(ERROR_INVALID_DATATYPE),
#if defined(_WIN32)
    // Met only where the real spooler, loader and service manager answer.
    QVX_ERROR_NAME(ERROR_LOCK_VIOLATION),
    QVX_ERROR_NAME(ERROR_CALL_NOT_IMPLEMENTED),
    QVX_ERROR_NAME(ERROR_INVALID_LEVEL),
    QVX_ERROR_NAME(ERROR_BAD_EXE_FORMAT),
    QVX_ERROR_NAME(ERROR_DIRECTORY),
    QVX_ERROR_NAME(ERROR_DEPENDENT_SERVICES_RUNNING),
    QVX_ERROR_NAME(ERROR_SERVICE_REQUEST_TIMEOUT),
    QVX_ERROR_NAME(ERROR_SERVICE_ALREADY_RUNNING),
    QVX_ERROR_NAME(ERROR_SERVICE_DISABLED),
    QVX_ERROR_NAME(ERROR_SERVICE_DOES_NOT_EXIST),
    QVX_ERROR_NAME(ERROR_SERVICE_NOT_ACTIVE),
    QVX_ERROR_NAME(ERROR_USER_MAPPED_FILE),
    QVX_ERROR_NAME(ERROR_CLASS_DOES_NOT_EXIST),
    QVX_ERROR_NAME(RPC_S_SERVER_UNAVAILABLE),
    QVX_ERROR_NAME(ERROR_UNKNOWN_PRINTER_DRIVER),
    QVX_ERROR_NAME(ERROR_UNKNOWN_PRINTPROCESSOR),
    QVX_ERROR_NAME(ERROR_PRINTER_ALREADY_EXISTS),
    QVX_ERROR_NAME(ERROR_INVALID_PRINTER_STATE),
    QVX_ERROR_NAME(ERROR_SPL_NO_STARTDOC),
    QVX_ERROR_NAME(ERROR_PRINT_PROCESSOR_ALREADY_INSTALLED),
    QVX_ERROR_NAME(ERROR_PRINTER_DRIVER_WARNED),
#endif
  };
  std::string text = std::to_string(error);
  for (const Name& n : kNames) {
    if (n.code == error) return text + " (" + n.name + ")";
  }
  return text;
}

#undef QVX_ERROR_NAME

std::string JsonString(const std::string& utf8) {
  std::string out = "\"";
  for (char ch : utf8) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char buffer[8];
          std::snprintf(buffer, sizeof(buffer), "\\u%04x", c);
          out += buffer;
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
  return out;
}

bool ParseUnsigned(const std::string& text, DWORD* value) {
  if (text.empty() || text.size() > 10) return false;
  unsigned long long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > 0xFFFFFFFFull) return false;
  *value = static_cast<DWORD>(v);
  return true;
}

bool ParseSeconds(const std::string& text, double* seconds) {
  if (text.empty() || text.size() > 16) return false;
  bool digits = false;
  bool dot = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      digits = true;
    } else if (c == '.' && !dot) {
      dot = true;
    } else {
      return false;
    }
  }
  if (!digits) return false;
  double v = std::strtod(text.c_str(), nullptr);
  if (v > 86400.0) return false;
  *seconds = v;
  return true;
}

}  // namespace qvxtool
