/*
 * Settles a file's kind: a set override wins, otherwise the path decides.
 */
#include "operations/file_kind.h"

ImageFileKind g_imageKindOverride = IMAGE_UNSUPPORTED;

ImageFileKind ClassifyChosenFile(const std::string& path) {
  return g_imageKindOverride != IMAGE_UNSUPPORTED ? g_imageKindOverride : ClassifyImageFile(path);
}
