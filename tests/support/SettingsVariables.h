#pragma once

#include "settings/Module1.h"

// The settings variables as the program starts with them, so that a test
// does not see what an earlier one left there.
inline void resetSettingsVariables() {
  Module1::WindowXPos = 0;
  Module1::WindowYPos = 0;
  Module1::Language.clear();
  Module1::MidiFileDir.clear();
  Module1::MidiFileName.clear();
}
