# Writes OUTPUT, a header defining AVALANCHE_REVISION as the source revision
# of SOURCE_DIR (git describe), or "unknown" where SOURCE_DIR is no git
# checkout or git is missing. Run at every build (cmake -P); the header is
# rewritten only when the revision changed, so nothing is recompiled otherwise.
cmake_policy(VERSION 3.22)
set(revision "unknown")
find_program(GIT_EXECUTABLE git)
if(GIT_EXECUTABLE)
  # --show-toplevel, compared with SOURCE_DIR, checks that SOURCE_DIR itself
  # is the top of a checkout, so a
  # source copy inside some other repository does not take that one's name.
  execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" rev-parse --show-toplevel
    OUTPUT_VARIABLE top RESULT_VARIABLE top_status OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(top_status EQUAL 0)
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${SOURCE_DIR}" source)
  endif()
  if(top_status EQUAL 0 AND top STREQUAL source)
    execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" describe --tags --always --dirty
      OUTPUT_VARIABLE described RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(status EQUAL 0 AND NOT described STREQUAL "")
      set(revision "${described}")
    endif()
  endif()
endif()
set(content "#define AVALANCHE_REVISION \"${revision}\"\n")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" written)
endif()
if(NOT written STREQUAL content)
  file(WRITE "${OUTPUT}" "${content}")
endif()
