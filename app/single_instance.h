#pragma once

namespace corvane {

// Creates the single-instance mutex; true when another instance already holds it. The mutex of the first
// instance stays open until the process ends.
bool IsAnotherInstanceRunning();

// Brings the main window of the instance already running to the front (restored when minimised, or the box it shows
// when one is open); false when no such window is found or Windows refuses.
bool BringRunningInstanceForward();

}  // namespace corvane
