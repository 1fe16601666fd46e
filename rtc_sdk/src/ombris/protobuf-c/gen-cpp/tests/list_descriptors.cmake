# Writes one DESCRIPTOR(name) line per message descriptor that the generated
# headers declare, in their order of declaration.
set(_out "")
foreach(_h IN LISTS HEADERS)
  file(STRINGS ${_h} _lines REGEX "^extern const ProtobufCMessageDescriptor [a-z0-9_]+__descriptor;")
  foreach(_l IN LISTS _lines)
    string(REGEX REPLACE "^extern const ProtobufCMessageDescriptor ([a-z0-9_]+)__descriptor;.*" "\\1" _n "${_l}")
    string(APPEND _out "DESCRIPTOR(${_n})\n")
  endforeach()
endforeach()
file(WRITE ${OUT}.tmp "${_out}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
