// Calls posted to a window's thread from another thread: each runs once on the window's
// thread; those not run when the window goes are freed, not run, and later posts are dropped.
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <thread>

#include "ui/posted_calls_win32.h"

namespace {

constexpr UINT kCallMessage = WM_APP + 8;

class PostedCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ =
        CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    calls_->Open(window_);
  }
  void TearDown() override {
    if (window_ != nullptr) DestroyWindow(window_);
  }

  // The window thread's part: the posted messages taken off the queue and run.
  int Pump() {
    int seen = 0;
    MSG msg;
    while (PeekMessageW(&msg, window_, kCallMessage, kCallMessage, PM_REMOVE)) {
      calls_->Run(msg.wParam);
      ++seen;
    }
    return seen;
  }

  HWND window_ = nullptr;
  std::shared_ptr<PostedCalls> calls_ = std::make_shared<PostedCalls>(kCallMessage);
};

TEST_F(PostedCallsTest, APostFromAnotherThreadRunsOnceOnTheWindowThread) {
  const DWORD windowThread = GetCurrentThreadId();
  DWORD ranOn = 0;
  int runs = 0;
  bool posted = false;
  std::thread poster([&] {
    posted = calls_->Post([&] {
      ranOn = GetCurrentThreadId();
      ++runs;
    });
  });
  poster.join();  // the poster never waits for the window thread
  ASSERT_TRUE(posted);
  EXPECT_EQ(runs, 0) << "run only when the window thread takes it";
  EXPECT_EQ(Pump(), 1);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(ranOn, windowThread);
  EXPECT_EQ(calls_->pending(), 0u);
  calls_->Run(1);  // the same message again: nothing left to run
  EXPECT_EQ(runs, 1);
}

TEST_F(PostedCallsTest, CallsLeftWhenTheWindowGoesAreFreedNotRunAndLaterPostsDropped) {
  auto held = std::make_shared<int>(0);
  int runs = 0;
  ASSERT_TRUE(calls_->Post([held, &runs] { ++runs; }));
  EXPECT_EQ(held.use_count(), 2);
  calls_->Close();
  EXPECT_EQ(held.use_count(), 1) << "the closure left is freed when the window goes";
  EXPECT_EQ(calls_->pending(), 0u);
  EXPECT_FALSE(calls_->Post([held, &runs] { ++runs; }));
  EXPECT_EQ(held.use_count(), 1) << "a post after that is freed at once";
  Pump();  // the message posted before Close finds nothing to run
  EXPECT_EQ(runs, 0);
}

TEST_F(PostedCallsTest, APostToADestroyedWindowIsFreed) {
  DestroyWindow(window_);
  window_ = nullptr;
  auto held = std::make_shared<int>(0);
  EXPECT_FALSE(calls_->Post([held] {}));
  EXPECT_EQ(held.use_count(), 1);
  EXPECT_EQ(calls_->pending(), 0u);
}

}  // namespace
