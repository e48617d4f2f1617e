// The checks a request meets before anything is written, in the dialog's order, and what
// a refused request leaves alone.
#include <gtest/gtest.h>

#include <vector>

#include "core/state.h"
#include "image/image_buffers.h"
#include "operations/operation_start.h"
#include "support/fake_surface.h"

namespace {

// Runs RefuseStart over a table of requests, each row pairing a request and a busy or idle state
// with the one refusal expected, or none. Several rows break two rules at once, so the message
// that comes back shows which check runs first. A separate test then calls StartOperation itself
// and compares the shared image buffer, work state and busy flag with their values before the
// call.
struct Case {
  const char* what;
  OperationKind kind;
  int chip;
  DownloadMode mode;
  size_t imageSize;
  // The chip a boot and application pair was composed for; -1 when the image is not a pair.
  int pairModel;
  bool busy;
  std::optional<Msg> refusal;
};

class OperationStartTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    ResetOperationState();
    ResetImageState();
  }
  // A busy row leaves WS_CHECKSUM_SEND in the shared state, which would make later tests in this
  // process meet a busy programmer.
  void TearDown() override { ResetOperationState(); }
};

TEST_P(OperationStartTest, FirstCheckThatRefuses) {
  const Case& c = GetParam();
  std::vector<uint8_t> image(c.imageSize, 0x5A);
  OperationRequest q;
  q.kind = c.kind;
  q.chip = c.chip;
  q.mode = c.mode;
  q.image = image;
  q.pairModel = c.pairModel;
  if (c.busy) SetWorkState(WS_CHECKSUM_SEND);
  const std::optional<StartRefusal> refused = RefuseStart(q);
  // Must be fatal: past it, a refusal implies that c.refusal holds a value, so dereferencing it
  // below is defined.
  ASSERT_EQ(refused.has_value(), c.refusal.has_value()) << c.what;
  if (refused) {
    EXPECT_EQ(refused->message, *c.refusal) << c.what;
  }
}

constexpr DownloadMode kNormal{true, false};
constexpr DownloadMode kIap{false, true};

// For a program request the missing image outranks busy, while an upgrade with no firmware reports
// busy first. In the IAP size row, 6657 bytes plus the 1536-byte boot area make 8193, one over
// chip 4's 8192.
INSTANTIATE_TEST_SUITE_P(
    Order, OperationStartTest,
    ::testing::Values(
        Case{"no image comes before busy", OperationKind::kProgram, 2, kNormal, 0, -1, true,
             Msg::kNoImage},
        Case{"busy before the pair's model", OperationKind::kOfflineUpdate, 3, kNormal, 100, 2,
             true, Msg::kBusy},
        Case{"a pair on a model without IAP", OperationKind::kProgram, 1, kNormal, 100, 2, false,
             Msg::kNoIap},
        Case{"a pair composed for another model", OperationKind::kProgram, 3, kNormal, 100, 2,
             false, Msg::kPairModelChanged},
        Case{"the pair's own model", OperationKind::kProgram, 2, kNormal, 1736, 2, false,
             std::nullopt},
        Case{"4097 bytes on TQ3K500X", OperationKind::kProgram, 0, kNormal, 4097, -1, false,
             Msg::kImageTooLarge},
        Case{"4096 bytes on TQ3K500X", OperationKind::kProgram, 0, kNormal, 4096, -1, false,
             std::nullopt},
        Case{"IAP on TQ3K50017", OperationKind::kOfflineUpdate, 1, kIap, 10, -1, false,
             Msg::kNoIap},
        Case{"IAP counts the boot area", OperationKind::kProgram, 4, kIap, 8192 - 1536 + 1, -1,
             false, Msg::kImageTooLarge},
        Case{"upgrade without firmware", OperationKind::kUpgrade, -1, kNormal, 0, -1, false,
             Msg::kUpgradeNoFile},
        Case{"upgrade while busy", OperationKind::kUpgrade, -1, kNormal, 0, -1, true, Msg::kBusy},
        Case{"checksum while busy", OperationKind::kChecksum, 0, kNormal, 0, -1, true, Msg::kBusy},
        Case{"erase, idle", OperationKind::kErase, 5, kIap, 0, -1, false, std::nullopt}));

TEST(OperationStart, RefusedRequestWritesNothing) {
  ResetOperationState();
  ResetImageState();
  // Marker values: a 5000-byte image of 0x22 copied in before the size check would change both.
  g_imageLength = 3;
  g_imageBuffer[0] = 0x11;
  const std::vector<uint8_t> image(5000, 0x22);
  OperationRequest q;
  q.kind = OperationKind::kProgram;
  q.chip = 0;
  q.image = image;
  FakeSurface display;
  ASSERT_TRUE(StartOperation(q, display));
  EXPECT_EQ(g_imageLength, 3);
  EXPECT_EQ(g_imageBuffer[0], 0x11);
  EXPECT_EQ(GetWorkState(), static_cast<uint32_t>(WS_IDLE));
  EXPECT_EQ(g_busyOnlineProgram.load(), 0u);
  // The refusal is only returned; showing it is left to the caller.
  EXPECT_TRUE(display.boxes().empty());
}

}  // namespace
