// A concurrent soak: several printers, each printing one job after another
// (RAW, EMF and TEXT, with one to three copies, with a random hold time of
// 0 to 2 seconds), while client threads pause and later resume jobs or
// cancel them through the spooler, and status-monitor clients connect to the
// notice pipes, read the notice or leave at once, and resume held jobs.
//
// Every job must end within a bound measured from its last resume; every job
// that was not cancelled must have put its document on the printer once per
// copy (the companion copies it, or the module itself when there is no
// companion) and report it printed; afterwards nothing is outstanding.
//
// Bounded in time by QVX_SOAK_SECONDS (default 5) and in jobs by
// QVX_SOAK_JOBS; QVX_SOAK_SEED repeats a run.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/spooler/spooler_test.h"
#include "notify/notify_test_support.h"
#include "reliability/reliability_jobs.h"

#if !defined(_WIN32)
#include "platform/sim/sim_control_kernel.h"
#endif

namespace {

using namespace reliability;

constexpr size_t kPrinters = 6;
constexpr size_t kControllers = 3;
constexpr size_t kMonitors = 2;
constexpr DWORD kJobsPerPrinter = 100000;  // job identifiers tell the printer
constexpr size_t kLargestDocument = 64 * 1024;
// What a job may take after its last resume beyond its hold: the notice
// server's start and stop and the copying, on a loaded machine.
constexpr DWORD kSlackMs = 15000;
constexpr DWORD kDeliveryWaitMs = 10000;

unsigned Setting(const char* name, unsigned fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == 0) return fallback;
  return static_cast<unsigned>(std::strtoul(value, nullptr, 10));
}

// Failures found on the soak's threads, reported on the test's own (the
// test framework's assertions are not safe from other threads everywhere).
class Problems {
 public:
  void Add(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (list_.size() < 50) list_.push_back(what);
    count_++;
  }
  void Report() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& p : list_) ADD_FAILURE() << p;
    EXPECT_EQ(count_, 0u) << "problems in the soak";
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> list_;
  size_t count_ = 0;
};

// One printer and the job it prints now. Clients act on that job only while
// they hold the lock, and the printer's thread takes it to end the job, so no
// command reaches a job after it was closed.
struct Printer {
  size_t index = 0;
  WString name;
  std::mutex lock;
  bool active = false;
  DWORD jobId = 0;
  DWORD lastResume = 0;  // when a client last resumed the job
  bool resumed = false;
  bool cancelSent = false;
};

struct Counts {
  std::atomic<unsigned> jobs{0}, cancelled{0}, cancels{0}, pauses{0}, resumes{0}, connects{0}, notices{0}, leaves{0};
  std::array<std::atomic<unsigned>, 3> byKind{};
};

class Soak : public qvxtest::SpoolerTestWithParam<qvxtest::CompanionVariant> {
 protected:
  void SetUp() override {
    SpoolerTestWithParam::SetUp();
#if !defined(_WIN32)
    threadsBefore_ = sim::RunningThreads();
#endif
    data_ = std::make_unique<qvxtest::DriverDataControl>();
    ASSERT_TRUE(data_->Loaded());
    companion_ = std::make_unique<qvxtest::CompanionControl>(GetParam());
    ASSERT_TRUE(companion_->Loaded()) << Narrow(companion_->ModulePath().c_str());
    companion_->SetCopyMode(TRUE);
    entries_ = std::make_unique<Entries>(*companion_);
    for (size_t i = 0; i < kPrinters; ++i) {
      printers_[i].index = i;
      printers_[i].name = UniquePrinterName("Soak " + std::to_string(i));
      ASSERT_TRUE(AddHoldPrinter(printers_[i].name, *data_));
    }
    textAvailable_ = PrinterDcAvailable(printers_[0].name);
    seconds_ = Setting("QVX_SOAK_SECONDS", 5);
    maxJobs_ = Setting("QVX_SOAK_JOBS", 1000000);
    seed_ = Setting("QVX_SOAK_SEED", static_cast<unsigned>(std::random_device{}()));
    std::printf("[ soak     ] %u s, at most %u jobs, seed %u (QVX_SOAK_SEED repeats it)\n", seconds_, maxJobs_, seed_);
  }

  void TearDown() override {
    entries_.reset();
    companion_.reset();
    data_.reset();
    SpoolerTestWithParam::TearDown();
  }

  bool TimeLeft() const { return Now() - start_ < seconds_ * 1000u && started_.load() < maxJobs_; }

  // Waits (bounded) until every command sent for the job has reached it.
  bool Delivered(DWORD jobId) {
    DWORD begin = Now();
    while (TestSpooler_PendingDeliveries(jobId) != 0) {
      if (Now() - begin > kDeliveryWaitMs) return false;
      Sleep(1);
    }
    return true;
  }

