// What the shell's Linux tests share: loop.h and the test display.
#pragma once

#include "app/shell/tests/loop.h"
// After the JSON layer: the X11 headers define Bool and None.
#include "app/shell/tests/display.h"
