# The embedded page files: every file under frontend/ (hidden files and frontend/vendor.list aside) and
# the third-party files that frontend/vendor.list names, staged byte for byte under <build>/frontend/ and
# compiled into the library tarnovel_assets. The list is made here; embed-stage.cmake copies the files
# at build time. Changing a page file reassembles one generated file and relinks; no C++ is recompiled.

set(frontend_dir ${PROJECT_SOURCE_DIR}/frontend)
set(vendor_list ${frontend_dir}/vendor.list)
set(staged_dir ${PROJECT_BINARY_DIR}/frontend)
set(gen_dir ${CMAKE_CURRENT_BINARY_DIR}/embedded)

# Pairs of <source file> <path in the embedded set>. Adding or removing a page file re-runs CMake.
# The page's own text files are where the icons it uses are named.
file(GLOB_RECURSE page_files CONFIGURE_DEPENDS LIST_DIRECTORIES false RELATIVE ${frontend_dir} ${frontend_dir}/*)
set(embed_pairs "")
set(embed_inputs "")
set(page_text_files "")
foreach(rel IN LISTS page_files)
  if(rel STREQUAL "vendor.list" OR rel MATCHES "(^|/)\\.")
    continue()
  endif()
  list(APPEND embed_pairs ${frontend_dir}/${rel} ${rel})
  list(APPEND embed_inputs ${frontend_dir}/${rel})
  if(rel MATCHES "\\.(html|js|css)$")
    list(APPEND page_text_files ${frontend_dir}/${rel})
  endif()
endforeach()

# frontend/vendor.list: "<path under the repository root> <path in the embedded set> [icons]" per line;
# "icons" embeds an icon style sheet cut down to the icons the page names (icon-subset.mjs).
# A missing list counts as empty; a listed file that is missing fails the build (embed-stage.cmake).
if(EXISTS ${vendor_list})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${vendor_list})
  list(APPEND embed_inputs ${vendor_list})
  file(STRINGS ${vendor_list} vendor_lines ENCODING UTF-8)
  set(line_no 0)
  foreach(line IN LISTS vendor_lines)
    math(EXPR line_no "${line_no} + 1")
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    if(NOT line MATCHES "^([^ \t]+)[ \t]+([^ \t]+)([ \t]+icons)?$")
      message(FATAL_ERROR "frontend/vendor.list line ${line_no}: expected \"<source path> <embedded path> [icons]\", got \"${line}\"")
    endif()
    set(src ${PROJECT_SOURCE_DIR}/${CMAKE_MATCH_1})
    set(dest ${CMAKE_MATCH_2})
    set(icons "${CMAKE_MATCH_3}")
    if(dest MATCHES "(^|/)\\.\\.?(/|$)" OR dest MATCHES "^/")
      message(FATAL_ERROR "frontend/vendor.list line ${line_no}: \"${dest}\" must be a relative path without . or ..")
    endif()
    if(icons)
      find_program(TARNOVEL_NODE node REQUIRED)
      set(cut ${gen_dir}/icons/${dest})
      add_custom_command(
        OUTPUT ${cut}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${gen_dir}/icons
        COMMAND ${TARNOVEL_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/icon-subset.mjs ${src} ${cut} ${page_text_files}
        DEPENDS ${src} ${CMAKE_CURRENT_SOURCE_DIR}/icon-subset.mjs ${page_text_files}
        COMMENT "Cutting ${dest} down to the icons the page uses"
        VERBATIM)
      set(src ${cut})
    endif()
    list(APPEND embed_pairs ${src} ${dest})
    if(EXISTS ${src} OR icons)
      list(APPEND embed_inputs ${src})
    endif()
  endforeach()
endif()
# A fresh `npm ci` may change the third-party files without touching the list.
if(EXISTS ${PROJECT_SOURCE_DIR}/package-lock.json)
  list(APPEND embed_inputs ${PROJECT_SOURCE_DIR}/package-lock.json)
endif()

# Rewritten only when the set or the version changes, so an unchanged set does not re-run the staging.
string(REPLACE ";" "\" \"" pairs_text "${embed_pairs}")
file(CONFIGURE OUTPUT ${gen_dir}/files.cmake @ONLY CONTENT
  "set(EMBED_PAIRS \"${pairs_text}\")\nset(EMBED_VERSION \"${TARNOVEL_VERSION}\")\n")

add_custom_command(
  OUTPUT ${gen_dir}/blobs.c ${gen_dir}/table.cpp
  COMMAND ${CMAKE_COMMAND} -DLIST=${gen_dir}/files.cmake -DSTAGED=${staged_dir} -DGEN=${gen_dir} -DPE=${WIN32}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/embed-stage.cmake
  DEPENDS ${gen_dir}/files.cmake ${CMAKE_CURRENT_SOURCE_DIR}/embed-stage.cmake ${embed_inputs}
  COMMENT "Staging and embedding the page files"
  VERBATIM)

add_library(tarnovel_assets STATIC assets.cpp ${gen_dir}/blobs.c ${gen_dir}/table.cpp)
target_include_directories(tarnovel_assets PUBLIC ${PROJECT_SOURCE_DIR}/src)
