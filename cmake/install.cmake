# The C++ package, installed by `cmake --install <build> --prefix P`:
#   include/velmora/<folder>/*.h   the public headers of the core's libraries,
#                                  under the folder names the sources include
#                                  them by ("pipeline/methods.h")
#   include/velmora/version.h      the version header
#   lib/libvelmora_*.a             the libraries (static, position independent)
#   lib/cmake/Velmora/             VelmoraConfig.cmake, VelmoraConfigVersion.cmake
#                                  and the Velmora:: targets
#   lib/pkgconfig/velmora.pc       the same for pkg-config
# All of it is the install component "dev" (the Debian package velmora-dev);
# the rest of the project's rules are the component "program" (velmora).
# Only the standard-library-only core goes in; the programs (velmora,
# velmora-batch, velmora-synth) have their own rules in their folders.
# Consumers put both include/velmora and include on their path (the targets
# and velmora.pc do), so "pipeline/methods.h" and <velmora/pipeline/methods.h>
# both name the same header.
include(CMakePackageConfigHelpers)

# The libraries, in link order (a library before those it uses), each as
# Velmora::<name> without the velmora_ prefix.
set(velmora_package_libraries
  velmora_evaluation
  velmora_synth
  velmora_pupillometry
  velmora_pipeline
  velmora_ellipse
  velmora_detection
  velmora_refinement
  velmora_platform
)

# Velmora::core: what a program needs to read a picture and run every method
# of the table (the picture layer, both methods and the table), and the
# version header.
add_library(velmora_core INTERFACE)
target_link_libraries(velmora_core INTERFACE velmora_pipeline velmora_platform velmora_version)

foreach(library IN LISTS velmora_package_libraries ITEMS velmora_core velmora_version)
  string(REPLACE "velmora_" "" name ${library})
  set_target_properties(${library} PROPERTIES EXPORT_NAME ${name})
  # The same names inside this build, for a project that adds Velmora as a
  # subdirectory.
  add_library(Velmora::${name} ALIAS ${library})
endforeach()
# A consumer may link them into a shared library or a position independent
# executable (Debian's default).
set_target_properties(${velmora_package_libraries} PROPERTIES POSITION_INDEPENDENT_CODE ON)

set(velmora_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Velmora)
install(TARGETS ${velmora_package_libraries} velmora_core
  EXPORT VelmoraTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/velmora COMPONENT dev
  # The file sets give the include folders to consumers on CMake 3.23 and
  # later; this gives them to older ones as well.
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/velmora)
install(TARGETS velmora_version
  EXPORT VelmoraTargets
  FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT VelmoraTargets NAMESPACE Velmora:: DESTINATION ${velmora_cmake_dir} COMPONENT dev)

configure_package_config_file(cmake/VelmoraConfig.cmake.in ${PROJECT_BINARY_DIR}/package/VelmoraConfig.cmake
  INSTALL_DESTINATION ${velmora_cmake_dir})
# 0.x: a new minor version may change the interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/VelmoraConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/VelmoraConfig.cmake
              ${PROJECT_BINARY_DIR}/package/VelmoraConfigVersion.cmake
        DESTINATION ${velmora_cmake_dir} COMPONENT dev)

# velmora.pc finds the prefix from where it lies (${pcfiledir}), so that it
# stays right under `cmake --install --prefix` and in a package's root.
set(velmora_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(VELMORA_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(VELMORA_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  file(RELATIVE_PATH velmora_pc_up /root/${velmora_pc_dir} /root)
  string(REGEX REPLACE "/$" "" velmora_pc_up "${velmora_pc_up}")
  set(VELMORA_PC_PREFIX "\${pcfiledir}/${velmora_pc_up}")
  set(VELMORA_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(VELMORA_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(VELMORA_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
# The definitions the headers depend on (the row kernels' AVX2 switch), as the
# targets carry them.
get_target_property(velmora_pc_definitions velmora_platform INTERFACE_COMPILE_DEFINITIONS)
set(VELMORA_PC_CFLAGS "-std=c++20")
if(velmora_pc_definitions)
  foreach(definition IN LISTS velmora_pc_definitions)
    string(APPEND VELMORA_PC_CFLAGS " -D${definition}")
  endforeach()
endif()
list(TRANSFORM velmora_package_libraries PREPEND "-l" OUTPUT_VARIABLE velmora_pc_libs)
list(JOIN velmora_pc_libs " " VELMORA_PC_LIBS)
configure_file(cmake/velmora.pc.in ${PROJECT_BINARY_DIR}/package/velmora.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/velmora.pc DESTINATION ${velmora_pc_dir} COMPONENT dev)
