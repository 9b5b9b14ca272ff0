# The Debian package of what `cmake --install` installs (`cpack -G DEB` in a
# build folder): velmora_<version>_<arch>.deb under /usr, its dependencies on
# shared libraries found by dpkg-shlibdeps from the programs and the Python
# module. Configure that build folder with -DCMAKE_INSTALL_PREFIX=/usr: the
# folders under the prefix are chosen for it when it is first configured
# (lib/x86_64-linux-gnu, and lib/python3/dist-packages for the module, where
# Debian's python3 looks), not when the package is made.
set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "finds and measures the pupil of a human eye in pictures and videos")
set(CPACK_PACKAGE_DESCRIPTION
    "Velmora finds the pupil of a human eye in close-up photographs, infrared eye-camera frames and videos, and measures it. The window walks through a two-stage method step by step; velmora-batch runs both methods on whole data sets, headless.")
set(VELMORA_PACKAGE_MAINTAINER "Velmora developers <velmora@localhost>" CACHE STRING
    "The Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VELMORA_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
if(velmora_python)
  # The module and velmora-dask run on Debian's python3; the cluster side
  # needs Dask's distributed.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3, python3-numpy")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3-distributed")
endif()
include(CPack)
