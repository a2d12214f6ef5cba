# Writes the completion script of one shell: cmake -DITPOST=<binary> -DSHELL_NAME=bash|zsh
# -DOUTPUT=<file> -P completion.cmake. The script comes from the program's own option lists
# (itpost completion SHELL), so it can never name an option the program does not have.
execute_process(COMMAND "${ITPOST}" completion "${SHELL_NAME}" OUTPUT_FILE "${OUTPUT}.tmp"
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE "${OUTPUT}.tmp")
  message(FATAL_ERROR "itpost completion ${SHELL_NAME} failed: ${result}")
endif()
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
