// Test control of the simulation's named pipes and security descriptors.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "sim_types.h"

namespace sim {

// One CreateNamedPipeW call, as it arrived, and how it ended.
struct NamedPipeCall {
  std::u16string name;
  DWORD openMode = 0;
  DWORD pipeMode = 0;
  DWORD maxInstances = 0;
  DWORD outBufferSize = 0;
  DWORD inBufferSize = 0;
  DWORD defaultTimeOut = 0;
  bool hasAttributes = false;
  DWORD attributesLength = 0;
  BOOL inheritHandle = FALSE;
  bool hasSecurityDescriptor = false;
  // The SDDL text the descriptor was made from ("" when it was not made by
  // ConvertStringSecurityDescriptorToSecurityDescriptorW).
  std::u16string securityDescriptorText;
  DWORD error = 0;  // 0 when an instance was created
};
std::vector<NamedPipeCall> NamedPipeCalls();

// One ConvertStringSecurityDescriptorToSecurityDescriptorW call.
struct SecurityDescriptorCall {
  std::u16string text;
  DWORD revision = 0;
  bool succeeded = false;
};
std::vector<SecurityDescriptorCall> SecurityDescriptorCalls();

// Clears both call logs and the creation hook.
void ResetPipeRecords();

// Server instances (open server handles) of a pipe name, and of all names.
size_t PipeInstances(LPCWSTR name);
size_t PipeInstancesTotal();
// Reads that server instances of a pipe name have outstanding, waiting for
// their clients: a test learns that the server has gone on to read.
size_t PendingServerReads(LPCWSTR name);

// Opens the client end as a client on another machine would; instances
// created with PIPE_REJECT_REMOTE_CLIENTS refuse it with ERROR_ACCESS_DENIED.
HANDLE OpenRemotePipeClient(LPCWSTR name, DWORD access, DWORD flags);

// Called on the creating thread each time CreateNamedPipeW has made an
// instance, before the call returns: a test opens a client in the window
// between an instance's creation and its first ConnectNamedPipe.
using PipeCreatedHook = std::function<void(HANDLE server, const std::u16string& name)>;
void SetPipeCreatedHook(PipeCreatedHook hook);

// Connections made from now on buffer nothing towards the client: a server's
// write stays pending until the client has read it.
void SetPendingServerWrites(bool on);
// Every pipe write takes at most `bytes` bytes and completes with that count,
// as a short write (0: off).
void SetPipeWriteLimit(DWORD bytes);
// Both of the above off.
void ResetPipeSteering();

}  // namespace sim
