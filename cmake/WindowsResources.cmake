# What the programs' resource scripts include: the version header, the icon
# and the event log's message table, all made in the build folder. The icon
# is drawn by a script kept in the repository (packaging/windows/icon.py);
# scripts/build-windows.sh also gives it to the MSI for the uninstall entry.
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

# The texts of the events in the Application log: the message table
# (platform/win32/audit_events.mc), compiled by windmc (mingw-w64's binutils)
# into a resource script and its message file, which each program's resource
# script includes, and a header with the event IDs for platform/.
find_program(OMBRINE_WINDMC ${OMBRINE_MINGW_TRIPLE}-windmc REQUIRED)
# Generated where the source lies, below the build folder, so code includes
# the header by its path as it includes any other.
set(OMBRINE_AUDIT_EVENTS_DIR ${CMAKE_BINARY_DIR}/platform/win32)
set(OMBRINE_AUDIT_EVENTS_MC ${CMAKE_SOURCE_DIR}/platform/win32/audit_events.mc)
set(OMBRINE_AUDIT_EVENTS
  ${OMBRINE_AUDIT_EVENTS_DIR}/audit_events.h
  ${OMBRINE_AUDIT_EVENTS_DIR}/audit_events.rc
  ${OMBRINE_AUDIT_EVENTS_DIR}/audit_events_MSG00409.bin)
add_custom_command(
  OUTPUT ${OMBRINE_AUDIT_EVENTS}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${OMBRINE_AUDIT_EVENTS_DIR}
  # -U: the texts in UTF-16; -b: the message file named after the table.
  COMMAND ${OMBRINE_WINDMC} -U -b -h ${OMBRINE_AUDIT_EVENTS_DIR} -r ${OMBRINE_AUDIT_EVENTS_DIR} ${OMBRINE_AUDIT_EVENTS_MC}
  DEPENDS ${OMBRINE_AUDIT_EVENTS_MC}
  COMMENT "Compiling the event log's message table"
  VERBATIM)
add_custom_target(ombrine_audit_events DEPENDS ${OMBRINE_AUDIT_EVENTS})

# A resource script of a program: it finds the version header, the icon and
# the message table in the build folder, and is compiled again when one of
# them changes.
function(ombrine_resource_script target source)
  target_include_directories(${target} PRIVATE ${CMAKE_BINARY_DIR} ${OMBRINE_AUDIT_EVENTS_DIR})
  set_property(SOURCE ${source} APPEND PROPERTY OBJECT_DEPENDS
    ${CMAKE_BINARY_DIR}/ombrine_version.h ${OMBRINE_ICON} ${OMBRINE_AUDIT_EVENTS} ${ARGN})
  add_dependencies(${target} ombrine_icon ombrine_audit_events)
endfunction()
