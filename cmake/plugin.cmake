# The plugin "Veltrane 3" (plugin/): one instrument slot as CLAP, VST3 and LV2, built with Debian's
# DISTRHO Plugin Framework (dpf-source, under /usr/share/dpf) and its CMake helper; the helper
# knows no CLAP, so that target is made here the way it makes the others.
set(DPF_ROOT_DIR /usr/share/dpf CACHE PATH "The DISTRHO Plugin Framework's sources (Debian's dpf-source)")
if(NOT EXISTS ${DPF_ROOT_DIR}/cmake/DPF-plugin.cmake)
  message(FATAL_ERROR "VELTRANE_PLUGIN needs the DISTRHO Plugin Framework in ${DPF_ROOT_DIR}: apt-get install dpf-source")
endif()
# Its helper compiles a C file or two (the LV2 description generator).
enable_language(C)
include(${DPF_ROOT_DIR}/cmake/DPF-plugin.cmake)

# Any rate but 44,100 Hz is converted from the engine's with libsamplerate. Debian has no build of
# it for Windows: there it is built here from Debian's source package when VELTRANE_SAMPLERATE_SOURCE
# names its unpacked sources (scripts/samplerate-source fetches them); without them the Windows
# plugin plays at 44,100 Hz only and says so at any other rate.
set(VELTRANE_SAMPLERATE_SOURCE "" CACHE PATH
  "libsamplerate's sources from Debian's source package, for the Windows plugin (scripts/samplerate-source)")
if(WIN32 AND NOT VELTRANE_SAMPLERATE_SOURCE)
  add_library(veltrane_plugin_rate INTERFACE)
  target_link_libraries(veltrane_plugin_rate INTERFACE veltrane_plugin_core)
  target_compile_definitions(veltrane_plugin_rate INTERFACE VELTRANE_PLUGIN_RATE_CONVERSION=0)
else()
  if(WIN32)
    if(NOT EXISTS ${VELTRANE_SAMPLERATE_SOURCE}/src/samplerate.c)
      message(FATAL_ERROR "VELTRANE_SAMPLERATE_SOURCE=${VELTRANE_SAMPLERATE_SOURCE} holds no libsamplerate sources")
    endif()
    # Its library only: no tests, examples or install rules of its own in our build (its CMake file
    # predates option() honouring the variables set here).
    set(BUILD_TESTING OFF)
    set(CMAKE_POLICY_DEFAULT_CMP0077 NEW)
    add_subdirectory(${VELTRANE_SAMPLERATE_SOURCE} ${PROJECT_BINARY_DIR}/libsamplerate EXCLUDE_FROM_ALL)
    target_compile_options(samplerate PRIVATE -w)
    set(VELTRANE_SAMPLERATE_LIBRARY samplerate)
  else()
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(SAMPLERATE REQUIRED IMPORTED_TARGET samplerate)
    set(VELTRANE_SAMPLERATE_LIBRARY PkgConfig::SAMPLERATE)
  endif()
  add_library(veltrane_plugin_rate STATIC plugin/rate_bridge.cpp)
  target_link_libraries(veltrane_plugin_rate PUBLIC veltrane_plugin_core ${VELTRANE_SAMPLERATE_LIBRARY})
  target_compile_definitions(veltrane_plugin_rate PUBLIC VELTRANE_PLUGIN_RATE_CONVERSION=1)
endif()

# An LV2 bundle's description (.ttl files) is written at build time by the framework's generator
# loading the built plugin; the framework's helper runs it directly, which a cross build cannot, so
# for Windows the LV2 target is made below and the cross-built generator runs under Wine.
if(WIN32)
  set(VELTRANE_PLUGIN_FORMATS vst3)
else()
  set(VELTRANE_PLUGIN_FORMATS lv2 vst3)
endif()
dpf_add_plugin(Veltrane3 TARGETS ${VELTRANE_PLUGIN_FORMATS} FILES_DSP plugin/veltrane_plugin.cpp)
if(WIN32)
  find_program(VELTRANE_WINE wine)
  if(NOT VELTRANE_WINE)
    message(FATAL_ERROR "The Windows plugin's LV2 description is written by running its generator under Wine: apt-get install wine")
  endif()
  dpf__add_module(Veltrane3-lv2)
  dpf__add_plugin_main(Veltrane3-lv2 lv2)
  dpf__set_module_export_list(Veltrane3-lv2 lv2-dsp)
  target_link_libraries(Veltrane3-lv2 PRIVATE Veltrane3-dsp)
  set_target_properties(Veltrane3-lv2 PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin/Veltrane3.lv2
    OUTPUT_NAME Veltrane3_dsp
    PREFIX "")
  dpf__add_lv2_ttl_generator()
  add_dependencies(Veltrane3-lv2 lv2_ttl_generator)
  # A Wine prefix of the build's own, so the user's is never touched.
  add_custom_command(TARGET Veltrane3-lv2 POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E env WINEDEBUG=-all WINEPREFIX=${PROJECT_BINARY_DIR}/lv2-wine
      ${VELTRANE_WINE} $<TARGET_FILE:lv2_ttl_generator> $<TARGET_FILE_NAME:Veltrane3-lv2>
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/bin/Veltrane3.lv2
    VERBATIM)
  list(APPEND VELTRANE_PLUGIN_FORMATS lv2)
