# Turns a word list (one entry per line, blank lines ignored) into the body of a
# C++ array initializer: one quoted, escaped string literal per entry.
#   cmake -DIN=list.txt -DOUT=list.inc -P embed_words.cmake
# The text is handled as one string, never as a CMake list, so entries may hold ";".
file(READ "${IN}" text)
string(REPLACE "\r" "" text "${text}")
string(REGEX REPLACE "\n\n+" "\n" text "${text}")
string(REGEX REPLACE "^\n+" "" text "${text}")
string(REGEX REPLACE "\n+$" "" text "${text}")
if(text STREQUAL "")
  message(FATAL_ERROR "${IN}: the list is empty")
endif()
string(REPLACE "\\" "\\\\" text "${text}")
string(REPLACE "\"" "\\\"" text "${text}")
string(REPLACE "\n" "\",\n\"" text "${text}")
file(WRITE "${OUT}.tmp" "// Generated from ${IN}; edit the list, not this file.\n\"${text}\",\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
