// What the tests may reach of the conversion beyond convertChannels: the
// decoded event and its translation.
#pragma once

#include "convert/decoder.h"
#include "convert/translation.h"
