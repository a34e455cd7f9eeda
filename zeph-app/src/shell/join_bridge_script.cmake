# Joins the page's user script at build time: its parts, in the order given, inside one function
# that runs as the script is injected, so that the parts share one scope and nothing but the
# globals they define reaches the page. Writes the script, and the C++ header that compiles it in
# (from TEMPLATE, whose @ZEPH_BRIDGE_JS@ stands for the script).
#   cmake -DSCRIPT=<bridge.js> -DHEADER=<bridge_js.h> -DTEMPLATE=<bridge_js.h.in>
#         -P join_bridge_script.cmake -- PART...
set(parts "")
set(listed FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(listed)
    list(APPEND parts "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "--")
    set(listed TRUE)
  endif()
endforeach()
if(NOT parts OR NOT SCRIPT OR NOT HEADER OR NOT TEMPLATE)
  message(FATAL_ERROR "usage: cmake -DSCRIPT=... -DHEADER=... -DTEMPLATE=... "
                      "-P ${CMAKE_SCRIPT_MODE_FILE} -- PART...")
endif()

set(ZEPH_BRIDGE_JS "(() => {\n")
foreach(part IN LISTS parts)
  file(READ "${part}" text)
  string(APPEND ZEPH_BRIDGE_JS "${text}\n")
endforeach()
string(APPEND ZEPH_BRIDGE_JS "})();\n")
file(WRITE "${SCRIPT}" "${ZEPH_BRIDGE_JS}")
# Both outputs are written on every run, so that the build sees them newer than the parts.
file(READ "${TEMPLATE}" header)
string(CONFIGURE "${header}" header @ONLY)
file(WRITE "${HEADER}" "${header}")
