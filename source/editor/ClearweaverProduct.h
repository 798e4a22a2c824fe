#pragma once

#include "BrandPanel.h"

// The plug-in's identity in the kit's brand panel: ochre panel, ink title and its mark. Shared by
// the editor and the kit's widget sheet, which shows the brand panel as the product draws it.
vmui::Product clearweaverProduct();
