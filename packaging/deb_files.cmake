# Run by CPack on each package's files before the package is made (the variables
# are CPack's): adds /usr/share/doc/<package>/copyright, the machine-readable form
# of LICENSE, and changelog.gz, compresses every manual page and strips every
# program and static library, as Debian policy asks. Whatever the package holds is found here, so a new command's manual page
# needs nothing more.
set(src "${CPACK_VOLMINT_SOURCE_DIR}")

# The licence's permission text as the copyright file's License paragraph: each
# line indented by one space, an empty line written " .".
file(STRINGS "${src}/LICENSE" licence_lines)
set(licence "")
set(in_text OFF)
foreach(line IN LISTS licence_lines)
  if(line MATCHES "^Permission is hereby granted")
    set(in_text ON)
  endif()
  if(in_text)
    if(line STREQUAL "")
      string(APPEND licence " .\n")
    else()
      string(APPEND licence " ${line}\n")
    endif()
  endif()
endforeach()
file(STRINGS "${src}/LICENSE" notice REGEX "^Copyright ")
string(REGEX REPLACE "^Copyright \\(c\\) " "" notice "${notice}")
set(copyright "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: volmint

Files: *
Copyright: ${notice}
License: Expat
${licence}")

file(READ "${src}/packaging/changelog" changelog)
string(REPLACE "@MAINTAINER@" "${CPACK_DEBIAN_PACKAGE_MAINTAINER}" changelog "${changelog}")

# gzip -9n: the best compression, and no name or time stamp, so the package's
# bytes do not depend on when it was made.
function(compress path)
  execute_process(COMMAND gzip -9nf "${path}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${path} failed")
  endif()
endfunction()

foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER "${component}" upper)
  set(package "${CPACK_DEBIAN_${upper}_PACKAGE_NAME}")
  set(root "${CPACK_TEMPORARY_DIRECTORY}/${component}${CPACK_PACKAGING_INSTALL_PREFIX}")
  if(NOT IS_DIRECTORY "${root}")
    message(FATAL_ERROR "no files of ${component} under ${root}")
  endif()
  # Stripped as Debian's own tools strip: no compiler notes in programs, no debug
  # information or notes in static libraries, archive members without dates.
  file(GLOB programs "${root}/bin/*")
  file(GLOB_RECURSE archives "${root}/lib/*.a")
  foreach(object IN LISTS programs archives)
    set(options --remove-section=.comment --remove-section=.note)
    if(object MATCHES "\\.a$")
      list(APPEND options --strip-debug --enable-deterministic-archives)
    endif()
    execute_process(COMMAND strip ${options} "${object}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "strip ${object} failed")
    endif()
  endforeach()
  file(GLOB_RECURSE pages "${root}/share/man/*")
  foreach(page IN LISTS pages)
    if(NOT page MATCHES "\\.gz$")
      compress("${page}")
    endif()
  endforeach()
  set(doc "${root}/share/doc/${package}")
  file(MAKE_DIRECTORY "${doc}")
  file(WRITE "${doc}/copyright" "${copyright}")
  file(WRITE "${doc}/changelog" "${changelog}")
  compress("${doc}/changelog")
endforeach()
