#pragma once
// Command-line arguments as the program's paths.

#include <QString>

// A command-line argument as an absolute path, its bytes kept whatever their encoding.
QString DEZedPathOfArgument(const char* argument);
