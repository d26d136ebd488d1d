# Runs at install time: writes the desktop entry naming the installed executable by its absolute path.
# QUORVEL_LAUNCHER_TEMPLATE and QUORVEL_LAUNCHER_STAGING are set by the install step before this script.
include("${CMAKE_CURRENT_LIST_DIR}/launcher_program.cmake")
set(program "${CMAKE_INSTALL_PREFIX}/quorvel")
quorvel_check_launcher_program("${program}")
# Exec quoting: inside double quotes, ", `, $ and \ take a backslash; % is doubled; then the file's own escape of \.
string(REPLACE "\\" "\\\\" quoted "${program}")
string(REPLACE "\"" "\\\"" quoted "${quoted}")
string(REPLACE "`" "\\`" quoted "${quoted}")
string(REPLACE "$" "\\$" quoted "${quoted}")
string(REPLACE "%" "%%" quoted "${quoted}")
string(REPLACE "\\" "\\\\" quoted "${quoted}")
set(QUORVEL_EXEC "\"${quoted}\"")
# GLib looks for the program before it undoes "%%" and would refuse the entry; env is found and gets the real path.
if(program MATCHES "%")
    set(QUORVEL_EXEC "env ${QUORVEL_EXEC}")
endif()
set(entry "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/applications/com.quorvel.desktop.desktop")
message(STATUS "Installing: ${entry}")
# Made in the build folder, then copied by `install`, which takes a backslash in the prefix as it is.
configure_file("${QUORVEL_LAUNCHER_TEMPLATE}" "${QUORVEL_LAUNCHER_STAGING}" @ONLY)
execute_process(COMMAND install -D -m 0644 -T "${QUORVEL_LAUNCHER_STAGING}" "${entry}" RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "Cannot install the desktop entry as ${entry}")
endif()
