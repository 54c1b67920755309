// Shared pieces of the native driver database tests: a printer whose driver
// names the fixture data module, the client print library in the simulated
// system folder, and the checks that everything an open took is given back,
// in its order.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "driver_data_control.h"
#include "platform/sim/sim_control.h"
#include "platform/sim/sim_control_identity.h"
#include "platform/sim/sim_control_loader.h"
#include "platform/sim/sim_control_system.h"
#include "pproc/qvxpd/handshake/driver_database.h"
#include "spooler_test.h"

namespace dbtest {

using WString = std::basic_string<WCHAR>;

inline const WCHAR* const kPrinter = TEXT("Hold Printer");

// A value of the request's bytes as one call of the data module saw them.
template <typename T>
T At(const DriverDataCall& call, size_t offset) {
  T value{};
  std::memcpy(&value, call.request + offset, sizeof(value));
  return value;
}

inline std::vector<DriverDataCall> Calls(qvxtest::DriverDataControl& data) {
  std::vector<DriverDataCall> calls(data.CallCount());
  for (DWORD i = 0; i < calls.size(); ++i) data.GetCall(i, &calls[i]);
  return calls;
}

inline DWORD FirstDword(const void* block) {
  DWORD value = 0;
  std::memcpy(&value, block, sizeof(value));
  return value;
}

class DatabaseTest : public qvxtest::SpoolerTest {
 protected:
  void SetUp() override {
    SpoolerTest::SetUp();
    sim::SetThreadImpersonatesClient(false);
    sim::ResetIdentityCounts();
    ASSERT_TRUE(
        TestSpooler_AddPrinter(kPrinter, PRINTER_ATTRIBUTE_LOCAL, TEXT("USB001"), data_.DataFilePath().c_str()));
    data_.SetHoldTime(kPrinter, 7);
    clientPath_ = data_.ClientLibraryPath();
    mark_ = sim::LoaderEventCount();
  }

  void TearDown() override {
    sim::SetThreadImpersonatesClient(false);
    SpoolerTest::TearDown();
  }

  // Loader events since the test (or the last Mark) began.
  std::vector<sim::LoaderEvent> Events() const {
    std::vector<sim::LoaderEvent> all = sim::LoaderEvents();
    return std::vector<sim::LoaderEvent>(all.begin() + static_cast<ptrdiff_t>(mark_), all.end());
  }
  size_t Count(sim::LoaderEventKind kind, const std::u16string& path) const {
    size_t n = 0;
    for (const sim::LoaderEvent& e : Events()) n += e.kind == kind && e.path == path ? 1 : 0;
    return n;
  }
  void Mark() { mark_ = sim::LoaderEventCount(); }

  // Nothing loaded, no printer handle open, the simulation's books as they
  // were; and what was released went in the module's order: the data module
  // unloaded, then the client handle closed, then winspool.drv unloaded.
  void ExpectAllGivenBack(const qvxtest::Outstanding& before) {
    EXPECT_EQ(sim::ModuleReferences(data_.DataFilePath()), 0u) << "data module still loaded";
    EXPECT_EQ(sim::ModuleReferences(clientPath_), 0u) << "winspool.drv still loaded";
    EXPECT_EQ(TestSpooler_OpenHandleCount(), 0u) << "printer handles left open";
    EXPECT_EQ(qvxtest::CurrentOutstanding(), before) << qvxtest::DescribeOutstanding();
    ExpectReleaseOrder();
  }

  // A database lets go of the data module first, then closes the client
  // handle, then releases winspool.drv: each release of winspool.drv comes
  // right after the client close, or (without a client handle) right after
  // the data module's release. Only a table found incomplete gives the
  // library back at once, right after its load.
  void ExpectReleaseOrder() {
    std::vector<sim::LoaderEvent> events = Events();
    std::vector<size_t> closes;
    for (const qvxtest::DriverDataControl::ClientClose& c : qvxtest::DriverDataControl::ClientCloses()) {
      if (c.loaderEventsBefore >= mark_) closes.push_back(c.loaderEventsBefore - mark_);
    }
    auto isDataRelease = [&](size_t i) {
      return events[i].path == data_.DataFilePath() &&
             (events[i].kind == sim::LoaderEventKind::Free || events[i].kind == sim::LoaderEventKind::Detach);
    };
    for (size_t at : closes) {
      ASSERT_GE(at, 1u) << "client handle closed with nothing released before it";
      EXPECT_TRUE(isDataRelease(at - 1)) << "the client handle was closed before the data module was released";
      ASSERT_LT(at, events.size()) << "winspool.drv was not released after the client handle was closed";
      EXPECT_TRUE(events[at].path == clientPath_ && events[at].kind == sim::LoaderEventKind::Free)
          << "winspool.drv was released before the client handle was closed";
    }
    for (size_t i = 0; i < events.size(); ++i) {
      if (events[i].path != clientPath_ || events[i].kind != sim::LoaderEventKind::Free) continue;
      if (std::find(closes.begin(), closes.end(), i) != closes.end()) continue;
      ASSERT_GE(i, 1u);
      bool incompleteTable = events[i - 1].path == clientPath_ && events[i - 1].kind == sim::LoaderEventKind::Load;
      EXPECT_TRUE(incompleteTable || isDataRelease(i - 1))
          << "winspool.drv was released before the data module (event " << i << ")";
    }
  }

  qvxtest::DriverDataControl data_;
  std::u16string clientPath_;
  size_t mark_ = 0;
};

template <typename Param>
class DatabaseTestWithParam : public DatabaseTest, public ::testing::WithParamInterface<Param> {};

}  // namespace dbtest
