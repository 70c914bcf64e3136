#pragma once

// The configuration vocabulary written at every start: first the forced values of the edition
// the program was built for, then every default whose key is still missing.

// Writes the forced values of an edition (OrvaniHelper::OrvaniApp), overwriting what is stored.
void forceDefaultAppSettings(int edition = ORVANI_BUILD_EDITION);

// Writes every default setting whose key is missing; existing values are never changed.
void setupDefaultSettings();
