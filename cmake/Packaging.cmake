# A Debian package of the installed files: `cpack -G DEB` in a build folder.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME marloway)
set(CPACK_PACKAGE_VENDOR "The Marloway developers")
set(CPACK_PACKAGE_CONTACT "The Marloway developers <marloway@marloway.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keyword research for lens and hub writers")
# Debian shows the long description as it stands, so its lines are broken by
# hand to stay under 80 columns.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Marloway checks whether page names derived from keywords exist on two\n"
    "article sites, asks a link explorer for the inbound links of the pages\n"
    "that exist and a web search for each site's rank.\n"
    "marloway-demo is the same program on an offline replica of those services.")
set(CPACK_PACKAGE_HOMEPAGE_URL "http://www.marloway.example/")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The Debian 12 packages of the libraries the programs link (ldd), and the
# font the window is laid out for. Listed by hand rather than by
# dpkg-shlibdeps so that a build on a machine with other versions still
# yields a package for Debian 12.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libc6 (>= 2.34), libstdc++6 (>= 12), libgcc-s1 (>= 3.0), libqt6core6 (>= 6.2), libqt6gui6 (>= 6.2), libqt6widgets6 (>= 6.2), libxcb1 (>= 1.15), libjpeg62-turbo (>= 1.3.1), libre2-9, libpsl5 (>= 0.21), fonts-dejavu-core")
# The newest public suffix list, without which libpsl's built-in one serves;
# Qt's Wayland platform, without which a session with no X server (or
# XWayland) cannot show the window.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "publicsuffix, qt6-wayland")

include(CPack)
