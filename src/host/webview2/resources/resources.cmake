# The Windows executable's resources: tarnovel_windows_resources(TARGET) gives an executable the icon
# (made from the page's logo at build time), the application manifest and the version resource.
find_program(TARNOVEL_CONVERT NAMES convert-im6.q16 convert REQUIRED)

set(TARNOVEL_FILE_VERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.0.0")
set(TARNOVEL_RESOURCES_OUT ${CMAKE_BINARY_DIR}/resources)
set(TARNOVEL_ICON ${TARNOVEL_RESOURCES_OUT}/tarnovel.ico)
set(TARNOVEL_MANIFEST ${TARNOVEL_RESOURCES_OUT}/tarnovel.manifest)
configure_file(${CMAKE_CURRENT_LIST_DIR}/tarnovel.manifest.in ${TARNOVEL_MANIFEST} @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/tarnovel.rc.in ${TARNOVEL_RESOURCES_OUT}/tarnovel.rc @ONLY)

# Every size Windows picks from: 16 and 24 (title bar, lists), 32 and 48 (desktop, Alt+Tab), 64 and
# 256 (large views; ImageMagick stores 256 as PNG inside the icon).
add_custom_command(OUTPUT ${TARNOVEL_ICON}
  COMMAND ${TARNOVEL_CONVERT} ${PROJECT_SOURCE_DIR}/frontend/logo.png -background none
          -define icon:auto-resize=256,64,48,32,24,16 ${TARNOVEL_ICON}
  DEPENDS ${PROJECT_SOURCE_DIR}/frontend/logo.png
  COMMENT "Making the icon from the logo")
add_custom_target(tarnovel_icon DEPENDS ${TARNOVEL_ICON})

function(tarnovel_windows_resources target)
  set(rc ${TARNOVEL_RESOURCES_OUT}/tarnovel.rc)
  target_sources(${target} PRIVATE ${rc})
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${TARNOVEL_ICON};${TARNOVEL_MANIFEST}")
  add_dependencies(${target} tarnovel_icon)
endfunction()
