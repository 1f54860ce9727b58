# Shared build rules: warnings for our own code, sanitizers, and the conventions that let every
# folder add its library, unit tests and fuzz targets with one call.
#
#   korvanta_library(NAME folder LIBS ...)   every folder/*.cpp except *_test.cpp and *_fuzz.cpp
#   korvanta_library(NAME SUBDIRS a b ...)    the same over the listed sub-folders instead of the
#                                            folder itself (one library, one test executable)
#   unit tests                               folder/*_test.cpp -> one executable NAME_tests, label "unit"
#                                            (with MEDIA they run after the media fixtures are made,
#                                            see tests/support/fixtures.hpp; TEST_LIBS are linked
#                                            into the tests only; THREADS names the test suites of
#                                            modules with threads of their own, which CI runs again
#                                            under ThreadSanitizer: in a KORVANTA_TSAN tree each
#                                            test executable holds only the files that define
#                                            those suites, korvanta_threaded_tests builds them,
#                                            and BUILD/threaded-tests.txt holds the ctest -R
#                                            pattern of their names; korvanta_unit_tests builds
#                                            everything the "unit" label runs)
#   fuzz targets                             folder/NAME_fuzz.cpp -> fuzz_NAME (only with KORVANTA_FUZZ;
#                                            without it replay_NAME replays tests/fuzz/NAME/)
#   korvanta_embed(TARGET NAMESPACE SYMBOL FILE)  a file's bytes built into TARGET as the function
#                                            std::span<const unsigned char> NAMESPACE::SYMBOL()

