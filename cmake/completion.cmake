# Writes the completion script of one shell: cmake -DITPOST=<binary> -DSHELL_NAME=bash|zsh
# -DOUTPUT=<file> -P completion.cmake. The script comes from the program's own option lists
# (itpost completion SHELL), so it can never name an option the program does not have.
# Written beside the script under a name of its own and renamed into place: two installs that
# make it at once (a package and a prefix) never write into one file.
string(RANDOM LENGTH 10 tag)
set(tmp "${OUTPUT}.${tag}.tmp")
execute_process(COMMAND "${ITPOST}" completion "${SHELL_NAME}" OUTPUT_FILE "${tmp}"
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE "${tmp}")
  message(FATAL_ERROR "itpost completion ${SHELL_NAME} failed: ${result}")
endif()
file(RENAME "${tmp}" "${OUTPUT}")
