# Extension libraries: shared libraries that hosts load by path from their
# registration, ask for class factories and unload again.
#
# tessivo_extension_library(NAME target [OUTPUT_NAME name] SOURCES files...
#                           [LIBS libs...] [EXPORTS names...] [COM_LIBRARY target])
#
# COM_LIBRARY replaces tessivo_platform_com (a copy built differently, such as
# one without sanitizers for valgrind runs).
#
# The library exports only DllGetClassObject, DllCanUnloadNow,
# DllRegisterServer, DllUnregisterServer (compiled in from
# platform/com/DllEntry.cpp; the library defines moduleClasses()) and the
# EXPORTS it names (extern "C", marked visible). Everything else, including
# what the static libraries it links bring, stays private through a version
# script: each library keeps its own live-object count and its own copy of
# every global, and two libraries never bind to each other's symbols.
# GCC's unique globals would pin a library in memory for good, so they are
# switched off: a library whose DllCanUnloadNow says S_OK really unloads.
function(tessivo_extension_library)
  cmake_parse_arguments(A "" "NAME;OUTPUT_NAME;COM_LIBRARY" "SOURCES;LIBS;EXPORTS" ${ARGN})
  if(NOT A_COM_LIBRARY)
    set(A_COM_LIBRARY tessivo_platform_com)
  endif()
  add_library(${A_NAME} MODULE ${A_SOURCES} ${PROJECT_SOURCE_DIR}/platform/com/DllEntry.cpp)
  set_target_properties(${A_NAME} PROPERTIES
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  if(A_OUTPUT_NAME)
    set_target_properties(${A_NAME} PROPERTIES OUTPUT_NAME ${A_OUTPUT_NAME})
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${A_NAME} PRIVATE -fno-gnu-unique)
  endif()
  set(names DllGetClassObject DllCanUnloadNow DllRegisterServer DllUnregisterServer ${A_EXPORTS})
  list(JOIN names ";\n    " joined)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${A_NAME}.map)
  file(CONFIGURE OUTPUT ${script} CONTENT "{\n  global:\n    ${joined};\n  local: *;\n};\n" @ONLY)
  target_link_options(${A_NAME} PRIVATE -Wl,--version-script=${script} -Wl,-Bsymbolic)
  set_property(TARGET ${A_NAME} APPEND PROPERTY LINK_DEPENDS ${script})
  target_include_directories(${A_NAME} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${A_NAME} PRIVATE ${A_COM_LIBRARY} ${A_LIBS})
endfunction()
