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

# Any rate but 44,100 Hz is converted from the engine's with libsamplerate.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SAMPLERATE REQUIRED IMPORTED_TARGET samplerate)
add_library(veltrane_plugin_rate STATIC plugin/rate_bridge.cpp)
target_link_libraries(veltrane_plugin_rate PUBLIC veltrane_plugin_core PkgConfig::SAMPLERATE)

dpf_add_plugin(Veltrane3 TARGETS lv2 vst3 FILES_DSP plugin/veltrane_plugin.cpp)
target_include_directories(Veltrane3 PUBLIC ${CMAKE_SOURCE_DIR}/plugin ${CMAKE_SOURCE_DIR})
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
add_custom_target(veltrane_plugins DEPENDS Veltrane3-clap Veltrane3-vst3 Veltrane3-lv2)

# Into the user's plugin folders: cmake --install build --component plugin (CMAKE_INSTALL_PREFIX
# is ~ by default here, see the README).
install(TARGETS Veltrane3-clap LIBRARY DESTINATION .clap COMPONENT plugin)
install(DIRECTORY ${PROJECT_BINARY_DIR}/bin/Veltrane3.vst3 DESTINATION .vst3 COMPONENT plugin USE_SOURCE_PERMISSIONS)
install(DIRECTORY ${PROJECT_BINARY_DIR}/bin/Veltrane3.lv2 DESTINATION .lv2 COMPONENT plugin USE_SOURCE_PERMISSIONS)

# A host on another distribution need not have this compiler's C++ runtime.
foreach(format clap vst3 lv2)
  target_link_options(Veltrane3-${format} PRIVATE -static-libstdc++ -static-libgcc)
endforeach()