  void PrintJobs(Printer& p) {
    std::mt19937 random(seed_ + static_cast<unsigned>(p.index) * 7919u);
    for (DWORD seq = 1; seq < kJobsPerPrinter && TimeLeft(); ++seq) {
      started_++;
      const DWORD jobId = static_cast<DWORD>(p.index + 1) * kJobsPerPrinter + seq;
      Kind kind = static_cast<Kind>(random() % 3);
      if (kind == Kind::Text && !textAvailable_) kind = Kind::Emf;
      const DWORD copies = 1 + random() % 3;
      const DWORD hold = std::array<DWORD, 4>{0, 0, 1, 2}[random() % 4];
      std::vector<BYTE> document = Document(jobId, random() % (kLargestDocument + 1));
      PrintOne(p, jobId, kind, copies, hold, document);
    }
  }

  void PrintOne(Printer& p, DWORD jobId, Kind kind, DWORD copies, DWORD hold, const std::vector<BYTE>& document) {
    const std::string what = std::string(KindName(kind)) + " job " + std::to_string(jobId) + " (" +
                             std::to_string(copies) + " copies, hold " + std::to_string(hold) + " s)";
    // A fresh definition of the printer: its output is this job's alone.
    AddHoldPrinter(p.name, *data_);
    data_->SetHoldTime(p.name.c_str(), hold);
    JobOpenData open(p.name, kind, jobId, copies);
    TestSpooler_SetJobData(open.document(), document.data(), static_cast<DWORD>(document.size()));

    HANDLE job = entries_->open(open.printer(), open.get());
    if (job == nullptr) {
      problems_.Add(what + ": the open failed with error " + std::to_string(GetLastError()));
      return;
    }
    TestSpooler_SetJobControl(jobId, entries_->control, job);
    const DWORD begin = Now();
    {
      std::lock_guard<std::mutex> lock(p.lock);
      p.active = true;
      p.jobId = jobId;
      p.resumed = false;
      p.cancelSent = false;
    }
    const BOOL result = entries_->print(job, open.document());
    const DWORD end = Now();
    bool cancelled = false;
    DWORD from = begin;
    {
      std::lock_guard<std::mutex> lock(p.lock);
      p.active = false;
      cancelled = p.cancelSent;
      if (p.resumed && static_cast<int32_t>(p.lastResume - begin) > 0) from = p.lastResume;
    }
    if (!Delivered(jobId)) problems_.Add(what + ": a command was not delivered");
    TestSpooler_SetJobControl(jobId, nullptr, nullptr);
    if (!entries_->close(job)) problems_.Add(what + ": the close failed");

    const DWORD bound = hold * 1000u + kSlackMs;
    if (static_cast<int32_t>(end - from) > static_cast<int32_t>(bound)) {
      problems_.Add(what + ": ended " + std::to_string(end - from) + " ms after its start or last resume");
    }
    counts_.jobs++;
    counts_.byKind[static_cast<size_t>(kind)]++;
    if (cancelled) {
      counts_.cancelled++;
      return;
    }
    const bool companionPrints = GetParam() != qvxtest::CompanionVariant::Missing;
    const bool prints = kind == Kind::Raw || companionPrints;
    const std::vector<BYTE> output = PrinterOutput(p.name);
    const std::vector<BYTE> expected = prints ? Times(document, copies) : std::vector<BYTE>();
    if (output != expected) {
      problems_.Add(what + ": " + std::to_string(output.size()) + " bytes reached the printer, not " +
                    std::to_string(expected.size()));
    }
    if ((result != FALSE) != prints) problems_.Add(what + ": the result was " + std::to_string(result));
  }

  // Pauses a job and resumes it a little later, or cancels it, through the
  // spooler, like a user at the print queue.
  void Control(size_t id) {
    std::mt19937 random(seed_ ^ (0x9E3779B9u * static_cast<unsigned>(id + 1)));
    std::array<HANDLE, kPrinters> handles{};
    for (size_t i = 0; i < kPrinters; ++i) {
      WString name = printers_[i].name;
      if (!OpenPrinterW(name.data(), &handles[i], nullptr)) problems_.Add("a controller could not open a printer");
    }
    while (!stop_) {
      Sleep(5 + random() % 40);
      Printer& p = printers_[random() % kPrinters];
      std::lock_guard<std::mutex> lock(p.lock);
      if (!p.active || handles[p.index] == nullptr) continue;
      const unsigned action = random() % 10;
      if (action == 0) {
        if (SetJobW(handles[p.index], p.jobId, 0, nullptr, kCancel)) {
          p.cancelSent = true;
          counts_.cancels++;
        }
        Delivered(p.jobId);
        continue;
      }
      if (action <= 6) {
        // The pause must have arrived before the resume is sent: in the
        // other order the job would stay paused.
        if (SetJobW(handles[p.index], p.jobId, 0, nullptr, kPause)) counts_.pauses++;
        Delivered(p.jobId);
        Sleep(random() % 300);
      }
      if (SetJobW(handles[p.index], p.jobId, 0, nullptr, kResume)) {
        p.lastResume = Now();
        p.resumed = true;
        counts_.resumes++;
      } else {
        problems_.Add("a resume was refused, error " + std::to_string(GetLastError()));
      }
      Delivered(p.jobId);
    }
    for (HANDLE h : handles) {
      if (h != nullptr) ClosePrinter(h);
    }
  }

