# Runs at install time: copies QUORVEL_INSTALLED_FILES ("<source>|<path under the prefix>|<mode>", set by the install
# step before this script) into "$DESTDIR<prefix>". The copies are made by `install` (coreutils), which takes any
# path as it is: CMake's own file(INSTALL) reads a backslash in the prefix as a folder separator and fails.
# With `cmake --install --strip`, the programs and the module (mode 0755) are stripped as CMake would strip them.
# A prefix the desktop entry cannot name is refused before anything is copied, not left half installed.
include("${CMAKE_CURRENT_LIST_DIR}/launcher_program.cmake")
quorvel_check_launcher_program("${CMAKE_INSTALL_PREFIX}/quorvel")
set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
foreach(item IN LISTS QUORVEL_INSTALLED_FILES)
    string(REPLACE "|" ";" parts "${item}")
    list(GET parts 0 source)
    list(GET parts 1 destination)
    list(GET parts 2 mode)
    set(target "${root}/${destination}")
    message(STATUS "Installing: ${target}")
    execute_process(COMMAND install -D -m "${mode}" -T "${source}" "${target}" RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "Cannot install ${source} as ${target}")
    endif()
    if(CMAKE_INSTALL_DO_STRIP AND mode STREQUAL "0755" AND QUORVEL_STRIP)
        execute_process(COMMAND "${QUORVEL_STRIP}" "${target}" RESULT_VARIABLE failed)
        if(failed)
            message(FATAL_ERROR "Cannot strip ${target}")
        endif()
    endif()
endforeach()
