// Installed as <ostrel_forms.h>: the forms library's umbrella header is
// <ostrel/ostrel_forms.h>.
#pragma once

#include <ostrel/ostrel_forms.h>