find_package(PkgConfig REQUIRED)
find_package(fmt REQUIRED)
if(KORVANTA_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

set(KORVANTA_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
    -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough -Werror)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC 12 reports false positives in libstdc++ headers at -O2 (PR 105705, 106199).
  list(APPEND KORVANTA_WARNINGS -Wno-restrict -Wno-array-bounds -Wno-stringop-overflow
       -Wno-maybe-uninitialized -Wno-dangling-reference)
  include(CheckCXXCompilerFlag)
  check_cxx_compiler_flag(-Wno-dangling-reference HAVE_WNO_DANGLING)
  if(NOT HAVE_WNO_DANGLING)
    list(REMOVE_ITEM KORVANTA_WARNINGS -Wno-dangling-reference)
  endif()
endif()

if(KORVANTA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_compile_options(-fsanitize=float-cast-overflow)
  endif()
endif()

if(KORVANTA_TSAN)
  if(KORVANTA_SANITIZE)
    message(FATAL_ERROR "KORVANTA_TSAN and KORVANTA_SANITIZE cannot be combined")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# korvanta_threaded_tests builds the test executables that hold the test suites named in THREADS;
# korvanta_unit_tests builds every program that the tests labelled "unit" run, so that a tree
# made for those tests alone (the sanitizer trees of CI) builds nothing else.
if(KORVANTA_TESTS)
  add_custom_target(korvanta_threaded_tests)
  add_custom_target(korvanta_unit_tests)
endif()

# korvanta_fuzz_targets builds every libFuzzer target (scripts/fuzz runs them).
if(KORVANTA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KORVANTA_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++-14)")
  endif()
  add_custom_target(korvanta_fuzz_targets)
endif()

# Every target of ours: the warnings as errors, the repository root as include root. With
# KORVANTA_UNITY (the clang trees of CI) its sources are compiled 8 to a translation unit, so
# that the headers they share are parsed once per batch: a name local to one .cpp (an anonymous
# namespace, a static) must then not collide with one of another .cpp of the same target. The
# unity files include the sources, which clang-tidy's bugprone-suspicious-include accepts only
# with the comment before each line.
function(korvanta_target_defaults target)
  target_compile_options(${target} PRIVATE ${KORVANTA_WARNINGS})
  if(KORVANTA_UNITY)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      # GCC takes a .cpp included by a unity file for a header, and a class of it with a member
      # of an anonymous-namespace type for one that other files could see; per file it is not.
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8
      UNITY_BUILD_CODE_BEFORE_INCLUDE "// NOLINTNEXTLINE(bugprone-suspicious-include)")
    # clang-tidy reads the .clang-tidy nearest to the file it checks, here the unity file in the
    # build tree: each .clang-tidy of the folders above the target's goes to the same place there.
    set(_dir ${CMAKE_CURRENT_SOURCE_DIR})
    while(NOT _dir STREQUAL PROJECT_SOURCE_DIR AND _dir MATCHES "^${PROJECT_SOURCE_DIR}/")
      if(EXISTS ${_dir}/.clang-tidy)
        file(RELATIVE_PATH _rel ${PROJECT_SOURCE_DIR} ${_dir})
        configure_file(${_dir}/.clang-tidy ${PROJECT_BINARY_DIR}/${_rel}/.clang-tidy COPYONLY)
      endif()
      get_filename_component(_dir ${_dir} DIRECTORY)
    endwhile()
  endif()
endfunction()

# A test executable of ours. In the optimised build with debug information its own code (not the
# libraries it tests, which keep the build's flags) is compiled at -O1 with line tables only: the
# test files' long tables of cases take half the time to build, their failures still name file
# and line, and the code under test is the code that ships.
function(korvanta_test_defaults target)
  korvanta_target_defaults(${target})
  target_compile_options(${target} PRIVATE "$<$<CONFIG:RelWithDebInfo>:-O1;-g1>")
endfunction()

function(korvanta_library name)
  cmake_parse_arguments(ARG "MEDIA" "" "LIBS;PRIVATE_LIBS;SUBDIRS;TEST_LIBS;THREADS" ${ARGN})
  if(ARG_SUBDIRS)
    set(_globs "")
    foreach(d IN LISTS ARG_SUBDIRS)
      list(APPEND _globs "${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp")
    endforeach()
  else()
    set(_globs "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  endif()
  file(GLOB _all CONFIGURE_DEPENDS ${_globs})
  set(_srcs "")
  set(_tests "")
  set(_fuzz "")
  foreach(f IN LISTS _all)
    if(f MATCHES "_test\\.cpp$")
      list(APPEND _tests ${f})
    elseif(f MATCHES "_fuzz\\.cpp$")
      list(APPEND _fuzz ${f})
    else()
      list(APPEND _srcs ${f})
    endif()
  endforeach()
  add_library(${name} STATIC ${_srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  korvanta_target_defaults(${name})
  if(KORVANTA_FUZZ)
    # libFuzzer's coverage: the libraries' code is what the fuzz targets explore.
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
  set_property(GLOBAL APPEND PROPERTY KORVANTA_LIBRARIES ${name})

  if(KORVANTA_TSAN)
    # Under ThreadSanitizer only the suites named in THREADS run: the test executable holds the
    # test files that define them, and nothing else.
    set(_threaded "")
    if(ARG_THREADS)
      string(JOIN "|" _suites ${ARG_THREADS})
      foreach(f IN LISTS _tests)
        file(STRINGS ${f} _defines REGEX "^(TEST|TEST_F|TEST_P|TYPED_TEST)\\((${_suites}),")
        if(_defines)
          list(APPEND _threaded ${f})
        endif()
      endforeach()
    endif()
    set(_tests ${_threaded})
  endif()

  if(KORVANTA_TESTS AND _tests)
    add_executable(${name}_tests ${_tests})
    target_link_libraries(${name}_tests PRIVATE ${name} korvanta_testing ${ARG_TEST_LIBS}
                          GTest::gtest GTest::gmock GTest::gtest_main)
    korvanta_test_defaults(${name}_tests)
    set(_props LABELS unit)
    if(ARG_MEDIA)
      list(APPEND _props FIXTURES_REQUIRED korvanta_media)
    endif()
    gtest_discover_tests(${name}_tests PROPERTIES ${_props} DISCOVERY_TIMEOUT 120
                         WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    add_dependencies(korvanta_unit_tests ${name}_tests)
    if(ARG_THREADS)
      set_property(GLOBAL APPEND PROPERTY KORVANTA_THREADED_SUITES ${ARG_THREADS})
      add_dependencies(korvanta_threaded_tests ${name}_tests)
    endif()
  endif()

  foreach(f IN LISTS _fuzz)
    get_filename_component(_base ${f} NAME_WE)
    string(REGEX REPLACE "_fuzz$" "" _base ${_base})
    if(KORVANTA_FUZZ)
      korvanta_fuzzer(${_base} ${f} ${name})
    elseif(KORVANTA_TESTS)
      korvanta_fuzz_replay(${_base} ${f} ${name})
    endif()
  endforeach()
endfunction()

# Embeds FILE (relative to the calling folder) into TARGET; the generated source is remade when
# the file changes. Declare the function in a header of the library.
function(korvanta_embed target namespace symbol file)
  set(_in ${CMAKE_CURRENT_SOURCE_DIR}/${file})
  set(_out ${CMAKE_CURRENT_BINARY_DIR}/embedded/${symbol}.cpp)
  add_custom_command(
    OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${_in} -DOUTPUT=${_out} -DNAMESPACE=${namespace}
            -DSYMBOL=${symbol} -P ${PROJECT_SOURCE_DIR}/cmake/embed.cmake
    DEPENDS ${_in} ${PROJECT_SOURCE_DIR}/cmake/embed.cmake
    COMMENT "Embedding ${file}"
    VERBATIM)
  target_sources(${target} PRIVATE ${_out})
  # Every embedded file defines the same names (kBytes): each is a translation unit of its own.
  set_source_files_properties(${_out} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# The ctest that runs the program `target` over the seeds and every crash input kept in
# tests/fuzz/<name>/, so that a fixed crash stays fixed; a unit test, so korvanta_unit_tests
# builds the program.
function(korvanta_fuzz_replay_test name target)
  set(_dir ${PROJECT_SOURCE_DIR}/tests/fuzz/${name})
  add_test(NAME fuzz_replay_${name}
           COMMAND sh -c "files=$(find '${_dir}' -type f); [ -z \"$files\" ] || exec $0 $files"
                   $<TARGET_FILE:${target}>)
  set_tests_properties(fuzz_replay_${name} PROPERTIES LABELS "unit;fuzz")
  if(TARGET korvanta_unit_tests)
    add_dependencies(korvanta_unit_tests ${target})
  endif()
endfunction()

# A libFuzzer target, run for a bounded time in CI (scripts/fuzz); ctest replays its kept inputs.
function(korvanta_fuzzer name source)
  add_executable(fuzz_${name} ${source})
  target_link_libraries(fuzz_${name} PRIVATE ${ARGN})
  target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer-no-link)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  korvanta_target_defaults(fuzz_${name})
  set_property(GLOBAL APPEND PROPERTY KORVANTA_FUZZERS fuzz_${name})
  add_dependencies(korvanta_fuzz_targets fuzz_${name})
  if(EXISTS ${PROJECT_SOURCE_DIR}/tests/fuzz/${name})
    korvanta_fuzz_replay_test(${name} fuzz_${name})
  endif()
endfunction()

# Without libFuzzer (the g++ tree): the target's entry point with a driver that replays the kept
# inputs once each (tests/support/fuzz_replay.cpp), for the same ctest.
function(korvanta_fuzz_replay name source)
  if(NOT EXISTS ${PROJECT_SOURCE_DIR}/tests/fuzz/${name})
    return()
  endif()
  add_executable(replay_${name} ${source} ${PROJECT_SOURCE_DIR}/tests/support/fuzz_replay.cpp)
  target_link_libraries(replay_${name} PRIVATE ${ARGN})
  korvanta_target_defaults(replay_${name})
  korvanta_fuzz_replay_test(${name} replay_${name})
endfunction()
