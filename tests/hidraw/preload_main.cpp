// The test programs of this folder run under the umockdev preload, which they put in
// place themselves, so that they run the same way from CTest, a shell or a debugger.
#include <gmock/gmock.h>

#include "hidraw/hidraw_testbed.h"

int main(int argc, char** argv) {
  RunUnderPreload(argv);
  testing::InitGoogleMock(&argc, argv);
  const int status = RUN_ALL_TESTS();
  HidrawTestbed::Release();
  return status;
}
