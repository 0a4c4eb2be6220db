# Makes a program's man page from its --help and --version (cmake -P, from
# VxInstall.cmake): help2man, the examples one command a line, then gzip -9n.
#   -DHELP2MAN=... -DPROGRAM=... -DNAME=... -DOUTPUT=PAGE.1.gz
foreach(v HELP2MAN PROGRAM NAME OUTPUT)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "VxManPage.cmake: ${v} not given")
  endif()
endforeach()

function(vx_run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "man page of ${PROGRAM}: ${ARGN} failed (${status})")
  endif()
endfunction()

string(REGEX REPLACE "[.]gz$" "" page "${OUTPUT}")
vx_run(${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
       ${HELP2MAN} --no-info --section=1 "--name=${NAME}" "--output=${page}" ${PROGRAM})

# help2man sets the indented lines under "Examples:" as one paragraph, which man fills
# into one run of text; no-fill keeps each command on its own line. Lines are taken
# one by one (not as a CMake list: a man page may hold ';').
file(READ "${page}" text)
set(out "")
set(in_examples FALSE)
set(no_fill FALSE)
while(NOT text STREQUAL "")
  string(FIND "${text}" "\n" end)
  if(end EQUAL -1)
    set(line "${text}")
    set(text "")
  else()
    string(SUBSTRING "${text}" 0 ${end} line)
    math(EXPR next "${end} + 1")
    string(SUBSTRING "${text}" ${next} -1 text)
  endif()
  string(SUBSTRING "${line}" 0 1 first)
  if(first STREQUAL "." AND no_fill)
    string(APPEND out ".fi\n")
    set(no_fill FALSE)
  endif()
  if(line MATCHES "^[.]SH ")
    if(line STREQUAL ".SH EXAMPLES")
      set(in_examples TRUE)
    else()
      set(in_examples FALSE)
    endif()
  elseif(in_examples AND NOT first STREQUAL "." AND NOT line STREQUAL "" AND NOT no_fill)
    string(APPEND out ".nf\n")
    set(no_fill TRUE)
  endif()
  string(APPEND out "${line}\n")
endwhile()
if(no_fill)
  string(APPEND out ".fi\n")
endif()
file(WRITE "${page}" "${out}")

# -n: no name or time stamp inside, so a rebuild gives the same bytes.
vx_run(gzip -9nf "${page}")
