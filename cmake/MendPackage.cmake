# cmake -DPACKAGE=<file.msi> -DMSIINFO=<msiinfo> -DMSIBUILD=<msibuild> -DWORK_DIR=<dir>
#       -DSERVICE_EXE=<exe> [-DHELP_LINK=<url>] [-DABOUT_LINK=<url>] [-DSTOP_WAITER=<exe>]
#       -P MendPackage.cmake
# Writes into a package built by wixl, with msitools, what wixl cannot:
# - the Upgrade row that finds the installed products to replace takes in its top
#   version, so that a rebuild of the same version replaces the installed one
#   (wixl's MajorUpgrade leaves the top out and refuses AllowSameVersionUpgrades);
# - the event source's message file is REG_EXPAND_SZ, as the installer role
#   writes it (a value that starts with "#%"; wixl escapes a leading "#");
# - INSTALLDIR, SUPERNODE and LOGTIMESTAMPS are secure properties, so that a value given on the
#   command line reaches the elevated part of an installation started without
#   elevation (wixl has no Secure attribute).
# - Add/Remove Programs' help and about links, when the build names them
#   (-DHELP_LINK=, -DABOUT_LINK=; wixl cannot leave out a property it is given
#   empty, and an empty property is no property).
# - the settings check: a copy of the package's own exe (SERVICE_EXE), kept in
#   the Binary table, runs `--check-settings` before the installation script
#   begins, so before any service is stopped or any file, value or registration
#   is changed. A refused SUPERNODE or LOGTIMESTAMPS then fails the
#   installation while nothing needs undoing, and an upgrade leaves the
#   installed version as it was, running. It runs at once, not in the script:
#   Wine's msiexec runs the script's actions of its own only after every
#   standard action of the sequence has changed what it changes. (wixl cannot
#   write an action that runs an exe from the Binary table.)
# - test packages only (-DSTOP_WAITER=, tools/stop-waiter): right after
#   StopServices, an exe from the Binary table waits until the stopped service
#   has stopped and its files are free, as Windows Installer does by itself for
#   a ServiceControl row with Wait set. Wine's msiexec sends the stop and goes
#   on, so the new files would race the old service's exit, and the new
#   service's start would find the old one still stopping. The wait is part of
#   the installation script, where it falls between the stop and the file copy;
#   the released package has no such action.
# Every step that fails, or finds the table not as expected, stops the build.
foreach(variable PACKAGE MSIINFO MSIBUILD WORK_DIR SERVICE_EXE)
  if(NOT ${variable})
    message(FATAL_ERROR "MendPackage.cmake: ${variable} is not set")
  endif()
endforeach()

# msidbUpgradeAttributesVersionMaxInclusive
set(version_max_inclusive 512)
# An exe from the Binary table, run at once; its failure fails the installation.
set(binary_exe_immediate 2)
# The same, in the installation script, as LocalSystem (+ msidbCustomActionTypeInScript
# 1024, msidbCustomActionTypeNoImpersonate 2048).
set(binary_exe_in_script 3074)
# After InstallValidate (1400), before InstallInitialize (1500) begins the
# script and StopServices (1900) stops the installed service.
set(settings_check_sequence 1450)
# After StopServices (1900), before DeleteServices (2000) and InstallFiles (4000).
set(stop_wait_sequence 1950)

function(export_table table out)
  execute_process(COMMAND "${MSIINFO}" export "${PACKAGE}" ${table}
    OUTPUT_VARIABLE rows RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "MendPackage.cmake: msiinfo export ${table} of ${PACKAGE} failed (${status}): ${errors}")
  endif()
  set(${out} "${rows}" PARENT_SCOPE)
endfunction()

function(import_table table rows)
  file(MAKE_DIRECTORY "${WORK_DIR}")
  set(file "${WORK_DIR}/${table}.idt")
  file(WRITE "${file}" "${rows}")
  # msibuild reads a table's stream files relative to the current directory.
  execute_process(COMMAND "${MSIBUILD}" "${PACKAGE}" -i "${file}"
    WORKING_DIRECTORY "${WORK_DIR}"
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "MendPackage.cmake: msibuild -i ${table} into ${PACKAGE} failed (${status}): ${output}")
  endif()
endfunction()

# Upgrade: UpgradeCode, VersionMin, VersionMax, Language, Attributes, Remove, ActionProperty.
export_table(Upgrade upgrade)
string(REGEX MATCH "\n([^\t\r\n]*\t[^\t\r\n]*\t[^\t\r\n]*\t[^\t\r\n]*\t)([0-9]+)(\t[^\t\r\n]*\tWIX_UPGRADE_DETECTED)"
       row "${upgrade}")
if(NOT row)
  message(FATAL_ERROR "MendPackage.cmake: ${PACKAGE} has no Upgrade row for WIX_UPGRADE_DETECTED:\n${upgrade}")
