#pragma once
// The card moved to ui/card/; this name stays for the code that includes it.
#include "ui/card/popupwindow.h"
