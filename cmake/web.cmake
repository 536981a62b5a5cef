# The web page: the engine compiled to WebAssembly with Emscripten (emcmake cmake -S . -B build-web),
# its web platform body and the C interface the page calls, beside the page's static files.
# The module is a standalone .wasm without Emscripten's JavaScript glue: web/engine.js loads it the
# same way in the page's AudioWorklet, in its worker and under Node.

# Two modules: veltrane-simd.wasm with WebAssembly SIMD (the compiler vectorizes some loops: the
# same samples, a faster render, about 7 KiB more) and the plain veltrane.wasm for browsers without
# it. The page loads the one the browser runs.
set(WEB_ENGINE_SOURCES)
foreach(layer ${VELTRANE_LAYERS})
  file(GLOB layer_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${layer}/*.cpp)
  list(APPEND WEB_ENGINE_SOURCES ${layer_sources})
endforeach()
# The page's interface opens its songs through the C library.
list(APPEND WEB_ENGINE_SOURCES ${CMAKE_SOURCE_DIR}/lib/veltrane.cpp)
file(GLOB WEB_PLATFORM_SOURCES CONFIGURE_DEPENDS platform/*.cpp platform/web/*.cpp)

# The song is compiled by the songtool of this machine: the one given, or one built here from the
# same sources with the host compiler.
set(VELTRANE_SONGTOOL "" CACHE FILEPATH "Host songtool executable for compiling the song")
if(VELTRANE_SONGTOOL)
  set(WEB_SONGTOOL ${VELTRANE_SONGTOOL})
  set(WEB_SONGTOOL_DEPENDS ${VELTRANE_SONGTOOL})
else()
  include(ExternalProject)
  set(WEB_HOST_DIR ${CMAKE_BINARY_DIR}/host)
  set(WEB_SONGTOOL ${WEB_HOST_DIR}/songtool)
  ExternalProject_Add(host_songtool
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${WEB_HOST_DIR}
    CMAKE_ARGS -DVELTRANE_TESTS=OFF -DVELTRANE_BENCH=OFF -DCMAKE_BUILD_TYPE=Release
    BUILD_COMMAND ${CMAKE_COMMAND} --build ${WEB_HOST_DIR} --target songtool
    BUILD_BYPRODUCTS ${WEB_SONGTOOL}
    BUILD_ALWAYS ON
    INSTALL_COMMAND "")
  set(WEB_SONGTOOL_DEPENDS host_songtool)
endif()
# The module carries the song packed (about 2 KB instead of 42 KB); the library unpacks it.
set(WEB_EMBEDDED_SONG_CPP ${CMAKE_BINARY_DIR}/generated/embedded_packed_song.cpp)
add_custom_command(OUTPUT ${WEB_EMBEDDED_SONG_CPP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND ${WEB_SONGTOOL} compile song/veltrane3.song --packed --c-array -o ${WEB_EMBEDDED_SONG_CPP}
  DEPENDS ${CMAKE_SOURCE_DIR}/song/veltrane3.song ${WEB_SONGTOOL_DEPENDS}
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
  COMMENT "Compiling the song song/veltrane3.song"
  VERBATIM)

# -O2: -Os makes the render several times slower, -O3 buys little for 7 KiB more.
set(WEB_COMPILE_OPTIONS -O2 -fno-exceptions -fno-rtti)
# A reactor module: no main, the exports of web/engine_api.cpp, and two imports of its own (the
# clock and the error text, platform/web/host_imports.h) besides Emscripten's. 32 MiB hold the
# whole song's instruments; growth stays allowed for songs with more.
set(WEB_LINK_OPTIONS -sSTANDALONE_WASM --no-entry -sINITIAL_MEMORY=33554432 -sALLOW_MEMORY_GROWTH=1
  -sERROR_ON_UNDEFINED_SYMBOLS=0 -sWARN_ON_UNDEFINED_SYMBOLS=0)
function(add_web_module target output simd)
  set(options ${WEB_COMPILE_OPTIONS})
  if(simd)
    list(APPEND options -msimd128)
  endif()
  add_executable(${target} ${WEB_ENGINE_SOURCES} ${WEB_PLATFORM_SOURCES} web/engine_api.cpp ${WEB_EMBEDDED_SONG_CPP})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(${target} PRIVATE ${options})
  target_link_options(${target} PRIVATE ${options} ${WEB_LINK_OPTIONS})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${output} SUFFIX .wasm
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endfunction()
add_web_module(veltrane_web veltrane OFF)
add_web_module(veltrane_web_simd veltrane-simd ON)

# The page's static files next to the module, and the instrument names from the song source for
# its meters.
file(GLOB WEB_PAGE_FILES CONFIGURE_DEPENDS web/*.html web/*.js web/*.css)
set(WEB_PAGE_OUTPUTS)
foreach(page_file ${WEB_PAGE_FILES})
  get_filename_component(page_name ${page_file} NAME)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/${page_name}
    COMMAND ${CMAKE_COMMAND} -E copy ${page_file} ${CMAKE_BINARY_DIR}/${page_name}
    DEPENDS ${page_file} VERBATIM)
  list(APPEND WEB_PAGE_OUTPUTS ${CMAKE_BINARY_DIR}/${page_name})
endforeach()
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/song_info.js
  COMMAND ${CMAKE_COMMAND} -DSONG=${CMAKE_SOURCE_DIR}/song/veltrane3.song -DOUT=${CMAKE_BINARY_DIR}/song_info.js
    -P ${CMAKE_SOURCE_DIR}/cmake/web_song_info.cmake
  DEPENDS ${CMAKE_SOURCE_DIR}/song/veltrane3.song ${CMAKE_SOURCE_DIR}/cmake/web_song_info.cmake VERBATIM)
add_custom_target(web_page ALL DEPENDS ${WEB_PAGE_OUTPUTS} ${CMAKE_BINARY_DIR}/song_info.js)

# The page as songtool web starts from, in web/ beside the songtool that reads it: the page's files
# and both modules, whose embedded song a page for another song replaces with its own stream.
if(VELTRANE_SONGTOOL)
  get_filename_component(WEB_TEMPLATE_DIR ${VELTRANE_SONGTOOL} DIRECTORY)
else()
  set(WEB_TEMPLATE_DIR ${WEB_HOST_DIR})
endif()
set(WEB_TEMPLATE_DIR ${WEB_TEMPLATE_DIR}/web)
add_custom_target(web_template ALL
  COMMAND ${CMAKE_COMMAND} -E make_directory ${WEB_TEMPLATE_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy ${WEB_PAGE_OUTPUTS} $<TARGET_FILE:veltrane_web> $<TARGET_FILE:veltrane_web_simd>
    ${WEB_TEMPLATE_DIR}
  DEPENDS web_page veltrane_web veltrane_web_simd
  VERBATIM)
