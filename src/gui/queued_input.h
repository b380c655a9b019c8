// Input that the window system queued while a run kept the window frozen.
#pragma once

namespace avalanche::gui {

// Delivers the events queued so far, on the calling (window's) thread,
// except the user's input among them: mouse buttons, wheel, keys, text from
// an input method, touch, tablet pens, context-menu requests and shortcuts
// are dropped, whoever queued them. So a click or key given while a run held
// the window is not carried out after the run. Mouse moves, hovering,
// entering and leaving pass, so that the window's hover state stays right.
// Input that arrives after the call is delivered as usual.
void DiscardQueuedInput();

}  // namespace avalanche::gui
