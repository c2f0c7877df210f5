# Writes the text file IN as a C++ raw string literal into OUT, so a program can carry a page
# without reading it at run time. Usage: cmake -DIN=... -DOUT=... -P embed_text.cmake
file(READ "${IN}" text)
set(delim "ovnembed")
string(FIND "${text}" ")${delim}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} contains the raw-string delimiter )${delim}\"")
endif()
file(WRITE "${OUT}.tmp" "R\"${delim}(${text})${delim}\"\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
