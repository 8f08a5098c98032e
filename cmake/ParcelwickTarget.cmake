# Compile settings shared by every target of the project.
add_library(parcelwick_options INTERFACE)
target_compile_options(parcelwick_options INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                                    -Wold-style-cast -Wcast-align -Woverloaded-virtual)
target_compile_definitions(parcelwick_options INTERFACE
  QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_URL_CAST_FROM_STRING QT_NO_CAST_FROM_BYTEARRAY
  QT_USE_QSTRINGBUILDER QT_NO_FOREACH QT_NO_KEYWORDS)
# The version is not a definition here: it changes with every commit, and would make every file
# of the project compile again. The few that print it include ParcelwickVersion.h
# (parcelwick_build_version, cmake/BuildVersion.cmake).
if(PARCELWICK_WERROR)
  target_compile_options(parcelwick_options INTERFACE -Werror)
endif()
if(PARCELWICK_SANITIZE)
  target_compile_options(parcelwick_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                                      -fno-sanitize-recover=undefined)
  target_link_options(parcelwick_options INTERFACE -fsanitize=address,undefined)
endif()

if(PARCELWICK_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "PARCELWICK_FUZZ needs clang (libFuzzer): configure with the fuzz preset.")
  endif()
  # Coverage feedback for the fuzzer in every library; the fuzz programs link libFuzzer itself.
  target_compile_options(parcelwick_options INTERFACE -fsanitize=fuzzer-no-link)
endif()

# Makes the calling src/ folder includable as "<folder>/Header.h" by the users of target, and
# nothing else of src/: the folder is exposed as a link in the build tree, so an include that
# crosses a layer without a link fails to build.
function(parcelwick_expose_folder name scope)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(root ${CMAKE_CURRENT_BINARY_DIR}/exposed)
  file(MAKE_DIRECTORY ${root})
  if(NOT EXISTS ${root}/${folder})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${folder} SYMBOLIC)
  endif()
  target_include_directories(${name} ${scope} ${root})
endfunction()

# parcelwick_library(NAME SOURCES...) declares the static library of one src/ folder.
function(parcelwick_library name)
  add_library(${name} STATIC ${ARGN})
  parcelwick_expose_folder(${name} PUBLIC)
  target_link_libraries(${name} PRIVATE parcelwick_options)
endfunction()

# parcelwick_header_library(NAME HEADERS...) declares a src/ folder of headers only.
function(parcelwick_header_library name)
  add_library(${name} INTERFACE ${ARGN})
  parcelwick_expose_folder(${name} INTERFACE)
endfunction()

# What every test runs with: the ENVIRONMENT of each ctest test (tests/ and fuzz/), which the
# programs a test starts inherit. Sanitized, AddressSanitizer also looks for a stack frame used
# after its function returned (a lambda that kept a reference to a local, say: otherwise the
# dead frame still holds the old values and nothing fails), for leaks, and for a string handed to
# a C string function without its terminating NUL.
set(PARCELWICK_TEST_ENVIRONMENT "")
if(PARCELWICK_SANITIZE)
  list(APPEND PARCELWICK_TEST_ENVIRONMENT
       "ASAN_OPTIONS=detect_stack_use_after_return=1:detect_leaks=1:strict_string_checks=1")
endif()

# parcelwick_test_environment(TEST...) gives tests of the calling folder the environment above.
function(parcelwick_test_environment)
  if(PARCELWICK_TEST_ENVIRONMENT)
    set_property(TEST ${ARGN} APPEND PROPERTY ENVIRONMENT ${PARCELWICK_TEST_ENVIRONMENT})
  endif()
endfunction()
