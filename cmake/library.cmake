# The C library as other programs take it: include/veltrane.h with libveltrane (static, and shared
# on Linux), installed with a CMake package (find_package(Veltrane)) and a pkg-config file.
#
# Both forms are made of one relocatable object: every layer's objects linked together, with only
# the veltrane_ functions left global, so the engine's own names never meet the program's.

set(VELTRANE_LIBRARY_PARTS veltrane_platform veltrane_unpack veltrane_core veltrane_song veltrane_params
  veltrane_filters veltrane_fx veltrane_sources veltrane_instrument veltrane_engine veltrane_lib)
set(VELTRANE_LIBRARY_VERSION 1.0.0)
set(library_objects)
if(WIN32)
  # The layers are compiled for link-time optimisation, whose objects only this compiler's linker
  # plugin reads: the library compiles the same sources again without it, with the players'
  # settings otherwise (size flags, the compact render).
  set(library_sources)
  foreach(part ${VELTRANE_LIBRARY_PARTS})
    get_target_property(part_sources ${part} SOURCES)
    get_target_property(part_dir ${part} SOURCE_DIR)
    foreach(source ${part_sources})
      get_filename_component(source ${source} ABSOLUTE BASE_DIR ${part_dir})
      list(APPEND library_sources ${source})
    endforeach()
  endforeach()
  add_library(veltrane_library_parts OBJECT ${library_sources})
  target_include_directories(veltrane_library_parts PRIVATE ${CMAKE_SOURCE_DIR})
  set_property(TARGET veltrane_library_parts PROPERTY INTERPROCEDURAL_OPTIMIZATION OFF)
  if(VELTRANE_COMPACT_RENDER)
    target_compile_definitions(veltrane_library_parts PRIVATE VELTRANE_COMPACT_RENDER=1)
  endif()
else()
  foreach(part ${VELTRANE_LIBRARY_PARTS})
    list(APPEND library_objects $<TARGET_OBJECTS:${part}>)
  endforeach()
  set(library_dependencies ${VELTRANE_LIBRARY_PARTS})
endif()
set(VELTRANE_LIBRARY_OBJECT ${CMAKE_BINARY_DIR}/generated/veltrane_library.o)
set(partial_link ${CMAKE_CXX_COMPILER} -r -nostdlib)
if(WIN32)
  # This linker's partial links lose references between sections once names are made local, so the
  # Windows archive holds the objects as they are (the engine's names stay visible there).
  add_library(veltrane_c_static STATIC $<TARGET_OBJECTS:veltrane_library_parts>)
else()
add_custom_command(OUTPUT ${VELTRANE_LIBRARY_OBJECT}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND ${partial_link} -o ${VELTRANE_LIBRARY_OBJECT}.all ${library_objects}
  COMMAND ${CMAKE_OBJCOPY} --wildcard --keep-global-symbol=veltrane_* --strip-debug
    ${VELTRANE_LIBRARY_OBJECT}.all ${VELTRANE_LIBRARY_OBJECT}
  DEPENDS ${library_dependencies}
  COMMAND_EXPAND_LISTS
  COMMENT "Linking the C library's object"
  VERBATIM)
add_custom_target(veltrane_library_object DEPENDS ${VELTRANE_LIBRARY_OBJECT})

add_library(veltrane_c_static STATIC ${VELTRANE_LIBRARY_OBJECT})
add_dependencies(veltrane_c_static veltrane_library_object)
endif()
set_target_properties(veltrane_c_static PROPERTIES OUTPUT_NAME veltrane LINKER_LANGUAGE CXX
  ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
set(library_targets veltrane_c_static)

if(NOT WIN32)
  add_library(veltrane_c_shared SHARED ${VELTRANE_LIBRARY_OBJECT})
  add_dependencies(veltrane_c_shared veltrane_library_object)
  set_target_properties(veltrane_c_shared PROPERTIES OUTPUT_NAME veltrane LINKER_LANGUAGE CXX
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib
    VERSION ${VELTRANE_LIBRARY_VERSION} SOVERSION 1)
  target_link_options(veltrane_c_shared PRIVATE -Wl,--version-script=${CMAKE_SOURCE_DIR}/lib/exports.map
    -Wl,--exclude-libs,ALL -Wl,--no-undefined)
  target_link_libraries(veltrane_c_shared PRIVATE SDL2::SDL2 Threads::Threads)
  list(APPEND library_targets veltrane_c_shared)
endif()

# Installing: the header, both libraries, the CMake package and the pkg-config file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
install(FILES ${CMAKE_SOURCE_DIR}/include/veltrane.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS ${library_targets} ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
# What a program linking the static library needs besides it (the C++ runtime for the effects'
# virtual destructors).
if(WIN32)
  set(VELTRANE_STATIC_DEPENDENCIES "-ldsound -luser32 -lkernel32 -lstdc++")
  target_link_libraries(veltrane_c_static INTERFACE dsound user32 kernel32 stdc++)
else()
  set(VELTRANE_STATIC_DEPENDENCIES "-lSDL2 -lpthread -lstdc++ -lm")
  target_link_libraries(veltrane_c_static INTERFACE SDL2::SDL2 Threads::Threads stdc++ m)
endif()
file(RELATIVE_PATH VELTRANE_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${CMAKE_SOURCE_DIR}/lib/veltrane.pc.in ${CMAKE_BINARY_DIR}/generated/veltrane.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/generated/veltrane.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
configure_package_config_file(${CMAKE_SOURCE_DIR}/lib/VeltraneConfig.cmake.in
  ${CMAKE_BINARY_DIR}/generated/VeltraneConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Veltrane
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR CMAKE_INSTALL_LIBDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/generated/VeltraneConfigVersion.cmake
  VERSION ${VELTRANE_LIBRARY_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/generated/VeltraneConfig.cmake
  ${CMAKE_BINARY_DIR}/generated/VeltraneConfigVersion.cmake DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Veltrane)
