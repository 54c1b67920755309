// qvx-status-monitor: reads the job notice of a printer whose job the QVXPDAB
// print processor holds, and prints the job's identifier; with --watch it
// keeps serving the printer until Ctrl-C.
#include <atomic>
#include <csignal>
#include <iostream>

#include "status_monitor_client.h"

namespace {

std::atomic<bool> interrupted{false};

#if defined(_WIN32)
// Runs on a thread of its own: the watch sees the flag within a slice and
// ends, closing what it holds, before main returns.
BOOL WINAPI OnConsoleControl(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && type != CTRL_CLOSE_EVENT) return FALSE;
  interrupted = true;
  return TRUE;
}
void CatchInterrupt() { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }
#else
void OnSignal(int) { interrupted = true; }
void CatchInterrupt() {
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
}
#endif

}  // namespace

int main(int argc, char** argv) {
  static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
  CatchInterrupt();
  return qvxsm::RunStatusMonitor(qvxtool::ProgramArguments(argc, argv), std::cout, std::cerr, &interrupted);
}
