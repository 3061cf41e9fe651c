# Layers point one way: platform/ at the bottom, runtime/ above it, engine/
# and modules/ above that, the shell (host/) on top. Reports every include
# of a header from a layer above the including file's own and fails when
# there is one.
#
#   cmake -DQNL_SOURCE_DIR=<tree> [-DQNL_EXPECT=<file,include,...>] -P check_layers.cmake
#
# With QNL_EXPECT the check passes exactly when the includes that point up
# are those pairs (for the check's own test).

cmake_minimum_required(VERSION 3.25)

if(NOT QNL_SOURCE_DIR)
  message(FATAL_ERROR "QNL_SOURCE_DIR not given")
endif()

# What each layer must not include.
set(forbidden_platform runtime engine modules host)
set(forbidden_runtime engine modules host)
set(forbidden_engine host)
set(forbidden_modules host)

set(found "")
foreach(layer platform runtime engine modules)
  file(GLOB_RECURSE files RELATIVE ${QNL_SOURCE_DIR} ${QNL_SOURCE_DIR}/${layer}/*)
  foreach(f ${files})
    if(NOT f MATCHES "\\.(cpp|h|def|inc)$")
      continue()
    endif()
    get_filename_component(dir ${QNL_SOURCE_DIR}/${f} DIRECTORY)
    file(STRINGS ${QNL_SOURCE_DIR}/${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*)[\">].*$" "\\1" inc "${line}")
      # A path relative to the including file counts where it lands.
      set(target ${inc})
      if(EXISTS ${dir}/${inc})
        get_filename_component(abs ${dir}/${inc} ABSOLUTE)
        file(RELATIVE_PATH target ${QNL_SOURCE_DIR} ${abs})
      endif()
      string(REGEX MATCH "^[^/]+" top "${target}")
      if(top IN_LIST forbidden_${layer})
        list(APPEND found "${f}" "${target}")
        message(STATUS "${f} includes ${target}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(DEFINED QNL_EXPECT)
  string(REPLACE "," ";" QNL_EXPECT "${QNL_EXPECT}")
  if(NOT "${found}" STREQUAL "${QNL_EXPECT}")
    message(FATAL_ERROR "found:    ${found}\nexpected: ${QNL_EXPECT}")
  endif()
elseif(found)
  message(FATAL_ERROR "Includes point up the layers (platform < runtime < engine, modules < host)")
endif()