endif()
target_include_directories(Veltrane3 PUBLIC ${CMAKE_SOURCE_DIR}/plugin ${CMAKE_SOURCE_DIR})
if(WIN32)
  # The framework's code catches exceptions, which the Windows players leave out.
  target_compile_options(Veltrane3 PUBLIC -fexceptions -funwind-tables -fasynchronous-unwind-tables)
endif()
target_link_libraries(Veltrane3-dsp PUBLIC veltrane_plugin_rate)
# The framework's own sources are not held to our warnings.
set_source_files_properties(${DPF_ROOT_DIR}/distrho/DistrhoPluginMain.cpp PROPERTIES COMPILE_OPTIONS -w)

dpf__add_module(Veltrane3-clap)
dpf__add_plugin_main(Veltrane3-clap clap)
dpf__set_module_export_list(Veltrane3-clap clap)
target_link_libraries(Veltrane3-clap PRIVATE Veltrane3-dsp)
set_target_properties(Veltrane3-clap PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin
  OUTPUT_NAME Veltrane3
  PREFIX ""
  SUFFIX ".clap")
list(TRANSFORM VELTRANE_PLUGIN_FORMATS PREPEND Veltrane3- OUTPUT_VARIABLE VELTRANE_PLUGIN_TARGETS)
add_custom_target(veltrane_plugins DEPENDS Veltrane3-clap ${VELTRANE_PLUGIN_TARGETS})

# Into the user's plugin folders: cmake --install build --component plugin (CMAKE_INSTALL_PREFIX
# is ~ by default here, see the README).
install(TARGETS Veltrane3-clap LIBRARY DESTINATION .clap COMPONENT plugin)
install(DIRECTORY ${PROJECT_BINARY_DIR}/bin/Veltrane3.vst3 DESTINATION .vst3 COMPONENT plugin USE_SOURCE_PERMISSIONS)
install(DIRECTORY ${PROJECT_BINARY_DIR}/bin/Veltrane3.lv2 DESTINATION .lv2 COMPONENT plugin USE_SOURCE_PERMISSIONS)

# A host on another distribution need not have this compiler's C++ runtime (the Windows DLLs link
# everything statically already).
if(NOT WIN32)
  foreach(format clap ${VELTRANE_PLUGIN_FORMATS})
    target_link_options(Veltrane3-${format} PRIVATE -static-libstdc++ -static-libgcc)
  endforeach()
endif()

if(WIN32)
  # This compiler fails on the framework (and on the song source reader) when optimising the whole
  # program at link time, so only the engine's libraries come in optimised so.
  foreach(target Veltrane3 Veltrane3-dsp Veltrane3-clap Veltrane3-vst3 Veltrane3-lv2 veltrane_plugin_core songtool_source)
    set_target_properties(${target} PROPERTIES INTERPROCEDURAL_OPTIMIZATION OFF)
  endforeach()
  if(VELTRANE_SAMPLERATE_SOURCE)
    set_target_properties(veltrane_plugin_rate samplerate PROPERTIES INTERPROCEDURAL_OPTIMIZATION OFF)
  endif()
endif()

# For Windows users, one zip of the CLAP file and the VST3 and LV2 bundles, to unpack into their plugin folders.
if(WIN32)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/Veltrane3-windows-x64.zip
    COMMAND ${CMAKE_COMMAND} -E tar cf ${PROJECT_BINARY_DIR}/Veltrane3-windows-x64.zip --format=zip
      Veltrane3.clap Veltrane3.vst3 Veltrane3.lv2
    DEPENDS veltrane_plugins Veltrane3-clap ${VELTRANE_PLUGIN_TARGETS}
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/bin
    COMMENT "Zipping the Windows plugins"
    VERBATIM)
  add_custom_target(veltrane_plugins_zip ALL DEPENDS ${PROJECT_BINARY_DIR}/Veltrane3-windows-x64.zip)
endif()
