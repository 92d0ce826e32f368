# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) on the staged files, before the package is made: the
# package's /etc/parvalink/parvalink.toml reads its body-signing secret from the file that the
# package's postinst generates, in place of any secret written in the sample. The repository's
# sample, which `cmake --install` installs, stays as it is.
file(GLOB_RECURSE staged "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*parvalink.toml")
list(FILTER staged INCLUDE REGEX "/etc/parvalink/parvalink\\.toml$")
list(LENGTH staged count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "signsecretfile.cmake: not one staged parvalink.toml under ${CPACK_TEMPORARY_INSTALL_DIRECTORY}: ${staged}")
endif()

# Right under [httpserver], so that no later table can take it; the table's own secret settings,
# set or commented out, are dropped with the comment lines just above them (they describe a
# secret written in the file).
set(rewrite [=[
function flush() { if (held != "") printf "%s", held; held = "" }
/^[ \t]*\[/ { flush(); table = $0; sub(/^[ \t]*\[[ \t]*/, "", table); sub(/[ \t]*\].*$/, "", table) }
table == "httpserver" && /^[ \t]*#?[ \t]*SignSecret(File)?[ \t]*=/ { held = ""; next }
table == "httpserver" && placed && /^[ \t]*#/ { held = held $0 "\n"; next }
{ flush(); print }
table == "httpserver" && !placed {
  print "# The request-signing secret, generated at installation (32 random bytes in hexadecimal,"
  print "# root:parvalink 0640) and kept on upgrade: give its first line to the clients."
  print "SignSecretFile = \"/etc/parvalink/sign_secret\""
  placed = 1
}
END { flush(); exit placed ? 0 : 1 }
]=])
execute_process(COMMAND awk "${rewrite}" "${staged}" OUTPUT_VARIABLE rewritten RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "signsecretfile.cmake: no [httpserver] table in ${staged}")
endif()
file(WRITE "${staged}" "${rewritten}")
