# The launcher's settings as configure checks them (cmake/launcherSettings.cmake): first each
# check on a table of values, then whole configures of a project that holds only the checks,
# for what the cache decides (an empty value, a typo's name, the build type).
# Usage: cmake -DSCRATCH=FOLDER -DGENERATOR=NAME -P launcherSettings.cmake
cmake_minimum_required(VERSION 3.16)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/launcherSettings.cmake)

set(failures 0)
function(fail text)
  message(SEND_ERROR "${text}")
  math(EXPR count "${failures} + 1")
  set(failures ${count} PARENT_SCOPE)
endfunction()

set(key "RWQgTq1gNbnlFPRq3BDbeqgVTTT9Q0ffSlWv9su74h78yC/IbhYYbmZ8")
# A secret key's line: base64 too, but of 158 bytes.
set(secretKey "RWQAAEIyAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA")

# Rows: check, value, what the problem says ("" where the value is good). The value is the
# row's second field, so values hold no ';' and an empty value is written EMPTY.
set(rows
  "host|patch.example.org|"
  "host|127.0.0.1:18080|"
  "host|[::1]:8080|"
  "host|mirror_1.lan.|"
  "host|EMPTY|is empty"
  "host|patch example.org|white space"
  "host|http://patch.example.org|names a scheme"
  "host|patch.example.org/vantor-patch|holds a path"
  "host|patch.example.org:123456|not a number from 1 to 65535"
  "host|patch.example.org:99999|outside 1 to 65535"
  "host|patch.example.org:65536|outside 1 to 65535"
  "host|patch.example.org:0|outside 1 to 65535"
  "host|patch.example.org:|not a number"
  "host|patch.example.org:http|not a number"
  "host|user@patch.example.org|is not a host name"
  "host|patch..example.org|is not a host name"
  "key|${key}|"
  "key|untrusted comment: minisign public key 14E5B93560AD4E20|comment line"
  "key|untrusted comment: minisign public key 14E5B93560AD4E20\n${key}|comment line"
  "key|${key} |white space"
  "key|RWQgTq1gNbnlFPRq3BDbeqgVTTT9Q0ffSlWv9su74h78yC/IbhYYbmZ|56 characters"
  "key|RXQgTq1gNbnlFPRq3BDbeqgVTTT9Q0ffSlWv9su74h78yC/IbhYYbmZ8|56 characters"
  "key|${secretKey}|56 characters"
  "version|7|"
  "version|65535|"
  "version|EMPTY|not a whole number"
  "version|0|not a whole number"
  "version|08|not a whole number"
  "version|7.1|not a whole number"
  "version|-1|not a whole number"
  "version|65536|above 65535"
  "version|99999999999|above 65535")
foreach(row IN LISTS rows)
  string(REPLACE "\\n" "\n" row "${row}")
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 check)
  list(GET fields 1 value)
  list(LENGTH fields count)
  set(expected "")
  if(count GREATER 2)
    list(GET fields 2 expected)
  endif()
  if(value STREQUAL "EMPTY")
    set(value "")
  endif()
  if(check STREQUAL "host")
    vantor_patch_host_problem("${value}" problem)
  elseif(check STREQUAL "key")
    vantor_public_key_problem("${value}" problem)
  else()
    vantor_version_problem("${value}" problem)
  endif()
  if(expected STREQUAL "" AND NOT problem STREQUAL "")
    fail("${check} '${value}' is refused: ${problem}")
  elseif(NOT expected STREQUAL "" AND NOT problem MATCHES "${expected}")
    fail("${check} '${value}': expected a problem with '${expected}', got '${problem}'")
  endif()
endforeach()

# Whole configures: arguments, whether configure succeeds, what its output must and must not
# hold. Each is a row of four fields joined by '|', the arguments by ','.
set(configures
  "-DVANTOR_PATCH_HOST=|fails|VANTOR_PATCH_HOST '' is empty|"
  "-DVANTOR_UPDATE_PUBKEY=untrusted comment: minisign public key 14E5B93560AD4E20|fails|VANTOR_UPDATE_PUBKEY 'untrusted comment.*comment line|"
  "-DVANTOR_MIRROR_PUBKEY=RWQ,-DVANTOR_VERSION=8a|fails|VANTOR_MIRROR_PUBKEY 'RWQ' is not.*VANTOR_VERSION '8a' is not|"
  "-DVANTOR_PATCH_HOTS=patch.example.org|works|VANTOR_PATCH_HOTS is not a setting of this project|"
  "-DVANTOR_E2E_PORT=18080,-DVANTOR_VERSION=8|works||is not a setting"
  "-DCMAKE_BUILD_TYPE=Release|works|no patch host.*no update key|"
  "-DCMAKE_BUILD_TYPE=Release,-DVANTOR_PATCH_HOST=patch.example.org,-DVANTOR_UPDATE_PUBKEY=${key}|works||WARNING"
  "-DCMAKE_BUILD_TYPE=Debug|works||WARNING")
set(case 0)
foreach(row IN LISTS configures)
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 arguments)
  list(GET fields 1 outcome)
  list(GET fields 2 mustHold)
  list(GET fields 3 mustNotHold)
  string(REPLACE "," ";" arguments "${arguments}")
  math(EXPR case "${case} + 1")
  set(build ${SCRATCH}/configure-${case})
  file(REMOVE_RECURSE ${build})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/settingsProbe -B ${build}
            -G ${GENERATOR} ${arguments}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  string(REGEX REPLACE "[ \n]+" " " flat "${output}") # CMake wraps its messages
  if(outcome STREQUAL "fails" AND result EQUAL 0)
    fail("configure with ${arguments} succeeded:\n${output}")
  elseif(outcome STREQUAL "works" AND NOT result EQUAL 0)
    fail("configure with ${arguments} failed:\n${output}")
  elseif(NOT mustHold STREQUAL "" AND NOT flat MATCHES "${mustHold}")
    fail("configure with ${arguments} does not say '${mustHold}':\n${output}")
  elseif(NOT mustNotHold STREQUAL "" AND flat MATCHES "${mustNotHold}")
    fail("configure with ${arguments} says '${mustNotHold}':\n${output}")
  endif()
endforeach()
file(REMOVE_RECURSE ${SCRATCH})

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} of the launcher's settings checks failed")
endif()
