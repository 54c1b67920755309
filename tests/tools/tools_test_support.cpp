#include "tools_test_support.h"

#include <cstring>

#include "pproc/qvxpd/handshake/notify_server.h"
#include "status_monitor_client.h"

namespace toolstest {
namespace {

void Put32(Bytes* b, size_t at, DWORD v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<BYTE>(v >> (8 * i));
}

}  // namespace

std::string UniquePrinter(const char* base) {
  static std::atomic<unsigned> counter{0};
  return std::string("QvxTools ") + base + " " + std::to_string(GetCurrentProcessId()) + "." +
         std::to_string(counter.fetch_add(1));
}

Bytes WellFormedNotice(DWORD jobId) {
  Bytes b(JOB_NOTICE_BYTES, 0);
  const DWORD header[] = {JOB_NOTICE_MAGIC, 0, 0, 28, 28, 0, 0x10001, 0};
  const DWORD payload[] = {jobId, 0, 0, 0, 1, 0x80000000u, 0};
  for (size_t i = 0; i < 8; ++i) Put32(&b, 4 * i, header[i]);
  for (size_t i = 0; i < 7; ++i) Put32(&b, 32 + 4 * i, payload[i]);
  Put32(&b, 20, NoticeChecksum(b.data() + 32, 28));
  return b;
}

ScriptedNoticeServer::ScriptedNoticeServer(const std::string& printer, std::vector<Bytes> messages, bool stayOpen,
                                           DWORD openMode)
    : name_(qvxsm::NoticePipeName(printer)), messages_(std::move(messages)), stayOpen_(stayOpen), openMode_(openMode) {
  pipe_ = CreateNamedPipeW(name_.c_str(), openMode_, PIPE_TYPE_MESSAGE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
  if (pipe_ == INVALID_HANDLE_VALUE) return;
  listening_ = true;
  stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  thread_ = std::thread([this] { Serve(); });
}

ScriptedNoticeServer::~ScriptedNoticeServer() {
  if (thread_.joinable()) {
    SetEvent(stop_);
    HANDLE client = INVALID_HANDLE_VALUE;
    // Releases the blocking connect of a server that no client reached.
    if (!connected_.load()) client = CreateFileW(name_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    thread_.join();
    if (client != INVALID_HANDLE_VALUE) CloseHandle(client);
  }
  if (stop_ != nullptr) CloseHandle(stop_);
}

void ScriptedNoticeServer::Serve() {
  BOOL connected = ConnectNamedPipe(pipe_, nullptr);
  if (connected || GetLastError() == ERROR_PIPE_CONNECTED) {
    connected_ = true;
    bool ok = WaitForSingleObject(stop_, 0) != WAIT_OBJECT_0;
    for (size_t i = 0; ok && i < messages_.size(); ++i) {
      DWORD written = 0;
      const Bytes& m = messages_[i];
      ok = WriteFile(pipe_, m.data(), static_cast<DWORD>(m.size()), &written, nullptr) && written == m.size();
    }
    served_ = ok;
    if (stayOpen_) WaitForSingleObject(stop_, INFINITE);
#if defined(_WIN32)
    // Returns once the client has read everything, so closing loses nothing.
    if (ok && !stayOpen_) FlushFileBuffers(pipe_);
#endif
  }
  // Natively what the server wrote stays readable after its end is closed.
  CloseHandle(pipe_);
  pipe_ = INVALID_HANDLE_VALUE;
}

}  // namespace toolstest
