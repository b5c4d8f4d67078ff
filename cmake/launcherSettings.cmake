# The launcher's built-in settings that an operator gives at configure time, checked here: a
# malformed host or key fails the configuration, rather than building a launcher that cannot
# patch or never takes a self-update. Included by the top CMakeLists.txt (before project(),
# since the version is the project's too) and by the configure checks' test
# (tests/cmake/launcherSettings.cmake), which calls the *_problem functions directly.

# What the launcher fetches from when no host is given: the .invalid domain never resolves.
set(VANTOR_UNSET_PATCH_HOST "patch.vantorzerith.invalid")
# The Windows version resource holds each part of 1.VERSION in 16 bits.
set(VANTOR_MAX_VERSION 65535)

set(VANTOR_PATCH_HOST "${VANTOR_UNSET_PATCH_HOST}" CACHE STRING
    "Host (optionally host:port) that serves /vantor-patch/patchlist")
set(VANTOR_UPDATE_PUBKEY "" CACHE STRING
    "Base64 line of the minisign public key that signs self-updates")
set(VANTOR_MIRROR_PUBKEY "" CACHE STRING
    "Base64 line of the minisign public key that signs mirror manifests; empty: unsigned mirrors")
set(VANTOR_VERSION 7 CACHE STRING
    "The launcher's own version (shown as 1.VERSION); a patch list with a higher Version updates it")

# The settings of this project that a build may leave undeclared (their folder is not part of
# it): giving them is no typo.
set(VANTOR_OPTIONAL_SETTINGS VANTOR_E2E_PORT VANTOR_WINE_WINDOWS_BUILD)

# Sets out to why host cannot be the patch host (empty when it can): a host name or an IPv4
# address, or an IPv6 address in brackets, optionally followed by :PORT (1 to 65535). The
# launcher builds http://HOST/vantor-patch/patchlist itself, so a scheme or a path is refused.
function(vantor_patch_host_problem host out)
  set(problem "")
  set(port "")
  set(hasPort FALSE)
  if(host STREQUAL "")
    set(problem "is empty: give the mirror's host, e.g. patch.example.org, or leave the setting out")
  elseif(host MATCHES "[ \t\r\n]")
    set(problem "holds white space")
  elseif(host MATCHES "^[A-Za-z][A-Za-z0-9+.-]*://")
    set(problem "names a scheme: give the host alone; the launcher fetches http://HOST/vantor-patch/patchlist")
  elseif(host MATCHES "/")
    set(problem "holds a path: give the host alone; the launcher fetches http://HOST/vantor-patch/patchlist")
  elseif(host MATCHES "^\\[[0-9A-Fa-f:.]+\\](:(.*))?$")
    set(hasPort "${CMAKE_MATCH_1}")
    set(port "${CMAKE_MATCH_2}")
  elseif(host MATCHES "^[A-Za-z0-9_-]+(\\.[A-Za-z0-9_-]+)*\\.?(:(.*))?$")
    set(hasPort "${CMAKE_MATCH_2}")
    set(port "${CMAKE_MATCH_3}")
  else()
    set(problem "is not a host name (letters, digits, '-', '_' and dots), an IPv4 address or an IPv6 address in brackets")
  endif()
  if(problem STREQUAL "" AND hasPort)
    string(LENGTH "${port}" digits)
    if(NOT port MATCHES "^[0-9]+$" OR digits GREATER 5)
      set(problem "has the port '${port}', which is not a number from 1 to 65535")
    elseif(port LESS 1 OR port GREATER 65535)
      set(problem "has the port ${port}, outside 1 to 65535")
    endif()
  endif()
  set(${out} "${problem}" PARENT_SCOPE)
endfunction()

