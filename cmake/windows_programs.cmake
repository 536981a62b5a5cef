# The Windows programs as they ship: no C runtime, and the program packed behind a small unpacker.
#
# veltrane_packed_program(NAME SUBSYSTEM SOURCES...) links NAME_image from the sources with the
# programs' own entry point and runtime pieces (platform/win32/bare) instead of the C runtime, packs
# it with scripts/pack_program.py at build time, and links NAME: the unpacker in front of the packed
# image. The image must carry the song; it travels packed on its own (VELTRANE_PACKED_SONG), and the
# unpacker puts it back in its place. SUBSYSTEM is windows (no console) or console. Link the image's
# libraries to NAME_image.

find_package(Python3 REQUIRED COMPONENTS Interpreter)

# memcpy and the like, and the entry point with the constructors: plain objects ahead of every
# library, since the compiler may ask for memcpy or memset only while it generates the code of the
# whole program.
add_library(veltrane_bare_runtime OBJECT platform/win32/bare/bare_runtime.cpp)
add_library(veltrane_bare_entry OBJECT platform/win32/bare/program_entry.cpp)
foreach(part veltrane_bare_runtime veltrane_bare_entry)
  target_include_directories(${part} PRIVATE ${CMAKE_SOURCE_DIR})
  set_property(TARGET ${part} PROPERTY INTERPROCEDURAL_OPTIMIZATION OFF)
endforeach()
add_library(veltrane_image_start STATIC platform/win32/bare/program_image.cpp)
target_include_directories(veltrane_image_start PUBLIC ${CMAKE_SOURCE_DIR})

# No C runtime: only the import libraries of the system and what the compiler itself may call
# (libgcc: a stack probe or a wide division, should the code ever need one).
set(VELTRANE_BARE_LINK -nostdlib -nostartfiles -Wl,--disable-high-entropy-va)
# libgcc once more at the very end: a stack probe asked for by a library linked after it (a build
# without link-time optimisation keeps larger frames) is then found too.
string(APPEND CMAKE_CXX_STANDARD_LIBRARIES " -lgcc")

# veltrane_bare_program(NAME SUBSYSTEM SOURCES...): a program with the own entry point and runtime
# pieces instead of the C runtime, not packed.
function(veltrane_bare_program name subsystem)
  add_executable(${name} ${ARGN} $<TARGET_OBJECTS:veltrane_bare_entry> $<TARGET_OBJECTS:veltrane_bare_runtime>)
  target_link_options(${name} PRIVATE ${VELTRANE_BARE_LINK} -m${subsystem} -Wl,-e,programEntry
    -Wl,-Map=${CMAKE_BINARY_DIR}/${name}.map)
  target_link_libraries(${name} PRIVATE kernel32 gcc)
endfunction()

function(veltrane_packed_program name subsystem)
  veltrane_bare_program(${name}_image ${subsystem} ${ARGN})

  set(packed ${CMAKE_BINARY_DIR}/generated/${name}_packed.cpp)
  add_custom_command(OUTPUT ${packed}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/pack_program.py --songtool ${SONGTOOL_COMMAND}
      --song ${VELTRANE_PACKED_SONG} $<TARGET_FILE:${name}_image> -o ${packed}
    DEPENDS ${name}_image ${CMAKE_SOURCE_DIR}/scripts/pack_program.py ${VELTRANE_PACKED_SONG} ${SONGTOOL_DEPENDS}
    COMMENT "Packing ${name}"
    VERBATIM)
  add_executable(${name} ${CMAKE_SOURCE_DIR}/app/packed_program_main.cpp ${packed} $<TARGET_OBJECTS:veltrane_bare_runtime>)
  target_link_libraries(${name} PRIVATE veltrane_unpack veltrane_image_start kernel32 gcc)
  # The unpacker always lies where it was linked for, so it needs no relocations; the image it
  # unpacks keeps them, since it lies wherever the system gives memory.
  target_link_options(${name} PRIVATE ${VELTRANE_BARE_LINK} -m${subsystem} -Wl,-e,unpackerEntry
    -Wl,--disable-dynamicbase,--disable-reloc-section -Wl,-Map=${CMAKE_BINARY_DIR}/${name}.map)
endfunction()
