# Included by the Windows install step: fails the install when a DLL that an
# executable (or a DLL or plug-in beside it) imports is neither in the folder
# nor part of Windows, since a player would then get a start-up error box.
#
# VANTOR_CROSSCOMPILING and VANTOR_OBJDUMP tell how the imports are read:
# objdump on a cross build, the system's own resolver natively.

# The system DLLs a build may import; anything else must be deployed.
set(VANTOR_WINDOWS_SYSTEM_DLLS
    advapi32 bcrypt comctl32 comdlg32 crypt32 d3d9 d3d11 dwmapi dwrite dxgi gdi32 imm32 iphlpapi
    kernel32 msvcrt mpr netapi32 normaliz ntdll ole32 oleaut32 secur32 setupapi shell32 shcore shlwapi
    user32 userenv uxtheme version winhttp winmm wldap32 ws2_32 wtsapi32)

function(vantor_check_imports folder)
  get_filename_component(folder "${folder}" ABSOLUTE)
  file(GLOB_RECURSE binaries "${folder}/*.dll")
  foreach(exe ${ARGN})
    list(APPEND binaries "${folder}/${exe}")
  endforeach()
  file(GLOB_RECURSE present RELATIVE "${folder}" "${folder}/*.dll")
  set(names)
  foreach(dll ${present})
    get_filename_component(name "${dll}" NAME)
    string(TOLOWER "${name}" name)
    list(APPEND names "${name}")
  endforeach()

  set(missing)
  foreach(binary ${binaries})
    vantor_read_imports("${binary}" imports)
    foreach(import ${imports})
      string(TOLOWER "${import}" import)
      string(REGEX REPLACE "\\.dll$" "" base "${import}")
      list(FIND names "${import}" deployed)
      list(FIND VANTOR_WINDOWS_SYSTEM_DLLS "${base}" system)
      if(deployed GREATER -1 OR system GREATER -1 OR import MATCHES "^(api|ext)-ms-")
        continue()
      endif()
      get_filename_component(from "${binary}" NAME)
      list(APPEND missing "${import} (needed by ${from})")
    endforeach()
  endforeach()
  if(missing)
    list(REMOVE_DUPLICATES missing)
    string(REPLACE ";" "\n  " missing "${missing}")
    message(FATAL_ERROR "Not deployed to ${folder}:\n  ${missing}")
  endif()
  message(STATUS "Every DLL imported in ${folder} is deployed or part of Windows")
endfunction()

function(vantor_read_imports binary out)
  if(VANTOR_CROSSCOMPILING)
    execute_process(COMMAND "${VANTOR_OBJDUMP}" -p "${binary}" OUTPUT_VARIABLE dump
                    RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "${VANTOR_OBJDUMP} could not read ${binary}")
    endif()
    string(REGEX MATCHALL "DLL Name: [^\r\n]+" lines "${dump}")
    set(imports)
    foreach(line ${lines})
      string(REGEX REPLACE "^DLL Name: " "" name "${line}")
      string(STRIP "${name}" name)
      list(APPEND imports "${name}")
    endforeach()
  else()
    file(GET_RUNTIME_DEPENDENCIES EXECUTABLES "${binary}"
         RESOLVED_DEPENDENCIES_VAR resolved UNRESOLVED_DEPENDENCIES_VAR unresolved
         DIRECTORIES "${folder}"
         POST_EXCLUDE_REGEXES ".*[/\\\\][Ss][Yy][Ss][Tt][Ee][Mm]32[/\\\\].*")
    set(imports ${unresolved})
    foreach(path ${resolved})
      get_filename_component(name "${path}" NAME)
      list(APPEND imports "${name}")
    endforeach()
  endif()
  set(${out} ${imports} PARENT_SCOPE)
endfunction()

# As a script: cmake -DVANTOR_CHECK_FOLDER=DIR -DVANTOR_CHECK_EXECUTABLES="a.exe;b.exe"
#   -DVANTOR_OBJDUMP=x86_64-w64-mingw32-objdump -P windows-check-imports.cmake
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE AND DEFINED VANTOR_CHECK_FOLDER)
  set(VANTOR_CROSSCOMPILING TRUE)
  vantor_check_imports("${VANTOR_CHECK_FOLDER}" ${VANTOR_CHECK_EXECUTABLES})
endif()