endif()
set(before "${CMAKE_MATCH_1}")
set(after "${CMAKE_MATCH_3}")
math(EXPR attributes "${CMAKE_MATCH_2} | ${version_max_inclusive}")
string(REPLACE "${row}" "\n${before}${attributes}${after}" upgrade "${upgrade}")
import_table(Upgrade "${upgrade}")

# Registry: Registry, Root, Key, Name, Value, Component_.
export_table(Registry registry)
set(plain "\tEventMessageFile\t[#ServiceExe]\t")
string(FIND "${registry}" "${plain}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "MendPackage.cmake: ${PACKAGE} has no EventMessageFile value [#ServiceExe]:\n${registry}")
endif()
string(REPLACE "${plain}" "\tEventMessageFile\t#%[#ServiceExe]\t" registry "${registry}")
import_table(Registry "${registry}")

# Property: Property, Value.
export_table(Property properties)
string(REGEX MATCH "\nSecureCustomProperties\t[^\r\n]*" secure "${properties}")
if(NOT secure)
  message(FATAL_ERROR "MendPackage.cmake: ${PACKAGE} has no SecureCustomProperties:\n${properties}")
endif()
string(REPLACE "${secure}" "${secure};INSTALLDIR;SUPERNODE;LOGTIMESTAMPS" properties "${properties}")
foreach(link ARPHELPLINK:HELP_LINK ARPURLINFOABOUT:ABOUT_LINK)
  string(REPLACE ":" ";" link "${link}")
  list(GET link 0 property)
  list(GET link 1 variable)
  if(NOT "${${variable}}" STREQUAL "")
    if("${${variable}}" MATCHES "[\t\r\n]")
      message(FATAL_ERROR "MendPackage.cmake: ${variable} holds a tab or a line end")
    endif()
    string(APPEND properties "${property}\t${${variable}}\r\n")
  endif()
endforeach()
import_table(Property "${properties}")

# Binary: Name, Data (a stream file in a folder named after the table).
export_table(Binary binaries)
file(MAKE_DIRECTORY "${WORK_DIR}/Binary")
file(COPY_FILE "${SERVICE_EXE}" "${WORK_DIR}/Binary/SettingsCheck.ibd" RESULT copied)
if(NOT copied EQUAL 0)
  message(FATAL_ERROR "MendPackage.cmake: cannot copy ${SERVICE_EXE}: ${copied}")
endif()
string(APPEND binaries "SettingsCheck\tSettingsCheck.ibd\r\n")
if(STOP_WAITER)
  file(COPY_FILE "${STOP_WAITER}" "${WORK_DIR}/Binary/StopWaiter.ibd" RESULT copied)
  if(NOT copied EQUAL 0)
    message(FATAL_ERROR "MendPackage.cmake: cannot copy ${STOP_WAITER}: ${copied}")
  endif()
  string(APPEND binaries "StopWaiter\tStopWaiter.ibd\r\n")
endif()
import_table(Binary "${binaries}")

# CustomAction: Action, Type, Source, Target, ExtendedType. INSTALLDIR ends in a
# backslash: doubled before the closing quote, it stays one.
export_table(CustomAction actions)
if(NOT actions MATCHES "\nConfigureService\t")
  message(FATAL_ERROR "MendPackage.cmake: ${PACKAGE} has no ConfigureService action:\n${actions}")
endif()
string(APPEND actions "CheckSettings\t${binary_exe_immediate}\tSettingsCheck\t"
       "--check-settings \"[SUPERNODE]\" \"[LOGTIMESTAMPS]\" \"[INSTALLDIR]\\\"\t\r\n")
if(STOP_WAITER)
  string(APPEND actions "AwaitServiceStop\t${binary_exe_in_script}\tStopWaiter\t"
         "TralvoVelkarn \"[INSTALLDIR]TralvoVelkarn.exe\" \"[INSTALLDIR]bin\\n3n-edge.exe\"\t\r\n")
endif()
import_table(CustomAction "${actions}")

# InstallExecuteSequence: Action, Condition, Sequence.
export_table(InstallExecuteSequence sequence)
if(NOT sequence MATCHES "\nInstallValidate\t\t1400\r?\n" OR NOT sequence MATCHES "\nInstallInitialize\t\t1500\r?\n")
  message(FATAL_ERROR "MendPackage.cmake: ${PACKAGE}'s InstallExecuteSequence is not as expected:\n${sequence}")
endif()
string(APPEND sequence "CheckSettings\tNOT REMOVE\t${settings_check_sequence}\r\n")
if(STOP_WAITER)
  if(NOT sequence MATCHES "\nStopServices\t[^\t\r\n]*\t1900\r?\n")
    message(FATAL_ERROR "MendPackage.cmake: ${PACKAGE} has no StopServices at 1900:\n${sequence}")
  endif()
  string(APPEND sequence "AwaitServiceStop\t\t${stop_wait_sequence}\r\n")
endif()
import_table(InstallExecuteSequence "${sequence}")
