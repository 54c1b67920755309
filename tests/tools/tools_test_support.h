// Helpers of the tools' tests: unique printer names, a pipe server that
// serves whatever bytes a test gives it, and well-formed notices.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32.h"

namespace toolstest {

using Bytes = std::vector<BYTE>;

// A printer name no other test of this run uses (pipes are shared by every
// process of a Wine prefix).
std::string UniquePrinter(const char* base);

// The 60 bytes of a well-formed notice for the job, its checksum from the
// module's NoticeChecksum.
Bytes WellFormedNotice(DWORD jobId);

// A one-instance pipe server on \\.\pipe\QvxSM_<printer> that, for one
// client, writes each of `messages` in turn and then closes its end once the
// client has read them (or, with `stayOpen`, keeps it open until the test
// ends). It is listening once the constructor returns.
class ScriptedNoticeServer {
 public:
  ScriptedNoticeServer(const std::string& printer, std::vector<Bytes> messages, bool stayOpen = false,
                       DWORD openMode = PIPE_ACCESS_DUPLEX);
  ~ScriptedNoticeServer();
  ScriptedNoticeServer(const ScriptedNoticeServer&) = delete;
  ScriptedNoticeServer& operator=(const ScriptedNoticeServer&) = delete;

  bool Listening() const { return listening_; }
  // Whether a client connected and got every message.
  bool Served() const { return served_.load(); }

 private:
  void Serve();

  std::basic_string<WCHAR> name_;
  std::vector<Bytes> messages_;
  bool stayOpen_;
  DWORD openMode_;
  HANDLE pipe_ = INVALID_HANDLE_VALUE;  // closed by the serving thread
  bool listening_ = false;
  HANDLE stop_ = nullptr;
  std::atomic<bool> connected_{false};
  std::atomic<bool> served_{false};
  std::thread thread_;
};

}  // namespace toolstest
