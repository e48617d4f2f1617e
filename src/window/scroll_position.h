// Where a scrolled view stands along one direction, and where the operator's scrolling
// (scroll bar, keys, mouse wheel, moving the focus) takes it: positions run from 0, the
// content's start in view, to the last one, its end in view.
#pragma once

struct ScrollAxis {
  int content = 0;   // the content's length, pixels
  int page = 0;      // the part of it in view
  int position = 0;  // the first content pixel in view
};

enum class ScrollStep { kLineBack, kLineForward, kPageBack, kPageForward, kStart, kEnd };

// The largest position: content - page, 0 when all of it is in view.
int LastScrollPosition(const ScrollAxis& axis);

// position kept between 0 and the last position (a thumb dragged, a position carried over
// from before the content or the view changed size).
int ClampScrollPosition(const ScrollAxis& axis, int position);

// The position after a step; line is the length of a line step.
int ScrollPositionAfter(const ScrollAxis& axis, ScrollStep step, int line);

// The position after a mouse wheel turn of delta (positive: back, towards the start);
// deltaPerNotch is one notch's delta, which moves pixelsPerNotch. Finer wheels send
// parts of a notch and move in proportion.
int ScrollPositionAfterWheel(const ScrollAxis& axis, int delta, int deltaPerNotch,
                             int pixelsPerNotch);

// The nearest position that shows the content from start to end (a control that took the
// focus); when it is longer than the page, its start.
int ScrollPositionShowing(const ScrollAxis& axis, int start, int end);
