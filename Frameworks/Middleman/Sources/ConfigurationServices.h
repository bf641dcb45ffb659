#pragma once
// Installs the playback framework's answers to the seams the layers below it declared: the
// model's PlaybackServices and the drawing code's playing flag. Each answers from the shared
// Configuration of the moment, and neutrally while there is none. The program and the tests call
// it once at start, after InstallCNSExceptionBridge().

void InstallConfigurationServices();
