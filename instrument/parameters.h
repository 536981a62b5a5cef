// Where the parameter block was: songtool and the song swap still include it from here.
#pragma once

#include "params/parameters.h"
