// The simulation's handle table: every kernel-style object a handle names.
// Internal to the simulation.
#pragma once

#include <memory>

#include "sim_control.h"
#include "sim_types.h"

namespace sim {

struct Object {
  explicit Object(HandleKind k) : kind(k) {}
  virtual ~Object() = default;
  // Called when the last handle to the object is closed.
  virtual void OnClose() {}
  const HandleKind kind;
};

// Events, threads, pipes and files: what CloseHandle closes. Handles of the
// other kinds have close functions of their own.
bool IsKernelKind(HandleKind kind);
// Gives a new handle for the object.
HANDLE InsertHandle(std::shared_ptr<Object> object);
// The object a handle names, or null.
std::shared_ptr<Object> LookupHandle(HANDLE handle);
template <typename T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle, HandleKind kind) {
  std::shared_ptr<Object> o = LookupHandle(handle);
  if (!o || o->kind != kind) return nullptr;
  return std::static_pointer_cast<T>(o);
}
// Removes the handle; false if it names nothing.
bool RemoveHandle(HANDLE handle);

}  // namespace sim
