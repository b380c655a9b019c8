# Strict warnings for the project's own targets (not for third-party headers).
function(avalanche_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow
    -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual
    -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
  if(AVALANCHE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