  // A status monitor: connects to a printer's notice pipe, then reads the
  // notice or leaves at once; after a notice it sometimes resumes the job,
  // once the spooler holds it paused and the pause has reached it.
  void Monitor(size_t id) {
    std::mt19937 random(seed_ ^ (0x85EBCA6Bu * static_cast<unsigned>(id + 1)));
    while (!stop_) {
      Printer& p = printers_[random() % kPrinters];
      notifytest::ScopedHandle client =
          notifytest::OpenPipe(notifytest::NoticePipeName(p.name), GENERIC_READ, FILE_FLAG_OVERLAPPED);
      if (!client.valid()) {
        Sleep(2 + random() % 20);
        continue;
      }
      counts_.connects++;
      if (random() % 4 == 0) {
        counts_.leaves++;
        continue;
      }
      std::array<BYTE, 100> notice{};
      notifytest::ReadResult r = notifytest::ReadWithin(client.get(), notice.data(), 100, 2000);
      client.Reset();
      if (!r.completed || !r.ok) continue;  // the job ended and its server went
      DWORD jobId = 0;
      std::memcpy(&jobId, notice.data() + 32, sizeof(jobId));
      std::array<BYTE, JOB_NOTICE_BYTES> expected = notifytest::ExpectedNotice(jobId);
      if (r.count != JOB_NOTICE_BYTES || std::memcmp(notice.data(), expected.data(), JOB_NOTICE_BYTES) != 0 ||
          jobId / kJobsPerPrinter != p.index + 1) {
        problems_.Add("a wrong notice on " + Narrow(p.name.c_str()) + ": " + std::to_string(r.count) + " bytes, job " +
                      std::to_string(jobId));
        continue;
      }
      counts_.notices++;
      if (random() % 2 == 0) continue;
      std::lock_guard<std::mutex> lock(p.lock);
      if (!p.active || p.jobId != jobId || !TestSpooler_IsJobPaused(jobId) || !Delivered(jobId)) continue;
      HANDLE printer = nullptr;
      WString name = p.name;
      if (!OpenPrinterW(name.data(), &printer, nullptr)) continue;
      if (SetJobW(printer, jobId, 0, nullptr, kResume)) {
        p.lastResume = Now();
        p.resumed = true;
        counts_.resumes++;
      }
      ClosePrinter(printer);
      Delivered(jobId);
    }
  }

  void Run() {
    start_ = Now();
    std::vector<std::thread> clients;
    for (size_t i = 0; i < kControllers; ++i) clients.emplace_back([this, i] { Control(i); });
    for (size_t i = 0; i < kMonitors; ++i) clients.emplace_back([this, i] { Monitor(i); });
    std::vector<std::thread> printing;
    for (Printer& p : printers_) printing.emplace_back([this, &p] { PrintJobs(p); });
    for (std::thread& t : printing) t.join();
    stop_ = true;
    for (std::thread& t : clients) t.join();
    problems_.Report();
    EXPECT_TRUE(TestSpooler_WaitForDeliveries(kDeliveryWaitMs));
    EXPECT_FALSE(companion_->CompanionLoaded()) << "the companion is still loaded";
#if !defined(_WIN32)
    EXPECT_EQ(sim::RunningThreads(), threadsBefore_) << "threads of the module are still running";
#endif
    std::printf(
        "[ soak     ] %u jobs (RAW %u, EMF %u, TEXT %u, %u cancelled) in %u ms; %u cancels, %u pauses, "
        "%u resumes; %u monitor connections, %u notices read, %u left at once\n",
        counts_.jobs.load(), counts_.byKind[0].load(), counts_.byKind[1].load(), counts_.byKind[2].load(),
        counts_.cancelled.load(), static_cast<unsigned>(Now() - start_), counts_.cancels.load(), counts_.pauses.load(),
        counts_.resumes.load(), counts_.connects.load(), counts_.notices.load(), counts_.leaves.load());
    RecordFigure("soak_jobs", counts_.jobs.load());
    EXPECT_GT(counts_.jobs.load(), 0u);
  }

  std::unique_ptr<qvxtest::DriverDataControl> data_;
  std::unique_ptr<qvxtest::CompanionControl> companion_;
  std::unique_ptr<Entries> entries_;
  std::array<Printer, kPrinters> printers_;
  bool textAvailable_ = true;
  unsigned seconds_ = 5, maxJobs_ = 0, seed_ = 0;
  DWORD start_ = 0;
  std::atomic<DWORD> started_{0};
  std::atomic<bool> stop_{false};
  Problems problems_;
  Counts counts_;
  uint64_t threadsBefore_ = 0;
};

TEST_P(Soak, ManyJobsUnderPauseResumeCancelAndMonitors) { Run(); }

INSTANTIATE_TEST_SUITE_P(Companion, Soak,
                         ::testing::Values(qvxtest::CompanionVariant::Full, qvxtest::CompanionVariant::Missing),
                         [](const ::testing::TestParamInfo<qvxtest::CompanionVariant>& info) {
                           return std::string(qvxtest::CompanionVariantName(info.param)) == "full" ? "WithCompanion"
                                                                                                   : "WithoutCompanion";
                         });

}  // namespace
