# Certificate fingerprints that the program trusts, fixed at build time.
# The setup passes them in (scripts/lib.sh builds lumo_server first and asks
# it); a plain configure asks a lumo_server already built in this tree for the
# certificate in LUMO_SERVER_CERT_DIR (`lumo_server cert` makes it when
# missing), which the test servers also serve, so the pinned certificate and
# the tested one agree.
if(DEFINED ENV{LUMO_SERVER_DATA} AND NOT "$ENV{LUMO_SERVER_DATA}" STREQUAL "")
  set(_lumo_default_cert_dir "$ENV{LUMO_SERVER_DATA}")
else()
  set(_lumo_default_cert_dir "$ENV{HOME}/.local/share/lumo_server")
endif()
set(LUMO_SERVER_CERT_DIR "${_lumo_default_cert_dir}" CACHE PATH
    "Data directory of the reference server (cert.pem, key.pem)")
set(LUMO_SERVER_PIN "" CACHE STRING
    "SHA-256 fingerprint of the dictionary server certificate (64 hex digits)")
set(LUMO_DIAG_PUBLIC_KEY "" CACHE STRING
    "RSA-2048 modulus of the server's diagnostics key (512 hex digits)")
set(LUMO_UPDATE_STORAGE_PIN "" CACHE STRING
    "SHA-256 fingerprint of the update storage host certificate (64 hex digits, may be empty)")

set(LUMO_SERVER_PIN_VALUE "${LUMO_SERVER_PIN}")
if(LUMO_SERVER_PIN_VALUE STREQUAL "")
  set(_lumo_server_binary ${CMAKE_BINARY_DIR}/bin/lumo_server)
  set(_lumo_cert_result 1)
  if(EXISTS ${_lumo_server_binary})
    execute_process(
      COMMAND ${_lumo_server_binary} cert --data-dir ${LUMO_SERVER_CERT_DIR}
      OUTPUT_VARIABLE LUMO_SERVER_PIN_VALUE
      OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE _lumo_cert_result)
  endif()
  if(NOT _lumo_cert_result EQUAL 0 AND LUMO_BUILD_CLIENT)
    message(WARNING "No server certificate pinned yet: build lumo_server and configure again "
                    "(scripts/setup.sh does both); until then the program refuses every server")
  endif()
  if(NOT _lumo_cert_result EQUAL 0)
    set(LUMO_SERVER_PIN_VALUE "")
  endif()
  # A new certificate means a new pin.
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${LUMO_SERVER_CERT_DIR}/cert.pem)
endif()

# The diagnostics key is baked in the same way: given, or asked of the
# server built in this tree.
set(LUMO_DIAG_PUBLIC_KEY_VALUE "${LUMO_DIAG_PUBLIC_KEY}")
if(LUMO_DIAG_PUBLIC_KEY_VALUE STREQUAL "" AND EXISTS ${CMAKE_BINARY_DIR}/bin/lumo_server)
  execute_process(
    COMMAND ${CMAKE_BINARY_DIR}/bin/lumo_server cert --public-key --data-dir ${LUMO_SERVER_CERT_DIR}
    OUTPUT_VARIABLE LUMO_DIAG_PUBLIC_KEY_VALUE
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _lumo_key_result)
  if(NOT _lumo_key_result EQUAL 0)
    set(LUMO_DIAG_PUBLIC_KEY_VALUE "")
  endif()
endif()
string(TOUPPER "${LUMO_DIAG_PUBLIC_KEY_VALUE}" LUMO_DIAG_PUBLIC_KEY_VALUE)
if(NOT LUMO_DIAG_PUBLIC_KEY_VALUE STREQUAL "" AND NOT LUMO_DIAG_PUBLIC_KEY_VALUE MATCHES "^[0-9A-F]+$")
  message(FATAL_ERROR "LUMO_DIAG_PUBLIC_KEY is not hexadecimal")
endif()
string(LENGTH "${LUMO_DIAG_PUBLIC_KEY_VALUE}" _len)
if(NOT _len EQUAL 0 AND NOT _len EQUAL 512)
  message(FATAL_ERROR "LUMO_DIAG_PUBLIC_KEY must have 512 hexadecimal digits")
endif()
if(_len EQUAL 0 AND LUMO_BUILD_CLIENT)
  message(WARNING "No diagnostics key baked in yet: the program sends heartbeats without logs")
endif()

foreach(_pin LUMO_SERVER_PIN_VALUE LUMO_UPDATE_STORAGE_PIN)
  string(REPLACE ":" "" ${_pin} "${${_pin}}")
  string(TOUPPER "${${_pin}}" ${_pin})
  if(NOT ${_pin} STREQUAL "" AND NOT ${_pin} MATCHES "^[0-9A-F]+$")
    message(FATAL_ERROR "${_pin} is not a hexadecimal SHA-256 fingerprint")
  endif()
  string(LENGTH "${${_pin}}" _len)
  if(NOT _len EQUAL 0 AND NOT _len EQUAL 64)
    message(FATAL_ERROR "${_pin} must have 64 hexadecimal digits")
  endif()
endforeach()
set(LUMO_UPDATE_STORAGE_PIN_VALUE "${LUMO_UPDATE_STORAGE_PIN}")
message(STATUS "Pinned server certificate: ${LUMO_SERVER_PIN_VALUE}")
