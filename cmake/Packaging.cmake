# Installation in Debian's layout and the .deb made from it:
#   cmake --build build --target package     -> build/brivane_<version>_<arch>.deb
# The build tree keeps the programs' own names (Brivane, BrivanePrint,
# Update); installed, the commands on the PATH are lower case.
include(GNUInstallDirs)

find_program(RSVG_CONVERT rsvg-convert REQUIRED)
find_program(HELP2MAN help2man REQUIRED)
find_program(GZIP gzip REQUIRED)

set(BRIVANE_MAINTAINER "Brivane developers <dev@brivane.cn>")
set(BRIVANE_HOMEPAGE "https://www.brivane.cn/")
# The date of this version's release, for the changelog and AppStream.
set(BRIVANE_RELEASE_DATE "2027-01-03")
set(BRIVANE_RELEASE_RFC2822 "Sun, 03 Jan 2027 08:00:00 +0800")

set(PKG_BUILD ${CMAKE_BINARY_DIR}/packaging)
set(DESKTOP_SRC ${CMAKE_SOURCE_DIR}/resources/desktop)
set(DEBIAN_SRC ${CMAKE_SOURCE_DIR}/resources/debian)

# Icons into the build tree's share/icons, where the programs of the build
# tree find them as an installed program finds /usr/share/icons.
set(ICON_SIZES 16 22 24 32 48 64 128 256)
set(ICON_ROOT ${CMAKE_BINARY_DIR}/share/icons/hicolor)
set(ICON_FILES)
foreach(size IN LISTS ICON_SIZES)
  set(png ${ICON_ROOT}/${size}x${size}/apps/brivane.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ICON_ROOT}/${size}x${size}/apps
    COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${DESKTOP_SRC}/brivane.svg
    DEPENDS ${DESKTOP_SRC}/brivane.svg
    COMMENT "Rendering the ${size} px icon" VERBATIM)
  list(APPEND ICON_FILES ${png})
endforeach()
set(ICON_SVG ${ICON_ROOT}/scalable/apps/brivane.svg)
add_custom_command(OUTPUT ${ICON_SVG}
  COMMAND ${CMAKE_COMMAND} -E copy ${DESKTOP_SRC}/brivane.svg ${ICON_SVG}
  DEPENDS ${DESKTOP_SRC}/brivane.svg VERBATIM)
add_custom_target(icons ALL DEPENDS ${ICON_FILES} ${ICON_SVG})

# Man pages from the commands' own --help and --version, under the names
# they are installed as.
set(MAN_FILES)
function(brivane_manpage command target description)
  set(link ${PKG_BUILD}/man-bin/${command})
  set(page ${PKG_BUILD}/man/${command}.1)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PKG_BUILD}/man-bin ${PKG_BUILD}/man
    COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE:${target}> ${link}
    COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 SOURCE_DATE_EPOCH=1799020800
            ${HELP2MAN} --no-info --no-discard-stderr --section=1 --name=${description} --output=${page} ${link}
    COMMAND ${GZIP} -9nf ${page}
    DEPENDS ${target}
    COMMENT "Writing the man page of ${command}" VERBATIM)
  set(MAN_FILES ${MAN_FILES} ${page}.gz PARENT_SCOPE)
endfunction()
brivane_manpage(brivane Brivane "address book and waybill printing for online sellers")
brivane_manpage(brivane-print BrivanePrint "print waybills into a PDF file without a window")
brivane_manpage(brivane-update Update "check for and install a new release of Brivane")

configure_file(${DEBIAN_SRC}/changelog.in ${PKG_BUILD}/changelog @ONLY)
add_custom_command(OUTPUT ${PKG_BUILD}/changelog.gz
  COMMAND ${GZIP} -9nc ${PKG_BUILD}/changelog > ${PKG_BUILD}/changelog.gz
  DEPENDS ${PKG_BUILD}/changelog VERBATIM)
set(BRIVANE_VERSION ${PROJECT_VERSION})
configure_file(${DESKTOP_SRC}/${BRIVANE_DESKTOP_ID}.metainfo.xml ${PKG_BUILD}/${BRIVANE_DESKTOP_ID}.metainfo.xml @ONLY)
add_custom_target(package_files ALL DEPENDS ${MAN_FILES} ${PKG_BUILD}/changelog.gz)

# The installation's settings: what the build tree's Brivane.conf holds,
# without the build's database password (the embedded engine checks none;
# a shop's server seat gets its own from the server's set-up).
set(BRIVANE_DB_PASSWORD_SAVED "${BRIVANE_DB_PASSWORD}")
set(BRIVANE_DB_PASSWORD "")
configure_file(${CMAKE_SOURCE_DIR}/resources/Brivane.conf.in ${PKG_BUILD}/Brivane.conf @ONLY)
set(BRIVANE_DB_PASSWORD "${BRIVANE_DB_PASSWORD_SAVED}")

# brivane-update: the updater's script modes on the PATH.
file(MAKE_DIRECTORY ${PKG_BUILD}/links)
file(CREATE_LINK ../lib/brivane/Update ${PKG_BUILD}/links/brivane-update SYMBOLIC)

# install(TARGETS) so that the package's programs are stripped; renamed
# to their commands right after.
install(TARGETS Brivane BrivanePrint RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(CODE "
  set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  file(RENAME \"\${bin}/Brivane\" \"\${bin}/brivane\")
  file(RENAME \"\${bin}/BrivanePrint\" \"\${bin}/brivane-print\")
")
install(TARGETS Update RUNTIME DESTINATION lib/brivane)
install(FILES ${PKG_BUILD}/links/brivane-update DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_BINARY_DIR}/UserData.fdb DESTINATION ${CMAKE_INSTALL_DATADIR}/brivane)
# /etc whatever the prefix: the programs look for it there (see
# util/InstallLayout.h); a conffile, so an upgrade keeps the shop's edits.
install(FILES ${PKG_BUILD}/Brivane.conf DESTINATION /etc/brivane)
install(FILES ${DESKTOP_SRC}/${BRIVANE_DESKTOP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PKG_BUILD}/${BRIVANE_DESKTOP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size IN LISTS ICON_SIZES)
  install(FILES ${ICON_ROOT}/${size}x${size}/apps/brivane.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${ICON_SVG} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${MAN_FILES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${DEBIAN_SRC}/copyright ${PKG_BUILD}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/brivane)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brivane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Brivane")
set(CPACK_PACKAGE_CONTACT "${BRIVANE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${BRIVANE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${BRIVANE_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What is loaded at run time that no linker sees: the embedded database
# engine (which brings its ICU), Qt's Chinese texts, a Chinese font, and a
# face with Arial's metrics (templates made on Windows, and the built-in
# ones, place digits and postcode boxes for them; without one Arial falls
# back to the wider DejaVu Sans and long numbers are cut).
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "firebird3.0-server-core, qt6-translations-l10n, fonts-wqy-zenhei | fonts-noto-cjk, fonts-liberation2 | fonts-liberation | fonts-urw-base35")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, cups-client")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${DEBIAN_SRC}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "address book and waybill printing for online sellers")
file(READ ${DEBIAN_SRC}/description BRIVANE_DESCRIPTION)
string(STRIP "${BRIVANE_DESCRIPTION}" BRIVANE_DESCRIPTION)
# CPack puts the summary before it as the synopsis.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${BRIVANE_DESCRIPTION}")
include(CPack)
