# Strict warnings for the project's own targets (not for third-party headers).
function(avalanche_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow
    $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual>
    -Wcast-align -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
  if(AVALANCHE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
