# Install rules of libvekra: the library, its headers, a CMake package
# (find_package(vekra) gives vekra::vekra) and vekra.pc for pkg-config.
include(CMakePackageConfigHelpers)

install(TARGETS vekra EXPORT vekraTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# Every public header in rng/include.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/rng/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.h" PATTERN "*.hpp")

set(VEKRA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vekra)
install(EXPORT vekraTargets NAMESPACE vekra:: DESTINATION ${VEKRA_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/vekraConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/vekraConfig.cmake INSTALL_DESTINATION ${VEKRA_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vekraConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/vekraConfig.cmake ${PROJECT_BINARY_DIR}/vekraConfigVersion.cmake
        DESTINATION ${VEKRA_CMAKE_DIR})

# pkg-config paths: relative install dirs hang off ${prefix}, which is found
# from the .pc file's own place so that `cmake --install --prefix` anywhere
# gives correct paths; absolute dirs are taken as they are.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(VEKRA_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH up "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
  string(REGEX REPLACE "/$" "" up "${up}")
  set(VEKRA_PC_PREFIX "\${pcfiledir}/${up}")
endif()
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
    set(VEKRA_PC_${kind} "${CMAKE_INSTALL_${kind}}")
  else()
    set(VEKRA_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
  endif()
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/vekra.pc.in ${PROJECT_BINARY_DIR}/vekra.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vekra.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
