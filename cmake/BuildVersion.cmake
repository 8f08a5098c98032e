# The four-part version of the build: the project version and a build number. The build number
# is PARCELWICK_BUILD_NUMBER when set; left empty, it is the commit count of the git checkout,
# or 0 where there is no git. The header generated/ParcelwickVersion.h carries all four parts.
set(PARCELWICK_BUILD_NUMBER "" CACHE STRING
    "Build number, the fourth part of the version (empty: the commit count of the git checkout, 0 without git)")

if(PARCELWICK_BUILD_NUMBER STREQUAL "")
  set(PARCELWICK_BUILD 0)
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-list --count HEAD
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    RESULT_VARIABLE git_result OUTPUT_VARIABLE git_count ERROR_QUIET
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(git_result EQUAL 0 AND git_count MATCHES "^[0-9]+$")
      set(PARCELWICK_BUILD ${git_count})
      # Configure again when a commit moves HEAD, so the number follows the checkout.
      execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --absolute-git-dir
                      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                      RESULT_VARIABLE git_result OUTPUT_VARIABLE git_dir ERROR_QUIET
                      OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(git_result EQUAL 0 AND EXISTS "${git_dir}/logs/HEAD")
        set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${git_dir}/logs/HEAD")
      endif()
    endif()
  endif()
elseif(PARCELWICK_BUILD_NUMBER MATCHES "^[0-9]+$")
  set(PARCELWICK_BUILD ${PARCELWICK_BUILD_NUMBER})
else()
  message(FATAL_ERROR "PARCELWICK_BUILD_NUMBER is '${PARCELWICK_BUILD_NUMBER}': it must be a whole number, "
                      "or empty for the commit count of the git checkout.")
endif()

set(PARCELWICK_VERSION_FULL "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.${PARCELWICK_BUILD}")
message(STATUS "Parcelwick build version: ${PARCELWICK_VERSION_FULL}")

configure_file(${CMAKE_CURRENT_LIST_DIR}/ParcelwickVersion.h.in ${PROJECT_BINARY_DIR}/generated/ParcelwickVersion.h @ONLY)
add_library(parcelwick_build_version INTERFACE)
target_include_directories(parcelwick_build_version INTERFACE ${PROJECT_BINARY_DIR}/generated)
