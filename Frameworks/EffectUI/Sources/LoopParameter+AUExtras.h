#pragma once
// The value names and number of values of an effect parameter whose values are a short list of
// choices (unit indexed) or a switch (unit Boolean), asked of the running unit through the
// playback engine, with fallbacks to "Off"/"On" and to the parameter's range. Main thread.

#include <QStringList>

#include <optional>

class LoopParameter;

// The name of each value, lowest first; none for other units, or when the engine has no names
// for an indexed parameter. Names found once are kept with the parameter.
std::optional<QStringList> indexedParameterValueStrings(LoopParameter& parameter);
// How many values the parameter takes, at most 32767; 2 for a switch and 0 for anything else
// when nothing better is known.
int numberOfIndexedValues(LoopParameter& parameter);
