# The field folder that `cmake --install build --prefix DIR` lays out, and its archive
# (`cpack`, run in the build folder): every program side by side, as the tools look for
# "Calibrat.dat", "comports.txt" and `qorvent-qt` beside themselves; an example port map and
# the field-laptop page. A "Calibrat.dat" belongs to one instrument, so none is installed: the
# bundled example goes to examples/, for trying the suite, and cannot pass for the real one.
set(field_programs thinout qorvent-files)
if(QORVENT_WITH_QT)
  list(APPEND field_programs flash calibrator serial fieldsetup qorvent-qt)
  if(UNIX)
    list(APPEND field_programs qorvent-sim)  # it lives on a pseudo-terminal, which UNIX has
  endif()
endif()

# First of all, a folder the programs would mix with the sources in is refused.
file(REAL_PATH "${CMAKE_SOURCE_DIR}" field_source_dir)
file(REAL_PATH "${CMAKE_BINARY_DIR}" field_build_dir)
install(CODE "set(field_source \"${field_source_dir}\")\nset(field_build \"${field_build_dir}\")")
install(SCRIPT field_folder_check.cmake)
install(TARGETS ${field_programs} RUNTIME DESTINATION .)
install(FILES docs/field-laptop.md docs/breakthrough.md docs/breakthrough.png
  docs/breakthrough-fit.png docs/recording.md docs/concentrations.md docs/concentrations.png
  COPYING DESTINATION .)
install(FILES examples/Calibrat.dat examples/flashcar.dat DESTINATION examples)

# A port map the user or the simulator has written stays as it is. Windows names its ports COMn
# and needs none.
if(NOT WIN32)
  install(CODE "
  set(port_map \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/comports.txt\")
  if(EXISTS \"\${port_map}\")
    message(STATUS \"Kept: \${port_map}\")
  else()
    file(INSTALL \"${CMAKE_CURRENT_SOURCE_DIR}/examples/comports.txt\"
         DESTINATION \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  endif()")
endif()

# qorvent-1.0-Linux-x86_64.tar.gz, holding the folder qorvent-1.0-Linux-x86_64: for a laptop
# of the same system, with Qt installed there (the programs use the system's Qt). For Windows,
# qorvent-1.0-Windows-x86_64.zip, which a Windows laptop unpacks by itself: the programs are
# linked statically and need nothing beside them.
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR TGZ)
endif()
set(CPACK_PACKAGE_NAME qorvent)
set(CPACK_PACKAGE_VENDOR "QORVENT")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "QORVENT field-fluorometer suite")
set(field_archive qorvent-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
set(CPACK_PACKAGE_FILE_NAME ${field_archive})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
