// A request to stop the command that runs (Ctrl-C): made from a signal
// handler, taken where a long command can stop and leave its scene whole
// (between the frames of a play, between the tags of a load or a save).
#pragma once

namespace bvhost {

// Safe in a signal handler.
void RequestInterrupt() noexcept;
bool InterruptRequested() noexcept;
void ClearInterrupt() noexcept;

}  // namespace bvhost
