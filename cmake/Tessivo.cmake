# Build helpers shared by every layer.

function(tessivo_setup_sanitizers)
  if(TESSIVO_SANITIZE)
    set(flags -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    if(NOT TESSIVO_FUZZ)
      # Undefined behaviour stops the program on the spot (SIGILL, which
      # AddressSanitizer reports with the stack and source line when
      # ASAN_OPTIONS has handle_sigill=1, as scripts/test.sh sets). The
      # diagnostic runtime's type data made each program some 40 MB larger,
      # and every one of the tests' thousands of processes paid for it at
      # start and in the leak check at exit. Fuzz builds keep the messages.
      list(APPEND flags -fsanitize-undefined-trap-on-error)
    endif()
    add_compile_options(${flags})
    add_link_options(${flags})
  endif()
  if(TESSIVO_FUZZ)
    # Every library is instrumented, so the fuzzers see coverage of the code
    # they drive, not only of their entry functions.
    add_compile_options(-fsanitize=fuzzer-no-link)
  endif()
  if(TESSIVO_TSAN)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
  endif()
endfunction()

# One precompiled header for every library (tessivo_library). GCC only: it
# falls back to reading the header when a library's options make the compiled
# one unusable (-Winvalid-pch says so), where clang would refuse to compile.
function(tessivo_setup_library_pch)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_library(tessivo_library_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/LibraryPch.cpp)
    target_link_libraries(tessivo_library_pch PUBLIC Qt6::Core)
    target_precompile_headers(tessivo_library_pch PRIVATE ${PROJECT_SOURCE_DIR}/cmake/LibraryPch.h)
  endif()
endfunction()

# The same header compiled once more at the options of the code built with
# the tests (unoptimised under the test preset): the probe, the fuzz
# replays and the benchmarks take it (tessivo_use_tool_pch). GCC takes a
# precompiled header only under the macros it was made with, so it is made,
# and every user compiles, with the macros of all the Qt modules the probe
# links.
set(TESSIVO_TOOL_PCH_DEFINES QT_CORE_LIB QT_GUI_LIB QT_WIDGETS_LIB QT_DBUS_LIB)

function(tessivo_setup_tool_pch)
  if(TARGET tessivo_library_pch)
    add_library(tessivo_tool_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/LibraryPch.cpp)
    target_link_libraries(tessivo_tool_pch PRIVATE Qt6::Core)
    target_compile_definitions(tessivo_tool_pch PRIVATE ${TESSIVO_TOOL_PCH_DEFINES})
    target_precompile_headers(tessivo_tool_pch PRIVATE ${PROJECT_SOURCE_DIR}/cmake/LibraryPch.h)
  endif()
endfunction()

function(tessivo_use_tool_pch target)
  if(TARGET tessivo_tool_pch)
    target_compile_definitions(${target} PRIVATE ${TESSIVO_TOOL_PCH_DEFINES})
    target_precompile_headers(${target} REUSE_FROM tessivo_tool_pch)
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Winvalid-pch>)
  endif()
endfunction()

