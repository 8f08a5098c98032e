# The Debian packages, made by CPack's DEB generator from the install rules:
#   parcelwick      everything installed without a component (component parcelwick)
#   parcelwick-mta  the sendmail, mailq and newaliases names (component mta), in place of the
#                   machine's mail server
# cmake --preset package -G Ninja && cmake --build --preset package  ->  build/package/*.deb
set(PARCELWICK_PACKAGE_MAINTAINER "Parcelwick maintainers <parcelwick@example.org>" CACHE STRING
    "The Maintainer field of the Debian packages")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME parcelwick)
set(CPACK_PACKAGE_VENDOR "Parcelwick")
set(CPACK_PACKAGE_VERSION ${PARCELWICK_VERSION_FULL})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL parcelwick mta)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${PARCELWICK_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_PARCELWICK_PACKAGE_NAME parcelwick)
set(CPACK_DEBIAN_PARCELWICK_PACKAGE_SHLIBDEPS ON)
# Beside what dpkg-shlibdeps finds: Qt's SQLite driver (a plug-in, loaded by name) and the bus.
set(CPACK_DEBIAN_PARCELWICK_PACKAGE_DEPENDS "libqt6sql6-sqlite, dbus")
set(CPACK_DEBIAN_PARCELWICK_PACKAGE_RECOMMENDS "default-dbus-session-bus | dbus-session-bus")
set(CPACK_DEBIAN_PARCELWICK_PACKAGE_SUGGESTS "parcelwick-mta")
# Each package's description starts with its own synopsis: CPackDeb puts the project's summary
# before it unless the summary is CPack's default text, so the default it is.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_DEBIAN_PARCELWICK_DESCRIPTION "local message-dispatch server for e-mail and SMS
Parcelwick takes e-mail and SMS messages that other programs hand it over
D-Bus, keeps them in a queue that survives restarts and crashes, and sends them
through an SMTP server or an HTTP SMS gateway, with retries, back-off and a log
of every attempt. It runs as a tray application, headless as a user service,
or as one instance for the whole machine on the system bus.
.
This package holds the server (parcelwick), the command-line clients
parcelwick-send and parcelwick-sendmail, and parcelwick-enroller.
parcelwick-mta makes parcelwick-sendmail the machine's sendmail.")
set(CPACK_DEBIAN_PARCELWICK_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_LIST_DIR}/debian/postinst ${CMAKE_CURRENT_LIST_DIR}/debian/prerm
    ${CMAKE_CURRENT_LIST_DIR}/debian/postrm)

set(CPACK_DEBIAN_MTA_PACKAGE_NAME parcelwick-mta)
set(CPACK_DEBIAN_MTA_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_MTA_PACKAGE_DEPENDS "parcelwick (= ${PARCELWICK_VERSION_FULL})")
set(CPACK_DEBIAN_MTA_PACKAGE_PROVIDES mail-transport-agent)
set(CPACK_DEBIAN_MTA_PACKAGE_CONFLICTS mail-transport-agent)
set(CPACK_DEBIAN_MTA_PACKAGE_REPLACES mail-transport-agent)
set(CPACK_DEBIAN_MTA_DESCRIPTION "Parcelwick as the machine's sendmail
Makes parcelwick-sendmail the machine's mail transport agent:
/usr/sbin/sendmail, /usr/lib/sendmail, mailq and newaliases lead to it, so
cron, mail programs and daemons hand their mail to Parcelwick, which sends it
through the configured SMTP server. It takes the place of the mail server
package the machine had.")

# Every package carries its copyright file and a changelog in /usr/share/doc/<package>.
set(date "")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%cD WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  RESULT_VARIABLE git_result OUTPUT_VARIABLE date ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT git_result EQUAL 0)
    set(date "")
  endif()
endif()
if(date STREQUAL "")
  string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
endif()
set(VERSION ${PARCELWICK_VERSION_FULL})
set(MAINTAINER ${PARCELWICK_PACKAGE_MAINTAINER})
set(DATE ${date})
foreach(component IN ITEMS parcelwick mta)
  string(TOUPPER ${component} upper)
  set(PACKAGE ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  set(docs ${PROJECT_BINARY_DIR}/packaging/doc/${PACKAGE})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${docs}/changelog @ONLY)
  execute_process(COMMAND gzip -9 -n -f ${docs}/changelog RESULT_VARIABLE gzip_result)
  if(NOT gzip_result EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${docs}/changelog")
  endif()
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${docs}/changelog.gz
          DESTINATION share/doc/${PACKAGE} COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

include(CPack)
