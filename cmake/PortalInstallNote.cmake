# After `cmake --install`: a note when the prefix is one the portal frontend
# does not read. xdg-desktop-portal up to 1.20.0 loads backends from its own
# /usr/share/xdg-desktop-portal/portals alone (or $XDG_DESKTOP_PORTAL_DIR), and
# the session bus activates services from $XDG_DATA_DIRS, /usr/local/share and
# /usr/share by default. The README's portal section says what to set.
install(CODE [[
  set(portal_datadir "${CMAKE_INSTALL_PREFIX}/share")
  if(NOT portal_datadir STREQUAL "/usr/share" AND NOT portal_datadir STREQUAL "/usr/share/")
    set(note "Postern's Email portal backend went to ${portal_datadir}/xdg-desktop-portal/portals, which xdg-desktop-portal does not read by itself (it reads /usr/share/xdg-desktop-portal/portals):")
    string(APPEND note "\n  - 1.16 (Debian 12): set XDG_DESKTOP_PORTAL_DIR for the frontend to a folder holding postern.portal and the desktop's own .portal files")
    string(APPEND note "\n  - 1.18, 1.19: the same folder, with portals.conf in it too (the frontend then reads its configuration there)")
    string(APPEND note "\n  - 1.20.1 and later: ${portal_datadir} in the frontend's XDG_DATA_DIRS, portals.conf in ~/.config/xdg-desktop-portal")
    if(NOT portal_datadir STREQUAL "/usr/local/share")
      string(APPEND note "\n  The session bus finds ${portal_datadir}/dbus-1/services only when ${portal_datadir} is in its XDG_DATA_DIRS (or link the .service file into ~/.local/share/dbus-1/services).")
    endif()
    string(APPEND note "\n  See the README, \"Mail from sandboxed applications\".")
    message(NOTICE "Note: ${note}")
  endif()
]] COMPONENT programs)