# Sets out to why key is not the second line of a minisign public key file, the base64 of
# "Ed", the 8-byte key id and the 32-byte Ed25519 key: 56 characters, which begin with "RW"
# and a third character from Q to T (the bits of the "d"). Empty when it is one.
function(vantor_public_key_problem key out)
  set(problem "")
  string(LENGTH "${key}" length)
  if(key MATCHES "^untrusted comment:")
    set(problem "is the comment line of the .pub file: give its second line, e.g. \"$(sed -n 2p KEY.pub)\"")
  elseif(key MATCHES "[ \t\r\n]")
    set(problem "holds white space: give only the second line of the .pub file")
  elseif(NOT length EQUAL 56 OR NOT key MATCHES "^RW[QRST][A-Za-z0-9+/]*$")
    set(problem "is not the base64 line of a minisign public key (56 characters beginning with RW)")
  endif()
  set(${out} "${problem}" PARENT_SCOPE)
endfunction()

# Sets out to why version cannot be the launcher's version: a whole number from 1 to
# VANTOR_MAX_VERSION, written without leading zeros (a C++ literal 08 would not compile).
function(vantor_version_problem version out)
  set(problem "")
  string(LENGTH "${version}" digits)
  if(NOT version MATCHES "^[1-9][0-9]*$")
    set(problem "is not a whole number from 1 (without leading zeros)")
  elseif(digits GREATER 5 OR version GREATER VANTOR_MAX_VERSION)
    set(problem "is above ${VANTOR_MAX_VERSION}, the most a Windows version resource holds")
  endif()
  set(${out} "${problem}" PARENT_SCOPE)
endfunction()

# Fails the configuration for every malformed setting at once, and warns when a release build
# would make a launcher that fetches from nowhere or never updates itself.
function(vantor_check_launcher_settings)
  set(problems "")
  vantor_patch_host_problem("${VANTOR_PATCH_HOST}" problem)
  if(problem)
    string(APPEND problems "\n  VANTOR_PATCH_HOST '${VANTOR_PATCH_HOST}' ${problem}")
  endif()
  foreach(name VANTOR_UPDATE_PUBKEY VANTOR_MIRROR_PUBKEY)
    if(NOT "${${name}}" STREQUAL "")
      vantor_public_key_problem("${${name}}" problem)
      if(problem)
        string(APPEND problems "\n  ${name} '${${name}}' ${problem}")
      endif()
    endif()
  endforeach()
  vantor_version_problem("${VANTOR_VERSION}" problem)
  if(problem)
    string(APPEND problems "\n  VANTOR_VERSION '${VANTOR_VERSION}' ${problem}")
  endif()
  if(problems)
    message(FATAL_ERROR "The launcher's settings are malformed:${problems}")
  endif()

  get_property(multiConfig GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  if(NOT multiConfig AND NOT CMAKE_BUILD_TYPE MATCHES "^(Release|MinSizeRel)$")
    return()
  endif()
  if(VANTOR_PATCH_HOST STREQUAL VANTOR_UNSET_PATCH_HOST)
    message(WARNING "This release build has no patch host: the launcher fetches from "
                    "${VANTOR_UNSET_PATCH_HOST}, which never resolves. Give -DVANTOR_PATCH_HOST=HOST.")
  endif()
  if(VANTOR_UPDATE_PUBKEY STREQUAL "")
    message(WARNING "This release build has no update key: the launcher refuses every "
                    "self-update. Give -DVANTOR_UPDATE_PUBKEY=\"$(sed -n 2p vantor-update.pub)\".")
  endif()
endfunction()

# Warns of VANTOR_* settings given on the command line that this project never declared,
# mostly typos (-DVANTOR_PATCH_HOTS=...): called last, once every folder has declared its own.
function(vantor_warn_unknown_settings)
  get_cmake_property(names CACHE_VARIABLES)
  foreach(name IN LISTS names)
    get_property(type CACHE ${name} PROPERTY TYPE)
    if(name MATCHES "^VANTOR_" AND type STREQUAL "UNINITIALIZED"
       AND NOT name IN_LIST VANTOR_OPTIONAL_SETTINGS)
      message(WARNING "${name} is not a setting of this project (a typo?). The launcher's "
                      "settings are VANTOR_PATCH_HOST, VANTOR_UPDATE_PUBKEY, VANTOR_MIRROR_PUBKEY "
                      "and VANTOR_VERSION; the build's are VANTOR_BUILD_TESTS, "
                      "VANTOR_BUILD_FUZZERS and VANTOR_SANITIZE.")
    endif()
  endforeach()
endfunction()
