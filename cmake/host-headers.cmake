# Cross builds take the header-only libraries (Boost.Beast/Asio, nlohmann/json,
# and libcurl's declarations, which Linux builds open at run time) from the build
# machine. Only a folder of links to those three trees is added to the include
# path: adding the build machine's whole /usr/include would put its C library
# headers in front of the target's.
find_path(ORVANE_HOST_BOOST_DIR boost/version.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
find_path(ORVANE_HOST_JSON_DIR nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
find_path(ORVANE_HOST_CURL_DIR curl/curl.h PATHS /usr/include /usr/include/x86_64-linux-gnu NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
if(NOT ORVANE_HOST_BOOST_DIR OR NOT ORVANE_HOST_JSON_DIR)
  message(FATAL_ERROR "Cross builds need libboost1.81-dev and nlohmann-json3-dev on the build machine (tools/deps.sh release)")
endif()
file(STRINGS ${ORVANE_HOST_BOOST_DIR}/boost/version.hpp ORVANE_BOOST_LINE REGEX "^#define BOOST_VERSION [0-9]+")
string(REGEX REPLACE ".* ([0-9]+)$" "\\1" ORVANE_BOOST_VERSION "${ORVANE_BOOST_LINE}")
if(ORVANE_BOOST_VERSION LESS 108100)
  message(FATAL_ERROR "Boost 1.81 or newer is needed (found ${ORVANE_BOOST_VERSION}); install libboost1.81-dev")
endif()

set(ORVANE_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${ORVANE_HOST_HEADERS})
foreach(pair "boost;${ORVANE_HOST_BOOST_DIR}" "nlohmann;${ORVANE_HOST_JSON_DIR}" "curl;${ORVANE_HOST_CURL_DIR}")
  list(GET pair 0 name)
  list(GET pair 1 dir)
  if(dir AND NOT EXISTS ${ORVANE_HOST_HEADERS}/${name})
    file(CREATE_LINK ${dir}/${name} ${ORVANE_HOST_HEADERS}/${name} SYMBOLIC)
  endif()
endforeach()

add_library(Boost::headers INTERFACE IMPORTED)
target_include_directories(Boost::headers SYSTEM INTERFACE ${ORVANE_HOST_HEADERS})
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${ORVANE_HOST_HEADERS})
if(NOT WIN32)
  if(NOT ORVANE_HOST_CURL_DIR)
    message(FATAL_ERROR "Linux cross builds need libcurl's headers on the build machine (libcurl4-openssl-dev)")
  endif()
  add_library(CURL::libcurl INTERFACE IMPORTED)
  target_include_directories(CURL::libcurl SYSTEM INTERFACE ${ORVANE_HOST_HEADERS})
endif()

# The asset-table generator runs on the build machine, so it is compiled with
# the build machine's compiler rather than the target's.
find_program(ORVANE_HOST_CXX NAMES c++ g++ REQUIRED NO_CMAKE_FIND_ROOT_PATH)
