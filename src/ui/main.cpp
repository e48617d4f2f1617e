/*
 * Constructs the application object and exits with InitInstance's result.
 */
#include "ui/quilletpromtool_app.h"

int main(int argc, char** argv) {
  CQuilletPromToolApp app(argc, argv);
  return app.InitInstance();
}
