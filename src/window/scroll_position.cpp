#include "window/scroll_position.h"

#include <algorithm>

int LastScrollPosition(const ScrollAxis& axis) {
  return std::max(0, axis.content - std::max(0, axis.page));
}

int ClampScrollPosition(const ScrollAxis& axis, int position) {
  return std::clamp(position, 0, LastScrollPosition(axis));
}

int ScrollPositionAfter(const ScrollAxis& axis, ScrollStep step, int line) {
  // A page step moves at least a pixel, so that a tiny view still gets somewhere.
  const int page = std::max(1, axis.page);
  switch (step) {
    case ScrollStep::kLineBack:
      return ClampScrollPosition(axis, axis.position - line);
    case ScrollStep::kLineForward:
      return ClampScrollPosition(axis, axis.position + line);
    case ScrollStep::kPageBack:
      return ClampScrollPosition(axis, axis.position - page);
    case ScrollStep::kPageForward:
      return ClampScrollPosition(axis, axis.position + page);
    case ScrollStep::kStart:
      return 0;
    case ScrollStep::kEnd:
      return LastScrollPosition(axis);
  }
  return ClampScrollPosition(axis, axis.position);
}

int ScrollPositionAfterWheel(const ScrollAxis& axis, int delta, int deltaPerNotch,
                             int pixelsPerNotch) {
  if (deltaPerNotch <= 0) return ClampScrollPosition(axis, axis.position);
  const long long move = static_cast<long long>(delta) * pixelsPerNotch / deltaPerNotch;
  const long long to = axis.position - move;
  return ClampScrollPosition(axis, static_cast<int>(std::clamp<long long>(to, -1, axis.content)));
}

int ScrollPositionShowing(const ScrollAxis& axis, int start, int end) {
  int position = axis.position;
  if (end > position + axis.page) position = end - axis.page;
  if (start < position) position = start;
  return ClampScrollPosition(axis, position);
}