# Adds every immediate subfolder that has a CMakeLists.txt, in name order.
function(tessivo_add_subdirs)
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# tessivo_library(NAME name [SOURCES files...] [PUBLIC deps...] [PRIVATE deps...])
# Without SOURCES every .cpp of the current folder (not below it) is compiled.
# The folder above the current one's layer root is the include root, so code
# includes "core/base/SimpleUtils.h" style paths from the project root.
function(tessivo_library)
  cmake_parse_arguments(A "" "NAME" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  if(NOT A_SOURCES)
    file(GLOB A_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  endif()
  if(NOT A_SOURCES)
    message(STATUS "${A_NAME}: no sources yet, not built")
    return()
  endif()
  add_library(${A_NAME} STATIC ${A_SOURCES})
  target_include_directories(${A_NAME} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${A_NAME} PUBLIC ${A_PUBLIC} PRIVATE ${A_PRIVATE})
  set_property(GLOBAL APPEND PROPERTY TESSIVO_LIBRARIES ${A_NAME})
  tessivo_compile_in_groups(${A_NAME})
  if(TARGET tessivo_library_pch)
    target_link_libraries(${A_NAME} PRIVATE Qt6::Core)
    target_precompile_headers(${A_NAME} REUSE_FROM tessivo_library_pch)
    target_compile_options(${A_NAME} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Winvalid-pch>)
  endif()
endfunction()

# tessivo_compile_in_groups(target)
# The target's files compile in groups of eight (TESSIVO_UNITY_TESTS): each
# group reads the headers and instantiates gtest's and Qt's templates once,
# not once per file, which takes over a third off the tests' compile time
# and about half off the libraries'. A group's files share one anonymous
# namespace, so a file's own names must not repeat across its target's files
# (or the file is marked SKIP_UNITY_BUILD_INCLUSION). Fixtures in a file's
# anonymous namespace then sit in an included file, which GCC warns of.
function(tessivo_compile_in_groups target)
  if(TESSIVO_UNITY_TESTS)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
endfunction()

# tessivo_x11_test(NAME test TARGET program LABEL label SCREEN WxH [TIMEOUT s])
# A test program that runs whole under a virtual display of its own
# (xvfb-run, where it is installed; else on the display it is given).
function(tessivo_x11_test)
  cmake_parse_arguments(A "" "NAME;TARGET;LABEL;SCREEN;TIMEOUT" "" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 600)
  endif()
  find_program(XVFB_RUN xvfb-run)
  if(XVFB_RUN)
    add_test(NAME ${A_NAME}
      COMMAND ${XVFB_RUN} -a -s "-nolisten tcp -screen 0 ${A_SCREEN}x24" $<TARGET_FILE:${A_TARGET}>)
  else()
    add_test(NAME ${A_NAME} COMMAND $<TARGET_FILE:${A_TARGET}>)
  endif()
  set_tests_properties(${A_NAME} PROPERTIES LABELS ${A_LABEL} TIMEOUT ${A_TIMEOUT}
    ENVIRONMENT "TESSIVO_NONINTERACTIVE=1;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0")
endfunction()

# tessivo_test(NAME name SOURCES files... LIBS libs... [LABELS labels...] [TIMEOUT s])
# One GoogleTest executable; every test case becomes its own CTest test, so each
# runs in a fresh process with a fresh settings root (see tests/support).
function(tessivo_test)
  cmake_parse_arguments(A "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  if(NOT A_LABELS)
    string(REGEX REPLACE "^tessivo_tests_" "" A_LABELS ${A_NAME})
  endif()
  add_executable(${A_NAME} ${A_SOURCES})
  target_link_libraries(${A_NAME} PRIVATE tessivo_test_support ${A_LIBS})
  target_precompile_headers(${A_NAME} REUSE_FROM tessivo_test_support)
  target_compile_options(${A_NAME} PRIVATE -Winvalid-pch)
  tessivo_compile_in_groups(${A_NAME})
  gtest_discover_tests(${A_NAME}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${A_TIMEOUT}
               ENVIRONMENT "TESSIVO_NONINTERACTIVE=1")
  # Discovery passes its properties on as a flat list, so a second label would
  # be read as a property name (and shift TIMEOUT out of place). The labels
  # are set by a script that runs after the discovered tests are defined.
  set(labels_script "${CMAKE_CURRENT_BINARY_DIR}/${A_NAME}_labels.cmake")
  file(WRITE "${labels_script}"
       "if(${A_NAME}_TESTS)\n  set_tests_properties(\${${A_NAME}_TESTS} PROPERTIES LABELS \"${A_LABELS}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels_script}")
  # The test main sets the rest of the environment (a list here would reach
  # the discovered tests cut to its first item) and carries the leak
  # suppressions of system libraries.
endfunction()

# tessivo_fuzz_target(NAME name SOURCE file LIBS libs... SEEDS dirs...
#                     [DEFINES defs...] [DICT file])
# The source defines LLVMFuzzerTestOneInput. A libFuzzer build (TESSIVO_FUZZ)
# makes the fuzzer itself; every build makes <name>_replay, which CTest runs
# over the seed folders and the target's regression folder
# (tests/fuzz/regressions/<name>), so every seed and every crash found is
# replayed under the sanitizers. DEFINES go to both programs (one source, many
# entries). DICT is a libFuzzer dictionary of the input's tokens: it is copied
# next to the fuzzer as <name>.dict, to be run as
#   <name> -dict=<name>.dict <corpus folder> <seed folders...>
# and a fuzz build's tests check that libFuzzer accepts it.
function(tessivo_fuzz_target)
  cmake_parse_arguments(A "" "NAME;SOURCE;DICT" "LIBS;SEEDS;DEFINES" ${ARGN})
  if(TESSIVO_FUZZ)
    add_executable(${A_NAME} ${A_SOURCE})
    target_compile_options(${A_NAME} PRIVATE -fsanitize=fuzzer)
    target_link_options(${A_NAME} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${A_NAME} PRIVATE ${A_LIBS})
    target_compile_definitions(${A_NAME} PRIVATE ${A_DEFINES})
    if(A_DICT)
      configure_file(${A_DICT} ${CMAKE_CURRENT_BINARY_DIR}/${A_NAME}.dict COPYONLY)
      if(TESSIVO_BUILD_TESTS)
        add_test(NAME fuzz_dict.${A_NAME}
          COMMAND ${A_NAME} -dict=${CMAKE_CURRENT_BINARY_DIR}/${A_NAME}.dict -runs=0)
        set_tests_properties(fuzz_dict.${A_NAME} PROPERTIES LABELS fuzz TIMEOUT 60
          ENVIRONMENT "TESSIVO_NONINTERACTIVE=1;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0")
      endif()
    endif()
  endif()
  if(TESSIVO_BUILD_TESTS)
    # The replay driver is compiled once for every replay.
    if(NOT TARGET tessivo_fuzz_replay_main)
      add_library(tessivo_fuzz_replay_main OBJECT ${PROJECT_SOURCE_DIR}/tests/support/FuzzReplayMain.cpp)
    endif()
    add_executable(${A_NAME}_replay ${A_SOURCE} $<TARGET_OBJECTS:tessivo_fuzz_replay_main>)
    target_link_libraries(${A_NAME}_replay PRIVATE ${A_LIBS})
    tessivo_use_tool_pch(${A_NAME}_replay)
    target_compile_definitions(${A_NAME}_replay PRIVATE ${A_DEFINES})
    set(dirs ${A_SEEDS} ${PROJECT_SOURCE_DIR}/tests/fuzz/regressions/${A_NAME})
    add_test(NAME fuzz_replay.${A_NAME} COMMAND ${A_NAME}_replay ${dirs})
    set_tests_properties(fuzz_replay.${A_NAME} PROPERTIES LABELS fuzz TIMEOUT 900
      ENVIRONMENT "TESSIVO_NONINTERACTIVE=1;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0")
  endif()
endfunction()
