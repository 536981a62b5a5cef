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

# The templates songtool exe starts from: each packed program without a song, beside the host
# songtool that reads them (in a folder windows/ next to it).
if(VELTRANE_SONGTOOL)
  get_filename_component(VELTRANE_TEMPLATE_DIR ${VELTRANE_SONGTOOL} DIRECTORY)
  set(VELTRANE_TEMPLATE_DIR ${VELTRANE_TEMPLATE_DIR}/windows)
else()
  set(VELTRANE_TEMPLATE_DIR ${CMAKE_BINARY_DIR}/windows)
endif()

# The song the programs carry, packed for the unpacker's last bytes (songtool compile --player).
set(VELTRANE_SONG_BLOCK ${CMAKE_BINARY_DIR}/generated/song_block.cpp)
add_custom_command(OUTPUT ${VELTRANE_SONG_BLOCK}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/pack_program.py --song-block ${VELTRANE_PACKED_SONG}
    -o ${VELTRANE_SONG_BLOCK}
  DEPENDS ${VELTRANE_PACKED_SONG} ${CMAKE_SOURCE_DIR}/scripts/pack_program.py
  VERBATIM)

function(veltrane_packed_program name subsystem)
  veltrane_bare_program(${name}_image ${subsystem} ${ARGN})

  set(packed ${CMAKE_BINARY_DIR}/generated/${name}_packed.cpp)
  add_custom_command(OUTPUT ${packed}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/pack_program.py --songtool ${SONGTOOL_COMMAND}
      --map ${CMAKE_BINARY_DIR}/${name}_image.map $<TARGET_FILE:${name}_image> -o ${packed}
    DEPENDS ${name}_image ${CMAKE_SOURCE_DIR}/scripts/pack_program.py ${SONGTOOL_DEPENDS}
    COMMENT "Packing ${name}"
    VERBATIM)
  # The unpacker and the packed program, linked once with the song (NAME) and once without (the
  # template songtool exe joins another song to).
  add_library(${name}_unpacker OBJECT ${CMAKE_SOURCE_DIR}/app/packed_program_main.cpp ${packed})
  target_link_libraries(${name}_unpacker PRIVATE veltrane_unpack veltrane_image_start)
  foreach(variant ${name} ${name}_template)
    if(variant STREQUAL name)
      set(song ${VELTRANE_SONG_BLOCK})
    else()
      set(song ${CMAKE_SOURCE_DIR}/app/empty_song_block.cpp)
    endif()
    add_executable(${variant} $<TARGET_OBJECTS:${name}_unpacker> ${song} $<TARGET_OBJECTS:veltrane_bare_runtime>)
    target_include_directories(${variant} PRIVATE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${variant} PRIVATE veltrane_unpack veltrane_image_start kernel32 gcc)
    # The unpacker always lies where it was linked for, so it needs no relocations; the image it
    # unpacks keeps them, since it lies wherever the system gives memory.
    target_link_options(${variant} PRIVATE ${VELTRANE_BARE_LINK} -m${subsystem} -Wl,-e,unpackerEntry
      -Wl,--disable-dynamicbase,--disable-reloc-section -Wl,-Map=${CMAKE_BINARY_DIR}/${variant}.map)
  endforeach()
  add_custom_command(TARGET ${name}_template POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VELTRANE_TEMPLATE_DIR}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${name}_template> ${VELTRANE_TEMPLATE_DIR}/${name}.exe
    VERBATIM)
endfunction()
