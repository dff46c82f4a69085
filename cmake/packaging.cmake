# How the application is laid out when installed, and the update package.
#
# `cmake --install` lays out a self-contained tree: bin/tolvin-desktop (installed by src/),
# share/applications/<identifier>.desktop and the hicolor icons. `cpack -G TGZ` packs that tree,
# without a top-level directory (bin/ and share/ at the root of the archive): this tarball is the
# update package, signed by scripts/release.sh. The updater unpacks it in place of the running
# program's tree, the parent of the bin/ that holds it, so the tree must hold nothing else.

file(READ ${CMAKE_SOURCE_DIR}/config/app.json _tolvin_app_json)
string(JSON TOLVIN_PRODUCT_NAME GET "${_tolvin_app_json}" productName)
string(JSON TOLVIN_DESCRIPTION GET "${_tolvin_app_json}" package description)
string(JSON TOLVIN_PACKAGE_VERSION GET "${_tolvin_app_json}" version)

configure_file(${CMAKE_SOURCE_DIR}/packaging/tolvin-desktop.desktop.in
               ${CMAKE_BINARY_DIR}/packaging/${TOLVIN_IDENTIFIER}.desktop @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/${TOLVIN_IDENTIFIER}.desktop DESTINATION share/applications)

# icon file -> hicolor size
foreach(_tolvin_icon "32x32.png:32x32" "128x128.png:128x128" "128x128@2x.png:256x256")
  string(REPLACE ":" ";" _tolvin_icon "${_tolvin_icon}")
  list(GET _tolvin_icon 0 _tolvin_icon_file)
  list(GET _tolvin_icon 1 _tolvin_icon_size)
  if(EXISTS ${CMAKE_SOURCE_DIR}/icons/${_tolvin_icon_file})
    install(FILES ${CMAKE_SOURCE_DIR}/icons/${_tolvin_icon_file}
            DESTINATION share/icons/hicolor/${_tolvin_icon_size}/apps RENAME tolvin-desktop.png)
  endif()
endforeach()

set(CPACK_GENERATOR TGZ)
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_PACKAGE_NAME tolvin-desktop)
set(CPACK_PACKAGE_VENDOR "Veltrax")
set(CPACK_PACKAGE_VERSION ${TOLVIN_PACKAGE_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${TOLVIN_DESCRIPTION}")
set(CPACK_PACKAGE_FILE_NAME tolvin-desktop-${TOLVIN_PACKAGE_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_STRIP_FILES ON)
include(CPack)
