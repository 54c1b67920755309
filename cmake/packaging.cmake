# What ships: for the Windows build, a ZIP with the print processor module,
# the installer (qvx-setup), the print client (qvx-print), the status-monitor
# client and the README.
#   cmake --build --preset windows && cpack --config build/windows/CPackConfig.cmake
if(WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME QVXPDAB)
  set(CPACK_PACKAGE_VENDOR "QVX")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "QVXPDAB print processor for the Windows print spooler")
  set(CPACK_PACKAGE_FILE_NAME "QVXPDAB-${PROJECT_VERSION}-win64")
  set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_STRIP_FILES ON)
  include(CPack)
endif()
