// Names of the parameter block, as the song source writes them.
#include "params/parameters.h"

const ParameterInfo kParameterInfo[kParameterCount] = {
#define VELTRANE_PARAMETER_INFO(name, read, label, group) {#name, read},
    VELTRANE_PARAMETERS(VELTRANE_PARAMETER_INFO)
#undef VELTRANE_PARAMETER_INFO
};
