# What the programs' resource scripts include: the version header and the
# icon, both made in the build folder. The icon is drawn by a script kept in
# the repository (packaging/windows/icon.py); scripts/build-windows.sh also
# gives it to the MSI for the uninstall entry.
configure_file(${CMAKE_SOURCE_DIR}/cmake/ombrine_version.h.in ${CMAKE_BINARY_DIR}/ombrine_version.h @ONLY)
# The version and the publisher for scripts/build-windows.sh: it names its
# files with the one and puts both into the MSI.
file(WRITE ${CMAKE_BINARY_DIR}/version.txt "${PROJECT_VERSION}\n")
file(WRITE ${CMAKE_BINARY_DIR}/publisher.txt "${OMBRINE_PUBLISHER}\n")

find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(OMBRINE_ICON ${CMAKE_BINARY_DIR}/ombrine.ico)
add_custom_command(
  OUTPUT ${OMBRINE_ICON}
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/packaging/windows/icon.py ${OMBRINE_ICON}
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/windows/icon.py
  COMMENT "Drawing the icon"
  VERBATIM)
add_custom_target(ombrine_icon DEPENDS ${OMBRINE_ICON})

# A resource script of a program: it finds the version header and the icon in
# the build folder, and is compiled again when either changes.
function(ombrine_resource_script target source)
  target_include_directories(${target} PRIVATE ${CMAKE_BINARY_DIR})
  set_property(SOURCE ${source} APPEND PROPERTY OBJECT_DEPENDS
    ${CMAKE_BINARY_DIR}/ombrine_version.h ${OMBRINE_ICON} ${ARGN})
  add_dependencies(${target} ombrine_icon)
endfunction()
