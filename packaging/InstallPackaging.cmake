# Runs at install time, when the prefix is final (cmake --install --prefix may change it), and
# writes the desktop entries and the units with the installed executables' absolute paths.
set(bindir "${CMAKE_INSTALL_PREFIX}/bin")
if(bindir MATCHES "[^A-Za-z0-9_@+=:,./ -]")
  message(FATAL_ERROR "The packaging files cannot name executables under \"${bindir}\": "
                      "use an install prefix without quotes, backslashes, \"$\", \"%\" or other special characters")
endif()
set(quote "")
if(bindir MATCHES " ")
  set(quote "\"")
endif()
set(PARCELWICK_EXEC "${quote}${bindir}/parcelwick${quote}")
set(ENROLLER_EXEC "${quote}${bindir}/parcelwick-enroller${quote}")

set(out "${PARCELWICK_PACKAGING_BINARY_DIR}/install")
configure_file("${PARCELWICK_PACKAGING_SOURCE_DIR}/parcelwick.desktop.in" "${out}/parcelwick.desktop" @ONLY)
configure_file("${PARCELWICK_PACKAGING_SOURCE_DIR}/parcelwick-enroller.desktop.in"
               "${out}/parcelwick-enroller.desktop" @ONLY)
configure_file("${PARCELWICK_PACKAGING_SOURCE_DIR}/parcelwick.service.in" "${out}/parcelwick.service" @ONLY)
configure_file("${PARCELWICK_PACKAGING_SOURCE_DIR}/parcelwick-system.service.in" "${out}/parcelwick-system.service"
               @ONLY)

file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications" TYPE FILE
     FILES "${out}/parcelwick.desktop" "${out}/parcelwick-enroller.desktop")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/user" TYPE FILE FILES "${out}/parcelwick.service")

# The machine's instance: its system unit, its user (sysusers.d), who may own and call its name
# on the system bus, and the bus's start of it through systemd. Debian's bus and systemd read
# these under /usr (a package's prefix); with another prefix they are copied to /etc by hand.
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/system" TYPE FILE
     FILES "${out}/parcelwick-system.service")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/sysusers.d" TYPE FILE
     FILES "${PARCELWICK_PACKAGING_SOURCE_DIR}/parcelwick.sysusers.conf" RENAME parcelwick.conf)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/dbus-1/system.d" TYPE FILE
     FILES "${PARCELWICK_PACKAGING_SOURCE_DIR}/Parcelwick.MessageSender.conf")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/dbus-1/system-services" TYPE FILE
     FILES "${PARCELWICK_PACKAGING_SOURCE_DIR}/Parcelwick.MessageSender.system-service"
     RENAME Parcelwick.MessageSender.service)
