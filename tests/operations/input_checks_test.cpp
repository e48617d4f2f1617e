// The inputs judged before a programmer is opened: the same limits the dialog's handlers
// apply (4 KiB for TQ3K500X and TQ3K50017, 8 KiB for TQ3K3302, 16 KiB for the others; in
// IAP download the 1536-byte boot area counts; a BOOT image within the boot area), each at
// its edge, and the file faults named with their file.
#include <gtest/gtest.h>

#include <string>

#include "operations/file_kind.h"
#include "operations/image_inputs.h"
#include "support/temp_dir.h"

namespace {

TEST(InputCheck, ImagesAtTheEdgeOfEachModelAndMode) {
  TempDir dir;
  const struct {
    int8_t chip;
    bool iap;
    int size;
    InputFault fault;
  } cases[] = {
      {0, false, 4096, InputFault::kNone},
      {1, false, 4097, InputFault::kTooLargeForChip},
      {0, true, 10, InputFault::kNoIap},
      {1, true, 10, InputFault::kNoIap},
      {2, false, 16384, InputFault::kNone},
      {2, false, 16385, InputFault::kTooLargeForChip},
      {2, true, 16384 - 1536, InputFault::kNone},
      {3, true, 16384 - 1535, InputFault::kTooLargeForChip},
      {4, false, 8192, InputFault::kNone},
      {4, false, 8193, InputFault::kTooLargeForChip},
      {4, true, 8192 - 1535, InputFault::kTooLargeForChip},
      {5, true, 16384 - 1536, InputFault::kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.chip) + (c.iap ? " IAP " : " normal ") + std::to_string(c.size));
    ImageRequest q;
    q.file = dir.Write("image.bin", std::string(static_cast<size_t>(c.size), 'a'));
    q.chip = c.chip;
    q.iap = c.iap;
    const InputRefusal r = ReadImageInputs(q).refusal;
    EXPECT_EQ(r.fault, c.fault);
    if (c.fault == InputFault::kTooLargeForChip) {
      EXPECT_EQ(r.file, q.file);
      EXPECT_EQ(r.size, c.size + (c.iap ? 1536 : 0));
    }
  }
}

TEST(InputCheck, PairsAndFilesNameTheFileAtFault) {
  TempDir dir;
  const std::string boot = dir.Write("boot.bin", std::string(1536, 'b'));
  const std::string bigBoot = dir.Write("bigboot.bin", std::string(1537, 'b'));
  const std::string app = dir.Write("app.bin", std::string(8192 - 1536, 'a'));
  const std::string bigApp = dir.Write("bigapp.bin", std::string(8192 - 1535, 'a'));
  const std::string empty = dir.Write("empty.hex", ":00000001FF\n");
  const std::string missing = dir.path() + "/missing.bin";
  const struct {
    std::string boot, app;
    InputFault fault;
    std::string file;
  } cases[] = {
      {boot, app, InputFault::kNone, ""},
      {bigBoot, app, InputFault::kBootTooLarge, bigBoot},
      {empty, app, InputFault::kEmpty, empty},
      {boot, bigApp, InputFault::kAppTooLarge, bigApp},
      {boot, missing, InputFault::kCannotRead, missing},
  };
  g_imageKindOverride = IMAGE_UNSUPPORTED;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.boot + " " + c.app);
    ImageRequest q;
    q.use = ImageUse::kPair;
    q.bootFile = c.boot;
    q.appFile = c.app;
    q.chip = 4;  // TQ3K3302: 8 KiB
    const InputRefusal r = ReadImageInputs(q).refusal;
    EXPECT_EQ(r.fault, c.fault);
    EXPECT_EQ(r.file, c.file);
  }
  ImageRequest q;
  q.use = ImageUse::kFirmware;
  q.file = missing;
  const InputRefusal r = ReadImageInputs(q).refusal;
  EXPECT_EQ(r.fault, InputFault::kCannotRead);
  EXPECT_FALSE(r.detail.empty());  // the system's words
}

}  // namespace
