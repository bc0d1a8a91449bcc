# cmake -DPACKAGE=<file.msi> -DMSIINFO=<msiinfo> -DMSIBUILD=<msibuild> -DWORK_DIR=<dir>
#       [-DHELP_LINK=<url>] [-DABOUT_LINK=<url>] -P MendPackage.cmake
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
# Every step that fails, or finds the table not as expected, stops the build.
foreach(variable PACKAGE MSIINFO MSIBUILD WORK_DIR)
  if(NOT ${variable})
    message(FATAL_ERROR "MendPackage.cmake: ${variable} is not set")
  endif()
endforeach()

# msidbUpgradeAttributesVersionMaxInclusive
set(version_max_inclusive 512)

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
  execute_process(COMMAND "${MSIBUILD}" "${PACKAGE}" -i "${file}"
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
