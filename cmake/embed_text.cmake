# Writes a text file into a C++ source as a char array and its size: cmake -DINPUT= -DOUTPUT= -DNAME= -P.
file(READ "${INPUT}" bytes HEX)
string(LENGTH "${bytes}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT}.\n#include <cstdint>\nextern const unsigned char ${NAME}[];\nextern const uint32_t ${NAME}Size;\nconst unsigned char ${NAME}[] = {${bytes}0};\nconst uint32_t ${NAME}Size = ${size};\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
