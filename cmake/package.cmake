# The Debian packages of what `cmake --install` installs (`cpack -G DEB` in a
# build folder), under /usr:
#   velmora_<version>_<arch>.deb      the programs (component "program"): the
#                                     window with its desktop entry and icon,
#                                     velmora-batch, velmora-synth, velmora-dask
#                                     and the Python module, their manual pages
#   velmora-dev_<version>_<arch>.deb  the C++ package (component "dev"): the
#                                     core's headers and static libraries,
#                                     VelmoraConfig.cmake and velmora.pc
# Their dependencies on shared libraries are found by dpkg-shlibdeps. Configure
# the build folder with -DCMAKE_INSTALL_PREFIX=/usr: the folders under the
# prefix follow it (lib/x86_64-linux-gnu, and lib/python3/dist-packages for
# the module, where Debian's python3 looks). Changing the prefix of a built
# folder re-links nothing (scripts/deb_check.sh does so).

# The manual pages, from each program's --help at build time (help2man).
# Without help2man the programs go without them, and so do the sanitizer and
# fuzz builds (not for packing: their programs may end with a leak report).
find_program(VELMORA_HELP2MAN help2man)
set(velmora_man_pages)
macro(velmora_man_page program directory description)
  set(page ${PROJECT_BINARY_DIR}/man/${program}.1.gz)
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -DHELP2MAN=${VELMORA_HELP2MAN} -DPROGRAM=${program}
            -DPROGRAM_DIR=${directory} "-DDESCRIPTION=${description}" -DOUTPUT=${page}
            -P ${PROJECT_SOURCE_DIR}/cmake/manpage.cmake
    DEPENDS ${ARGN} ${PROJECT_SOURCE_DIR}/cmake/manpage.cmake
    COMMENT "Manual page of ${program}"
    VERBATIM)
  list(APPEND velmora_man_pages ${page})
endmacro()
if(VELMORA_HELP2MAN AND NOT (VELMORA_SANITIZE OR VELMORA_SANITIZE_THREAD OR VELMORA_FUZZ))
  if(TARGET velmora)
    velmora_man_page(velmora $<TARGET_FILE_DIR:velmora>
      "find and measure the pupil of an eye, step by step in a window" velmora)
  endif()
  if(TARGET velmora-batch)
    velmora_man_page(velmora-batch $<TARGET_FILE_DIR:velmora-batch>
      "find the pupil in pictures and videos, one record per picture or frame" velmora-batch)
  endif()
  velmora_man_page(velmora-synth $<TARGET_FILE_DIR:velmora-synth>
    "write labelled synthetic eye pictures" velmora-synth)
  if(velmora_python)
    # The build tree's velmora-dask, which finds the build tree's module.
    velmora_man_page(velmora-dask ${PROJECT_BINARY_DIR}
      "run velmora-batch's analysis on a Dask cluster" ${PROJECT_BINARY_DIR}/velmora-dask _velmora)
  endif()
  add_custom_target(velmora_man_pages ALL DEPENDS ${velmora_man_pages})
  install(FILES ${velmora_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
elseif(NOT VELMORA_HELP2MAN)
  message(STATUS "help2man not found: no manual pages")
endif()

# The window's desktop entry (it opens the pictures and videos it reads) and
# its icon in the hicolor theme.
if(TARGET velmora)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/velmora.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/velmora.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()

set(VELMORA_PACKAGE_MAINTAINER "Velmora developers <velmora-developers@example.org>" CACHE STRING
    "The Maintainer field of the Debian packages")

# Each package's copyright and changelog.gz (the name a native package's
# changelog has) in /usr/share/doc/<package>.
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/packaging/changelog.gz
  COMMAND gzip -9n -c ${PROJECT_BINARY_DIR}/packaging/changelog > ${PROJECT_BINARY_DIR}/packaging/changelog.gz
  DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog
  COMMENT "Debian changelog")
add_custom_target(velmora_debian_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
set(velmora_components program dev)
set(velmora_packages velmora velmora-dev)
foreach(component package IN ZIP_LISTS velmora_components velmora_packages)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${PROJECT_BINARY_DIR}/packaging/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()

set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Each package's description begins with its own synopsis line (a summary
# for all of them would come first in each).
set(CPACK_PACKAGE_CONTACT "${VELMORA_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VELMORA_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME velmora)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION "finds and measures the pupil of a human eye
Velmora finds the pupil of a human eye in close-up photographs, infrared
eye-camera frames and videos, and measures it. The window velmora walks
through a two-stage method step by step; velmora-batch runs both methods on
whole data sets without a display, velmora-dask on a Dask cluster, and the
Python module velmora gives the same records to Python programs.
velmora-synth writes labelled synthetic eye pictures.")
if(velmora_python)
  # The module and velmora-dask run on Debian's python3; the cluster side
  # needs Dask's distributed.
  set(CPACK_DEBIAN_PROGRAM_PACKAGE_DEPENDS "python3, python3-numpy")
  set(CPACK_DEBIAN_PROGRAM_PACKAGE_RECOMMENDS "python3-distributed")
endif()

set(CPACK_DEBIAN_DEV_PACKAGE_NAME velmora-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_DESCRIPTION "pupil detection core of Velmora for C++ programs
The standard-library-only core of Velmora as static libraries and headers,
with a CMake package (find_package(Velmora): Velmora::core,
Velmora::evaluation, ...) and a pkg-config file (velmora.pc): reading a
picture, both pupil-finding methods and their records.")
include(CPack)
