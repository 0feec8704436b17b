# Reads the exported prototypes of the public header:
#   morvex_read_header_exports(<header> <names> <decorated>)
# sets <names> to every `MORVEX_EXPORT ... MORVEX_CALL Name(...)` in the header's order and
# <decorated> to the matching `Name@bytes` of a 32-bit __stdcall caller: 4 bytes a parameter.
# A parameter of any other size (a double, a 64-bit integer, a struct by value) is an error,
# so a new prototype cannot be decorated wrongly without notice.
function(morvex_read_header_exports header names_var decorated_var)
  file(READ ${header} text)
  # Comments out first: they hold parentheses, semicolons and the names themselves.
  string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" " " text "${text}")
  string(REGEX REPLACE "//[^\n]*" " " text "${text}")
  string(REGEX REPLACE "[ \t\r\n]+" " " text "${text}")
  string(REGEX MATCHALL "MORVEX_EXPORT [^;(#]*MORVEX_CALL [A-Za-z_][A-Za-z0-9_]* ?\\([^)]*\\)"
         prototypes "${text}")
  set(names "")
  set(decorated "")
  set(failures "")
  foreach(prototype IN LISTS prototypes)
    string(REGEX MATCH "MORVEX_CALL ([A-Za-z_][A-Za-z0-9_]*) ?\\(([^)]*)\\)" _ "${prototype}")
    set(name ${CMAKE_MATCH_1})
    string(STRIP "${CMAKE_MATCH_2}" parameters)
    set(count 0)
    if(NOT parameters STREQUAL "" AND NOT parameters STREQUAL "void")
      string(REPLACE "," ";" parameters "${parameters}")
      foreach(parameter IN LISTS parameters)
        string(STRIP "${parameter}" parameter)
        # Pointers, int, unsigned int and the handle: 4 bytes each on i686.
        if(NOT parameter MATCHES "\\*"
           AND NOT parameter MATCHES "^(const )?(unsigned )?int [A-Za-z_][A-Za-z0-9_]*$"
           AND NOT parameter MATCHES "^MorvexHandle [A-Za-z_][A-Za-z0-9_]*$")
          list(APPEND failures "${name}: parameter '${parameter}' is not 4 bytes on i686")
        endif()
        math(EXPR count "${count} + 1")
      endforeach()
    endif()
    math(EXPR bytes "${count} * 4")
    list(APPEND names ${name})
    list(APPEND decorated ${name}@${bytes})
  endforeach()
  if(failures)
    list(JOIN failures "\n  " failure_text)
    message(FATAL_ERROR "${header}:\n  ${failure_text}")
  endif()
  set(${names_var} "${names}" PARENT_SCOPE)
  set(${decorated_var} "${decorated}" PARENT_SCOPE)
endfunction()
