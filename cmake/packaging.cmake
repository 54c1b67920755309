# What ships, for the Windows build: the driver kit, as a folder and as a ZIP,
# one layout for both (the install rules of the targets and these):
#   QVXPDAB.DLL, QVXHOLD.DLL, qvx-setup.exe, qvx-print.exe, qvx-status-monitor.exe
#   qvxprinter.inf                  the INF template of a printer-driver package
#   include/qvx/*.h                 the contract headers
#   samples/data_module/            the sample data module's source
#   docs/installing.md, docs/integrating.md
# The ZIP: cpack --config build/windows/CPackConfig.cmake; the folder:
# cmake --install build/windows --strip --prefix FOLDER. ./dev package makes both.
if(WIN32)
  # DriverVer's date: the day of the configure (SOURCE_DATE_EPOCH, when set).
  string(TIMESTAMP QVX_DRIVER_DATE "%m/%d/%Y" UTC)
  configure_file(${PROJECT_SOURCE_DIR}/kit/qvxprinter.inf.in ${CMAKE_BINARY_DIR}/kit/qvxprinter.inf @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${CMAKE_BINARY_DIR}/kit/qvxprinter.inf DESTINATION .)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/qvx DESTINATION include FILES_MATCHING PATTERN "*.h")
  install(FILES ${PROJECT_SOURCE_DIR}/samples/data_module/qvxhold.c ${PROJECT_SOURCE_DIR}/samples/data_module/qvxhold.def
          DESTINATION samples/data_module)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/installing.md ${PROJECT_SOURCE_DIR}/docs/integrating.md DESTINATION docs)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME QVXPDAB)
  set(CPACK_PACKAGE_VENDOR "QVX")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "QVXPDAB print processor for the Windows print spooler: the driver kit")
  set(CPACK_PACKAGE_FILE_NAME "QVXPDAB-${PROJECT_VERSION}-win64")
  set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_STRIP_FILES ON)
  include(CPack)
endif()
