# The Windows build (cmake/mingw-w64-x86_64.cmake, as scripts/build-windows runs it): one statically
# linked executable for Windows 10 and 11, the libraries from TARNOVEL_WINDOWS_PREFIX found under the
# same names as on Linux, and the list of what builds for Windows so far.
set(TARNOVEL_WINDOWS_PREFIX "" CACHE PATH "Prefix holding the libraries built for Windows")
set(TARNOVEL_WEBVIEW2_SDK "" CACHE PATH "Folder of the restored Microsoft.Web.WebView2 package")
if(NOT IS_DIRECTORY "${TARNOVEL_WINDOWS_PREFIX}/lib/pkgconfig")
  message(FATAL_ERROR "TARNOVEL_WINDOWS_PREFIX must name the prefix scripts/build-windows fills")
endif()

enable_language(RC)
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)
# Only DLLs that Windows ships: libstdc++, libgcc and winpthread go into the executable.
add_link_options(-static)
# Stripped, and without unreferenced sections: the WebView2 loader's MSVC objects put every function in
# a section of its own and bring far more than the program calls (a small program: 865 KB against 155 KB).
add_link_options($<$<CONFIG:Release,MinSizeRel>:-s> $<$<CONFIG:Release,MinSizeRel>:-Wl,--gc-sections>)

set(ENV{PKG_CONFIG_LIBDIR} "${TARNOVEL_WINDOWS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(MARIADB REQUIRED IMPORTED_TARGET libmariadb)
pkg_check_modules(TOMLPP REQUIRED IMPORTED_TARGET tomlplusplus)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${TARNOVEL_WINDOWS_PREFIX}/header-only/include)

include(src/host/webview2/resources/resources.cmake)
if(TARNOVEL_WEBVIEW2_SDK)
  include(src/host/webview2/sdk.cmake)
endif()

# The program, and the tests that run under Wine.
add_subdirectory(src)
if(TARNOVEL_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
  # Listed when ctest runs, under Wine, so that building needs no Wine prefix.
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
  add_subdirectory(tests/windows)
  add_subdirectory(tests/webview2)
  add_subdirectory(tests/unit)
  add_subdirectory(tests/db)
endif()
