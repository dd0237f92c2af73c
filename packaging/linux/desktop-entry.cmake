# Writes the desktop entry at install time, naming the executable under the prefix the install
# goes to (cmake --install --prefix, or the package's /usr). Given TEMPLATE, OUT and BINDIR.
set(exe "${CMAKE_INSTALL_PREFIX}/${BINDIR}/vantor-client")
get_filename_component(exe "${exe}" ABSOLUTE)
if(exe MATCHES "[\r\n]")
  message(FATAL_ERROR "the install prefix holds a line break")
endif()
# One quoted argument of Exec, as script/install-desktop-entry writes it: inside the quotes ", `,
# $ and \ take a backslash; then the value as a whole doubles every backslash, and % becomes %%.
string(REPLACE "\\" "\\\\" arg "${exe}")
string(REPLACE "\"" "\\\"" arg "${arg}")
string(REPLACE "`" "\\`" arg "${arg}")
string(REPLACE "$" "\\$" arg "${arg}")
set(arg "\"${arg}\"")
string(REPLACE "\\" "\\\\" arg "${arg}")
string(REPLACE "%" "%%" arg "${arg}")
file(READ "${TEMPLATE}" entry)
string(REPLACE "@EXEC@" "${arg}" entry "${entry}")
file(WRITE "${OUT}" "${entry}")
