# Every dependency is a Debian package installed by scripts/bootstrap.sh.
#
# With TESSALINE_STATIC the libraries are taken as static archives under their usual target names
# (fmt in its header-only form, as Debian ships no archive of it), so that the programs, linked
# with -static, need nothing at run time; the tests link them the same way.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(tl-expected REQUIRED)
find_package(CLI11 REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(RapidJSON REQUIRED)
if(TESSALINE_STATIC)
  set(OPENSSL_USE_STATIC_LIBS TRUE)
endif()
find_package(OpenSSL 3 REQUIRED)
find_package(Boost REQUIRED)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
find_package(pugixml REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)

# tessaline_static_archive(<variable> <file name>): the path of a static archive, or a fatal error.
function(tessaline_static_archive variable name)
  find_library(${variable} NAMES ${name} NO_CACHE)
  if(NOT ${variable})
    message(FATAL_ERROR "TESSALINE_STATIC: ${name} not found")
  endif()
  set(${variable} ${${variable}} PARENT_SCOPE)
endfunction()

if(TESSALINE_STATIC)
  find_path(FMT_INCLUDE_DIR fmt/format.h REQUIRED)
  add_library(fmt::fmt INTERFACE IMPORTED)
  set_target_properties(fmt::fmt PROPERTIES INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1
                        INTERFACE_INCLUDE_DIRECTORIES ${FMT_INCLUDE_DIR})

  tessaline_static_archive(YAML_CPP_ARCHIVE libyaml-cpp.a)
  add_library(yaml-cpp STATIC IMPORTED)
  set_target_properties(yaml-cpp PROPERTIES IMPORTED_LOCATION ${YAML_CPP_ARCHIVE})

  tessaline_static_archive(RE2_ARCHIVE libre2.a)
  set_property(TARGET PkgConfig::RE2 PROPERTY INTERFACE_LINK_LIBRARIES ${RE2_ARCHIVE}
               Threads::Threads)
  tessaline_static_archive(SODIUM_ARCHIVE libsodium.a)
  set_property(TARGET PkgConfig::SODIUM PROPERTY INTERFACE_LINK_LIBRARIES ${SODIUM_ARCHIVE}
               Threads::Threads)
  tessaline_static_archive(UTF8PROC_ARCHIVE libutf8proc.a)
  set_property(TARGET PkgConfig::UTF8PROC PROPERTY INTERFACE_LINK_LIBRARIES ${UTF8PROC_ARCHIVE})
  set_property(TARGET pugixml::pugixml PROPERTY INTERFACE_LINK_LIBRARIES pugixml::static)
else()
  find_package(fmt REQUIRED)
  find_package(yaml-cpp REQUIRED)
endif()
if(TESSALINE_TESTS)
  find_package(GTest REQUIRED)
  # The tests' loopback servers; the library is compiled into them, not only included.
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET GLOBAL cpp-httplib)
endif()
if(TESSALINE_BENCH)
  find_package(benchmark QUIET)
endif()
if(NOT TARGET RapidJSON::RapidJSON)
  add_library(RapidJSON::RapidJSON INTERFACE IMPORTED)
  target_include_directories(RapidJSON::RapidJSON INTERFACE ${RapidJSON_INCLUDE_DIRS} ${RAPIDJSON_INCLUDE_DIRS})
endif()
