#pragma once

// The widget kit, for windows that build on it.
#include "BarMeter.h"
#include "BrandPanel.h"
#include "Knob.h"
#include "LookAndFeel.h"
#include "Palette.h"
#include "Readout.h"
#include "Toggle.h"
#include "TopBar.h"
#include "Typography.h"
