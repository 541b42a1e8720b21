# Debian's hardening in every build. Each protection is added only where the caller's flags
# (CXXFLAGS, LDFLAGS, the cache) do not already choose it, so dpkg-buildflags keeps the say
# inside the package build, and a caller can turn any of them off.
include(CheckCXXCompilerFlag)
include(CheckPIESupported)

string(TOUPPER "${CMAKE_BUILD_TYPE}" telk_build_type)
set(telk_caller_compile "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${telk_build_type}}")
set(telk_caller_link "${CMAKE_EXE_LINKER_FLAGS} ${CMAKE_EXE_LINKER_FLAGS_${telk_build_type}}")

# Adds FLAG to every compile when the compiler takes it and the caller's flags hold no PATTERN.
function(telk_harden pattern flag)
  if(telk_caller_compile MATCHES "${pattern}")
    return()
  endif()
  string(MAKE_C_IDENTIFIER "TELK_TAKES${flag}" takes)
  check_cxx_compiler_flag("${flag}" ${takes})
  if(${takes})
    add_compile_options("${flag}")
  endif()
endfunction()

# Only where optimising: glibc ignores it, with a warning, at -O0. Not under the sanitizers,
# which check those calls themselves and miss the checked variants.
if(NOT telk_caller_compile MATCHES "_FORTIFY_SOURCE|-fsanitize=")
  # -U first: some compilers define a level of their own.
  add_compile_options("$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE>"
                      "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-D_FORTIFY_SOURCE=3>")
endif()
telk_harden("stack-protector" -fstack-protector-strong)
telk_harden("stack-clash-protection" -fstack-clash-protection)
telk_harden("cf-protection" -fcf-protection)

if(NOT "${telk_caller_compile} ${telk_caller_link}" MATCHES "no-pie|fno-pie|fno-PIE|-static")
  check_pie_supported()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
endif()
if(NOT telk_caller_link MATCHES "relro")
  add_link_options("LINKER:-z,relro")
endif()
if(NOT telk_caller_link MATCHES "-z,now|-z,lazy|-z now|-z lazy")
  add_link_options("LINKER:-z,now")
endif()
