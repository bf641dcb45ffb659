#pragma once
// The system beep, counted so that tests can tell how often the program refused input.

namespace AppKit
{

// Sounds the beep (QApplication::beep) once. Main thread.
void beep();
// Beeps since the process started.
int beepCount();

} // namespace AppKit
