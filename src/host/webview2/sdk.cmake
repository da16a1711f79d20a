# The WebView2 SDK, restored from NuGet into TARNOVEL_WEBVIEW2_SDK: the target tarnovel_webview2_headers
# gives its headers, tarnovel_webview2 its headers and its loader (a test build links a stand-in engine
# in the loader's place). The loader is linked into the executable (loader_runtime.* supply what
# it expects of MSVC's runtime), so the program stays one file; with TARNOVEL_WEBVIEW2_LOADER_DLL the
# executable imports WebView2Loader.dll instead, and tarnovel_webview2_ship_loader(TARGET) puts it beside.
option(TARNOVEL_WEBVIEW2_LOADER_DLL "Use WebView2Loader.dll beside the executable instead of the static loader" OFF)
enable_language(ASM)

set(TARNOVEL_WEBVIEW2_NATIVE ${TARNOVEL_WEBVIEW2_SDK}/build/native)
if(NOT EXISTS ${TARNOVEL_WEBVIEW2_NATIVE}/include/WebView2.h)
  message(FATAL_ERROR "No WebView2 SDK in ${TARNOVEL_WEBVIEW2_SDK}")
endif()

# WebView2.h includes "EventToken.h"; mingw-w64 has it, in lower case.
set(webview2_include ${CMAKE_BINARY_DIR}/webview2/include)
file(CONFIGURE OUTPUT ${webview2_include}/EventToken.h CONTENT "#include <eventtoken.h>\n")

add_library(tarnovel_webview2_headers INTERFACE)
# The SDK's headers as system headers: they carry MSVC pragmas g++ would warn about.
target_include_directories(tarnovel_webview2_headers SYSTEM INTERFACE ${TARNOVEL_WEBVIEW2_NATIVE}/include ${webview2_include})
add_library(tarnovel_webview2 INTERFACE)
target_link_libraries(tarnovel_webview2 INTERFACE tarnovel_webview2_headers)

if(TARNOVEL_WEBVIEW2_LOADER_DLL)
  target_link_libraries(tarnovel_webview2 INTERFACE ${TARNOVEL_WEBVIEW2_NATIVE}/x64/WebView2Loader.dll.lib)
else()
  set(loader ${CMAKE_BINARY_DIR}/webview2/libwebview2loader.a)
  set(loader_lib ${TARNOVEL_WEBVIEW2_NATIVE}/x64/WebView2LoaderStatic.lib)
  add_custom_command(OUTPUT ${loader}
    COMMAND ${CMAKE_COMMAND} -DAR=${CMAKE_AR} -DOBJCOPY=${CMAKE_OBJCOPY} -DIN=${loader_lib} -DOUT=${loader}
            -P ${CMAKE_CURRENT_LIST_DIR}/prepare_loader.cmake
    DEPENDS ${loader_lib} ${CMAKE_CURRENT_LIST_DIR}/prepare_loader.cmake
    COMMENT "Preparing the WebView2 static loader for GNU ld")
  add_custom_target(tarnovel_webview2_loader_archive DEPENDS ${loader})
  # Objects rather than an archive, so they are in the link before the loader's archive asks for them.
  add_library(tarnovel_webview2_runtime OBJECT
    ${CMAKE_CURRENT_LIST_DIR}/loader_runtime.cpp ${CMAKE_CURRENT_LIST_DIR}/loader_runtime.S)
  add_dependencies(tarnovel_webview2_runtime tarnovel_webview2_loader_archive)
  target_sources(tarnovel_webview2 INTERFACE $<TARGET_OBJECTS:tarnovel_webview2_runtime>)
  target_link_libraries(tarnovel_webview2 INTERFACE ${loader})
endif()
# After the loader, which needs them.
target_link_libraries(tarnovel_webview2 INTERFACE ole32 uuid advapi32 bcrypt)

function(tarnovel_webview2_ship_loader target)
  if(TARNOVEL_WEBVIEW2_LOADER_DLL)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${TARNOVEL_WEBVIEW2_NATIVE}/x64/WebView2Loader.dll
              $<TARGET_FILE_DIR:${target}>)
  endif()
endfunction()
