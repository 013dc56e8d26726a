// GoogleTest's Notification for the Windows cross build, whose win32 thread
// model has no std::mutex. GoogleTest uses it only to start threads of its
// own tests; the fault host's test runs in one thread.
#ifndef VORLAK_TESTS_FAULT_HOST_GTEST_NOTIFICATION_H_
#define VORLAK_TESTS_FAULT_HOST_GTEST_NOTIFICATION_H_

#include <atomic>

namespace testing {
namespace internal {

class Notification {
 public:
  Notification() = default;
  Notification(const Notification&) = delete;
  Notification& operator=(const Notification&) = delete;

  void Notify() { notified_.store(true); }
  void WaitForNotification() {
    while (!notified_.load()) {
    }
  }

 private:
  std::atomic<bool> notified_{false};
};

}  // namespace internal
}  // namespace testing

#endif  // VORLAK_TESTS_FAULT_HOST_GTEST_NOTIFICATION_H_
