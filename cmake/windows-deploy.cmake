# Windows: the executables' icon, version record and application manifest, and
# the install rules that lay out a folder ready to copy into a client folder:
# the launcher, resources/, the Qt DLLs with the plug-ins the launcher loads,
# the compiler's runtime DLLs and any library DLL. The same rules serve a
# native build (MSVC or MinGW) and the MinGW cross build; whatever they cannot
# deploy stops the configure or the install step, never a player's start.

set(VANTOR_WINDOWS_PACKAGING ${PROJECT_SOURCE_DIR}/packaging/windows)
set(VANTOR_MANIFEST ${CMAKE_BINARY_DIR}/windows/vantor.manifest)
configure_file(${VANTOR_WINDOWS_PACKAGING}/vantor.manifest.in ${VANTOR_MANIFEST} @ONLY)

# Icon (optional), version record and manifest of one executable.
function(vantor_windows_resources target description icon)
  set(VANTOR_RC_TARGET ${target})
  set(VANTOR_RC_DESCRIPTION "${description}")
  set(VANTOR_RC_ICON "")
  if(icon)
    set(VANTOR_RC_ICON "IDI_ICON1 ICON \"${icon}\"")
  endif()
  if(MSVC)
    # The linker writes the manifest itself and merges this one in.
    set(VANTOR_RC_MANIFEST "")
    target_sources(${target} PRIVATE ${VANTOR_MANIFEST})
  else()
    set(VANTOR_RC_MANIFEST
        "CREATEPROCESS_MANIFEST_RESOURCE_ID RT_MANIFEST \"${VANTOR_MANIFEST}\"")
  endif()
  set(rc ${CMAKE_BINARY_DIR}/windows/${target}.rc)
  configure_file(${VANTOR_WINDOWS_PACKAGING}/app.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  # The resource compiler names no dependencies of its own.
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${VANTOR_MANIFEST};${icon}")
endfunction()

vantor_windows_resources(vantor-patcher "VantorZerith Patcher" "${PROJECT_SOURCE_DIR}/resources/zerith.ico")
if(TARGET vantor-patcher-e2e)
  vantor_windows_resources(vantor-patcher-e2e "VantorZerith Patcher (test build)"
                           "${PROJECT_SOURCE_DIR}/resources/zerith.ico")
endif()
vantor_windows_resources(vantor-mirror "VantorZerith mirror tool" "")

# Qt: the three modules the launcher links and the plug-ins it loads at run
# time (the windows platform, ICO for the window icon, the Vista style).
set(VANTOR_QT_PLUGINS
    QWindowsIntegrationPlugin platforms
    QICOPlugin imageformats
    QWindowsVistaStylePlugin styles)
set(VANTOR_DEPLOYED_DLLS)
foreach(module Core Gui Widgets)
  install(FILES $<TARGET_FILE:Qt5::${module}> DESTINATION .)
endforeach()
while(VANTOR_QT_PLUGINS)
  list(POP_FRONT VANTOR_QT_PLUGINS plugin folder)
  if(NOT TARGET Qt5::${plugin})
    message(FATAL_ERROR "Qt has no ${plugin} here; the launcher cannot run on Windows without "
                        "plugins/${folder}/ from it. Build Qt with it (scripts/windows-toolchain does).")
  endif()
  install(FILES $<TARGET_FILE:Qt5::${plugin}> DESTINATION ${folder})
endwhile()

# The compiler's runtime: MinGW's DLLs lie beside its compiler; MSVC's come
# through InstallRequiredSystemLibraries.
if(MINGW)
  foreach(dll libgcc_s_seh-1.dll libstdc++-6.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
      message(FATAL_ERROR "MinGW's ${dll} was not found beside ${CMAKE_CXX_COMPILER}")
    endif()
    install(FILES ${path} DESTINATION .)
  endforeach()
else()
  include(InstallRequiredSystemLibraries)
endif()

# DLLs of the libraries (a vcpkg build links curl, bzip2 and others as DLLs).
install(FILES $<TARGET_RUNTIME_DLLS:vantor-patcher> DESTINATION .)

# Last: every DLL the launcher and its plug-ins import must lie in the folder
# or belong to Windows itself.
install(CODE "
  set(VANTOR_CROSSCOMPILING \"${CMAKE_CROSSCOMPILING}\")
  set(VANTOR_OBJDUMP \"${CMAKE_OBJDUMP}\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/windows-check-imports.cmake\")
  vantor_check_imports(\"\${CMAKE_INSTALL_PREFIX}\" vantor-patcher.exe)")
