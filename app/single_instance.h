#pragma once

namespace corvane {

// Creates the single-instance mutex; true when another instance already holds it. The mutex of the first
// instance stays open until the process ends.
bool IsAnotherInstanceRunning();

}  // namespace corvane
