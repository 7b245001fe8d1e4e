// Installed as <ostrel.h>: the umbrella header is <ostrel/ostrel.h>.
#pragma once

#include <ostrel/ostrel.h>
