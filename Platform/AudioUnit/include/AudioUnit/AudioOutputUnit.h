#pragma once
#include <AudioUnit/AUComponent.h>
