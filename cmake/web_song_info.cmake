# Writes the page's song_info.js: the instrument names of the song source, by slot (cmake -P).
file(STRINGS ${SONG} lines REGEX "^instrument [0-9]+ \"")
set(entries "")
foreach(line ${lines})
  string(REGEX REPLACE "^instrument ([0-9]+) \"([^\"]*)\".*" "\\1: '\\2'" entry "${line}")
  string(APPEND entries "  ${entry},\n")
endforeach()
file(WRITE ${OUT} "// Generated from song/veltrane3.song: the name of each instrument slot, and no song file: the\n// module's own song plays.\nexport const instrumentNames = {\n${entries}};\nexport const songFile = null;\n")
